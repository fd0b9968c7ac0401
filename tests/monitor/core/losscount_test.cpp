#include "monitor/core/losscount.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(LossCount, RunningTotalsAddUpAndResetKeepsTheirBase) {
  TLossCount loss;
  EXPECT_EQ(loss.Total(), 0u);
  loss.Update(TLossKind::RingOverflow, 5);
  loss.Update(TLossKind::RingOverflow, 5);  // seen already
  loss.Update(TLossKind::NoticeNotPosted, 2);
  loss.Add(TLossKind::DumpOverflow);
  EXPECT_EQ(loss.Of(TLossKind::RingOverflow), 5u);
  EXPECT_EQ(loss.Total(), 8u);

  loss.Reset();
  EXPECT_EQ(loss.Total(), 0u);
  loss.Update(TLossKind::RingOverflow, 7);  // only what came after the reset
  EXPECT_EQ(loss.Total(), 2u);

  // A new source starts again from zero: all of its total is new.
  loss.Update(TLossKind::RingOverflow, 3);
  EXPECT_EQ(loss.Of(TLossKind::RingOverflow), 5u);
  loss.Update(TLossKind::BufferKept, 1);
  EXPECT_EQ(loss.Total(), 6u);
}

}  // namespace
}  // namespace korvane
