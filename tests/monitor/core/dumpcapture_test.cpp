#include "monitor/core/dumpcapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace korvane {
namespace {

class DumpCaptureTest : public ::testing::Test {
 protected:
  TDumpCapture::TResult Append(const std::vector<std::uint8_t>& bytes) {
    TMyMidiEvent event;  // owns its bytes, as one taken from the input port does
    event.StatusByte = 0xF0;
    event.SysexData = new std::uint8_t[bytes.size()];
    std::copy(bytes.begin(), bytes.end(), event.SysexData);
    event.SysexSize = static_cast<std::uint16_t>(bytes.size());
    return capture_.Append(*state_, event);
  }

  // The buffer is half a megabyte: not on the stack.
  std::unique_ptr<TDumpBuffer> state_ = std::make_unique<TDumpBuffer>();
  TDumpCapture capture_;
};

TEST_F(DumpCaptureTest, BlocksFollowEachOtherInTheBuffer) {
  capture_.Begin(*state_);
  const TDumpCapture::TResult first = Append({0xF0, 0x43, 0x10});
  EXPECT_TRUE(first.Took);
  EXPECT_FALSE(first.LeftOut);
  Append({0x4C, 0xF7});
  EXPECT_EQ(state_->DumpCount, 5);
  EXPECT_EQ(std::vector<std::uint8_t>(state_->DumpBuffer.begin(), state_->DumpBuffer.begin() + 5),
            (std::vector<std::uint8_t>{0xF0, 0x43, 0x10, 0x4C, 0xF7}));
}

TEST_F(DumpCaptureTest, AShortMessageIsNotCaptured) {
  capture_.Begin(*state_);
  TMyMidiEvent note;
  note.StatusByte = 0x90;
  EXPECT_FALSE(capture_.Append(*state_, note).Took);
  EXPECT_EQ(state_->DumpCount, 0);
}

TEST_F(DumpCaptureTest, AnOverflowIsToldOncePerReception) {
  capture_.Begin(*state_);
  state_->DumpCount = kDumpBufferLast - 1;  // room for two more bytes
  TDumpCapture::TResult first = Append({0xF0, 0x01, 0x02, 0xF7});
  EXPECT_TRUE(first.TellFull);
  EXPECT_TRUE(first.LeftOut);
  EXPECT_EQ(state_->DumpCount, kDumpBufferSize);
  EXPECT_EQ(state_->DumpBuffer[kDumpBufferLast], 0x01);
  const TDumpCapture::TResult second = Append({0xF0, 0x03, 0xF7});
  EXPECT_FALSE(second.TellFull);  // told once,
  EXPECT_TRUE(second.LeftOut);    // but every event that lost bytes is a loss
  EXPECT_EQ(state_->DumpCount, kDumpBufferSize);

  // A new reception may overflow, and be told, again.
  capture_.Begin(*state_);
  EXPECT_EQ(state_->DumpCount, 0);
  state_->DumpCount = kDumpBufferLast;
  EXPECT_TRUE(Append({0xF0, 0x04, 0xF7}).TellFull);
}

TEST(DumpCountText, SixPlacesAtLeastTwoDigits) {
  EXPECT_EQ(DumpCountText(0), "    00");
  EXPECT_EQ(DumpCountText(7), "    07");
  EXPECT_EQ(DumpCountText(500001), "500001");
}

}  // namespace
}  // namespace korvane
