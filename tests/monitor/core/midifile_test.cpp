/*
 * Tests the recorder that turns incoming MIDI events into a standard MIDI file, and the writer
 * that saves the event history the same way. AddTo builds an event from a byte list and hands it
 * to the recorder. Read loads the written file, and TrackEvents checks the fixed header, track
 * length, tempo and end-of-track bytes before returning only the events between them, so each case
 * compares just delta times and event bytes. The fixture gives every test a fresh temporary
 * folder, removes it afterwards, and counts its entries to show whether a temporary file was left
 * behind.
 */
#include "monitor/core/midifile.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// One input event: a short message, or a system-exclusive buffer.
struct TIn {
  std::uint32_t Time;
  Bytes Message;
};

void AddTo(TMidiFileRecorder& recorder, const TIn& in) {
  TMyMidiEvent event;
  event.TimeStamp = in.Time;
  event.StatusByte = in.Message[0];
  // Bytes that start with F0, or with a data byte below 0x80 (the rest of a message split over
  // buffers), are passed as a system-exclusive buffer under status F0. Anything else is a short
  // message of up to two data bytes.
  const bool sysexBuffer = in.Message[0] == 0xF0 || in.Message[0] < 0x80;
  if (sysexBuffer) {
    event.StatusByte = 0xF0;
    // The size field is 16 bits, so one buffer must stay below 65536 bytes; the overlong test
    // feeds its message in 60000-byte pieces for this reason.
    event.SysexSize = static_cast<std::uint16_t>(in.Message.size());
    event.SysexData = new std::uint8_t[in.Message.size()];
    std::copy(in.Message.begin(), in.Message.end(), event.SysexData);
  } else {
    if (in.Message.size() > 1) event.DataByte1 = in.Message[1];
    if (in.Message.size() > 2) event.DataByte2 = in.Message[2];
  }
  recorder.Add(event);
}

Bytes Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which TrackEvents then reports as too
  // short.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The header and the tempo event before the track's events.
const Bytes kHead = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xF4, 'M', 'T', 'r', 'k'};
const Bytes kTempo = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
const Bytes kEndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// The file's track events between the tempo and the end of the track, after
// checking that what surrounds them is whole: header, length, tempo, end.
Bytes TrackEvents(const Bytes& file) {
  // 18 header bytes, the 4-byte track length, 7 tempo bytes and 4 end bytes make 33 bytes, even
  // for a track with no events.
  const std::size_t fixed = kHead.size() + 4 + kTempo.size() + kEndOfTrack.size();
  EXPECT_GE(file.size(), fixed);
  if (file.size() < fixed) return {};
  EXPECT_TRUE(std::equal(kHead.begin(), kHead.end(), file.begin()));
  // The big-endian track length follows "MTrk" at offsets 18 to 21 and counts every byte from
  // offset 22 to the end of the file.
  const std::uint32_t length = (std::uint32_t{file[18]} << 24) | (std::uint32_t{file[19]} << 16) |
                               (std::uint32_t{file[20]} << 8) | file[21];
  EXPECT_EQ(length, file.size() - 22) << "track length in the header";
  EXPECT_TRUE(std::equal(kTempo.begin(), kTempo.end(), file.begin() + 22));
  EXPECT_TRUE(std::equal(kEndOfTrack.begin(), kEndOfTrack.end(), file.end() - 4));
  // Events start at 22 + 7 = 29, after the length and the tempo event, and stop before the 4
  // end-of-track bytes.
  return Bytes(file.begin() + 29, file.end() - 4);
}

class MidiFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock count gives each run its own folder name, so a folder left by an earlier run
    // cannot make create_directory fail.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    folder_ = fs::temp_directory_path() / ("korvane-mid-" + std::to_string(stamp));
    ASSERT_TRUE(fs::create_directory(folder_));
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::size_t FilesInFolder() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {}));
  }

  fs::path folder_;
};

TEST_F(MidiFileTest, EventsAsTrackBytes) {
  struct TCase {
    const char* Name;
    std::vector<TIn> In;
    Bytes Track;
  };
  // Worked deltas from the first case: 250 is written as the variable-length 81 7A (1*128 + 122),
  // and 200250 - 250 = 200000 as 8C 9A 40 (12*16384 + 26*128 + 64). Real-time and system common
  // messages go as F7 escapes with their length, so F8 becomes F7 01 F8. A joined system-exclusive
  // message takes the time of its first buffer (10), and a clock that came at 12 is written after
  // it with delta 2. A message never closed goes out as an F7 escape holding its bytes, F0
  // included.
  const TCase cases[] = {
      {"notes, times in ms as ticks",
       {{0, {0x90, 0x3C, 0x64}}, {250, {0x80, 0x3C, 0x00}}, {200250, {0xC0, 0x05}}},
       {0x00, 0x90, 0x3C, 0x64, 0x81, 0x7A, 0x80, 0x3C, 0x00, 0x8C, 0x9A, 0x40, 0xC0, 0x05}},
      {"real-time and system common as escapes",
       {{0, {0xF8}}, {1, {0xF1, 0x23}}, {1, {0xF2, 0x10, 0x20}}, {2, {0xFE}}, {2, {0xFF}}},
       {0x00, 0xF7, 0x01, 0xF8, 0x01, 0xF7, 0x02, 0xF1, 0x23, 0x00, 0xF7, 0x03,
        0xF2, 0x10, 0x20, 0x01, 0xF7, 0x01, 0xFE, 0x00, 0xF7, 0x01, 0xFF}},
      {"one system-exclusive buffer",
       {{0, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}},
       {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x06, 0x01, 0xF7}},
      {"buffers joined; a clock between them follows the message",
       {{10, {0xF0, 0x43, 0x10}}, {12, {0xF8}}, {15, {0x01, 0xF7}}, {16, {0x90, 0x3C, 0x64}}},
       {0x0A, 0xF0, 0x04, 0x43, 0x10, 0x01, 0xF7, 0x02, 0xF7, 0x01, 0xF8, 0x04, 0x90, 0x3C, 0x64}},
      {"a message cut off by the next status kept as it came",
       {{0, {0xF0, 0x43, 0x10}}, {5, {0x90, 0x3C, 0x64}}},
       {0x00, 0xF7, 0x03, 0xF0, 0x43, 0x10, 0x05, 0x90, 0x3C, 0x64}},
      {"a message cut off by a new one, and one still open at the end",
       {{0, {0xF0, 0x01}}, {1, {0xF0, 0x02}}},
       {0x00, 0xF7, 0x02, 0xF0, 0x01, 0x01, 0xF7, 0x02, 0xF0, 0x02}},
      {"the rest of a message whose start never came",
       {{3, {0x01, 0x02, 0xF7}}},
       {0x03, 0xF7, 0x03, 0x01, 0x02, 0xF7}},
      {"a stamp that goes back never makes a negative delta",
       {{20, {0x90, 0x3C, 0x64}}, {10, {0x80, 0x3C, 0x00}}},
       {0x14, 0x90, 0x3C, 0x64, 0x00, 0x80, 0x3C, 0x00}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path path = folder_ / "take.mid";
    // The second argument 0 makes times count from 0, so the first event's delta is its own stamp:
    // 10 gives 0x0A. The next test leaves the argument out.
    TMidiFileRecorder recorder(path.string(), 0);
    for (const TIn& in : c.In) AddTo(recorder, in);
    // Failure() gives the reason when Finish does not succeed.
    ASSERT_TRUE(recorder.Finish()) << recorder.Failure();
    EXPECT_EQ(TrackEvents(Read(path)), c.Track);
  }
}

TEST_F(MidiFileTest, TimesCountFromTheFirstEventWithoutAnOrigin) {
  const fs::path path = folder_ / "take.mid";
  TMidiFileRecorder recorder(path.string());
  // With no origin, times count from the first event: 5000 becomes delta 0, and 5003 becomes delta
  // 3.
  AddTo(recorder, {5000, {0xF8}});
  AddTo(recorder, {5003, {0xF8}});
  ASSERT_TRUE(recorder.Finish());
  EXPECT_EQ(TrackEvents(Read(path)), (Bytes{0x00, 0xF7, 0x01, 0xF8, 0x03, 0xF7, 0x01, 0xF8}));
  EXPECT_EQ(recorder.Messages(), 2u);
  EXPECT_EQ(recorder.EventsWritten(), 2u);
}

// A message longer than is held goes out in packets: an F0 event without
// its end, then F7 continuations, together exactly the bytes that came.
TEST_F(MidiFileTest, AnOverlongMessageIsDividedIntoPackets) {
  const fs::path path = folder_ / "take.mid";
  // Twice the size the recorder holds, plus 5000 more, so the message cannot go out as one packet.
  Bytes message(2 * TMidiFileRecorder::kMaxHeldSysex + 5000, 0x11);
  message.front() = 0xF0;
  message.back() = 0xF7;
  {
    TMidiFileRecorder recorder(path.string(), 0);
    // Only the first 60000-byte piece starts with F0; the others start with data bytes, so AddTo
    // passes them as continuation buffers.
    for (std::size_t at = 0; at < message.size(); at += 60000) {
      const auto end = std::min(message.size(), at + 60000);
      AddTo(recorder, {0, Bytes(message.begin() + static_cast<std::ptrdiff_t>(at),
                                message.begin() + static_cast<std::ptrdiff_t>(end))});
    }
    ASSERT_TRUE(recorder.Finish());
    // All the pieces together count as a single message.
    EXPECT_EQ(recorder.Messages(), 1u);
  }
  const Bytes track = TrackEvents(Read(path));
  Bytes joined;
  int packets = 0;
  // Walks the packets. Each has delta 0, then F0 for the first packet and F7 for the rest, then a
  // variable-length byte count read seven bits at a time until a byte without its top bit.
  for (std::size_t at = 0; at < track.size(); ++packets) {
    ASSERT_EQ(track[at], 0x00);  // delta
    const std::uint8_t kind = track[at + 1];
    ASSERT_EQ(kind, packets == 0 ? 0xF0 : 0xF7);
    std::uint32_t length = 0;
    at += 2;
    do length = (length << 7) | (track[at] & 0x7F);
    while (track[at++] & 0x80);
    // An F0 packet's length counts only the bytes after F0, so the F0 is put back to rebuild the
    // message byte for byte.
    if (kind == 0xF0) joined.push_back(0xF0);
    joined.insert(joined.end(), track.begin() + static_cast<std::ptrdiff_t>(at),
                  track.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  }
  EXPECT_GE(packets, 2);
  EXPECT_EQ(joined, message);
}

// The file appears under its name only when finished; an old one is
// replaced whole; a folder is never replaced.
TEST_F(MidiFileTest, WrittenThroughATemporaryFile) {
  const fs::path path = folder_ / "take.mid";
  // The old file is longer than the new one, so a tail left over from writing in place would show.
  std::ofstream(path, std::ios::binary) << "an older file, longer than the new one will be......";
  {
    TMidiFileRecorder recorder(path.string(), 0);
    AddTo(recorder, {0, {0x90, 0x3C, 0x64}});
    recorder.Flush();
    // After a flush, the data sits in a second file in the same folder while the old file still
    // stands under the name.
    EXPECT_EQ(FilesInFolder(), 2u);
    EXPECT_EQ(Read(path)[0], 'a');  // still the old one
  }                                 // finished by the destructor
  EXPECT_EQ(TrackEvents(Read(path)), (Bytes{0x00, 0x90, 0x3C, 0x64}));
  // The finished file has taken the old one's place, leaving a single entry.
  EXPECT_EQ(FilesInFolder(), 1u);

  fs::create_directory(folder_ / "folder.mid");
  // A path that is a folder, and a path whose folder does not exist, both make the constructor
  // throw.
  EXPECT_THROW(TMidiFileRecorder((folder_ / "folder.mid").string()), EMidiFileError);
  EXPECT_THROW(TMidiFileRecorder((folder_ / "no" / "such.mid").string()), EMidiFileError);
}

#ifndef _WIN32
// A disk that fills up half-way (here: a file size limit) ends the recording
// with what was written kept in a whole file, and says so.
TEST_F(MidiFileTest, AFailureHalfWayKeepsWhatWasWritten) {
  const fs::path path = folder_ / "take.mid";
  // A million 4-byte notes would need far more than this, so the writes must fail part way.
  constexpr rlim_t kLimit = 200'000;  // bytes: a few flushes' worth
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  // The limit is set only in a forked child, so the test process keeps writing freely; the child
  // reports back through the pipe.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
    const rlimit limit{kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    TMidiFileRecorder recorder(path.string(), 0);
    std::uint32_t added = 0;
    // Adding stops at the first failure, or after a million events.
    for (; added < 1'000'000 && !recorder.Failed(); ++added)
      AddTo(recorder, {added, {0x90, static_cast<std::uint8_t>(added & 0x7F), 0x40}});
    const bool finished = recorder.Finish();
    // The report reads "finished events failure-text", where std::to_string of a bool gives 0 or
    // 1.
    const std::string text = std::to_string(finished) + " " +
                             std::to_string(recorder.EventsWritten()) + " " + recorder.Failure();
    // _exit ends the child without returning into the test framework, so it runs no teardown and
    // no exit handlers of its own.
    static_cast<void>(::write(report[1], text.data(), text.size()));
    ::_exit(0);
  }
  ::close(report[1]);
  std::string text;
  char chunk[512];
  // The loop reads until the child's exit closes the last write end; the parent closed its own
  // write end first, or read would never see the end.
  for (ssize_t n; (n = ::read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << text;

  std::size_t kept = 0;
  char finished = '?';
  // %c takes the 0 or 1 for finished, and %zu takes the count of kept events.
  ASSERT_EQ(std::sscanf(text.c_str(), "%c %zu", &finished, &kept), 2) << text;
  EXPECT_EQ(finished, '0');
  EXPECT_NE(text.find("Recording stopped: "), std::string::npos) << text;
  EXPECT_NE(text.find(std::to_string(kept) + " events kept in " + path.string()), std::string::npos)
      << text;
  const Bytes file = Read(path);
  // The kept file stays within the limit and, as TrackEvents checks, is still whole.
  EXPECT_LE(file.size(), kLimit);
  const Bytes track = TrackEvents(file);
  // Each note: delta (1 or 0 after the first) and three bytes, in order.
  ASSERT_GT(kept, 10'000u);
  // Each note takes 4 bytes: the delta (0 for the first, then 1, since stamps rise by 1) and three
  // message bytes. The byte count therefore fixes the number of events.
  ASSERT_EQ(track.size(), 4 * kept);
  for (std::size_t i = 0; i < kept; ++i) {
    ASSERT_EQ(track[4 * i], i == 0 ? 0 : 1) << i;
    // The note number, added & 0x7F, shows that the kept events are the first ones, in order.
    ASSERT_EQ(track[4 * i + 2], i & 0x7F) << i;
  }
  // No temporary file is left behind.
  EXPECT_EQ(FilesInFolder(), 1u);
}
#endif

// A long system-exclusive block goes into the file whole while the history
// keeps the rest of it, and is cut (and counted) once that rest was dropped.
TEST_F(MidiFileTest, TheHistoryAsAFile) {
  Bytes longMessage(300, 0x22);
  longMessage.front() = 0xF0;
  longMessage.back() = 0xF7;
  const Bytes start = {0x00, 0x90, 0x3C, 0x64, 0x02, 0xF0, 0x05, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
  Bytes whole = start;
  // F0, the length 299 and the bytes after F0.
  whole.insert(whole.end(), {0x03, 0xF0, 0x82, 0x2B});
  for (std::size_t i = 1; i < longMessage.size(); ++i) whole.push_back(longMessage[i]);
  Bytes cut = start;
  // Its first 200 bytes, in an escape.
  cut.insert(cut.end(), {0x03, 0xF7, 0x81, 0x48});
  // Byte by byte: mingw's GCC 12 warns wrongly about a range insert here.
  for (std::size_t i = 0; i < 200; ++i) cut.push_back(longMessage[i]);

  struct Case {
    std::size_t wholeSysexBytes;
    std::uint64_t cutSysex;
    const Bytes& track;
  };
  // The default keeps the 300-byte block whole. A limit of 0 whole bytes makes it come out cut,
  // with one cut counted.
  for (const Case& c : {Case{TEventHistory::kDefaultWholeSysexBytes, 0, whole}, Case{0, 1, cut}}) {
    TEventHistory history(10, c.wholeSysexBytes);
    // Unlike AddTo, this sends only F0-led bytes as a buffer; other messages take up to two data
    // bytes, with zero where a byte is absent.
    auto append = [&](const TIn& in) {
      TMyMidiEvent event;
      event.TimeStamp = in.Time;
      event.StatusByte = in.Message[0];
      if (in.Message[0] == 0xF0) {
        event.SysexSize = static_cast<std::uint16_t>(in.Message.size());
        event.SysexData = new std::uint8_t[in.Message.size()];
        std::copy(in.Message.begin(), in.Message.end(), event.SysexData);
      } else {
        event.DataByte1 = in.Message.size() > 1 ? in.Message[1] : 0;
        event.DataByte2 = in.Message.size() > 2 ? in.Message[2] : 0;
      }
      history.Append(event);
    };
    // An entry with no message comes before the events; saved.Events is still 3, so this entry
    // adds no event to the file.
    history.AppendNoMessage();
    append({1000, {0x90, 0x3C, 0x64}});
    append({1002, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}});
    append({1005, longMessage});

    const fs::path path = folder_ / "history.mid";
    const TSavedHistory saved =
        WriteHistoryMidiFile(path.string(), history, history.First(), history.End());
    EXPECT_EQ(saved.Events, 3u) << c.wholeSysexBytes;
    EXPECT_EQ(saved.CutSysex, c.cutSysex) << c.wholeSysexBytes;
    EXPECT_EQ(TrackEvents(Read(path)), c.track) << c.wholeSysexBytes;
  }
}

}  // namespace
}  // namespace korvane
