#include "monitor/core/midifile.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "monitor/core/tempfile.h"
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "monitor/core/monprocs.h"
#include "platform/mididriver.h"

namespace korvane {

namespace {

constexpr std::uint8_t kEndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};
constexpr std::uint64_t kTrackLengthOffset = 18;
constexpr std::uint64_t kTrackStart = 22;  // the first byte after "MTrk" and its length
// Real-time messages that arrive in the middle of a long system-exclusive
// message wait for it; past this many the message so far is written as a
// packet, so neither grows without bound.
constexpr std::size_t kMaxQueued = 4096;

void PutBigEndian32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value >> 24);
  out[1] = static_cast<std::uint8_t>(value >> 16);
  out[2] = static_cast<std::uint8_t>(value >> 8);
  out[3] = static_cast<std::uint8_t>(value);
}

std::string ErrorText(int error) {
  return error == 0 ? std::string("the file could not be written") : std::strerror(error);
}

int Seek(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  return ::_fseeki64(file, static_cast<__int64>(offset), SEEK_SET);
#else
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET);
#endif
}

bool Truncate(std::FILE* file, std::uint64_t size) {
#ifdef _WIN32
  return ::_chsize_s(::_fileno(file), static_cast<__int64>(size)) == 0;
#else
  return ::ftruncate(::fileno(file), static_cast<off_t>(size)) == 0;
#endif
}

bool Sync(std::FILE* file) {
  if (std::fflush(file) != 0) return false;
#ifdef _WIN32
  return ::_commit(::_fileno(file)) == 0;
#else
  return ::fsync(::fileno(file)) == 0;
#endif
}

bool Replace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return ::MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
  return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

}  // namespace

TMidiFileRecorder::TMidiFileRecorder(const std::string& path, std::optional<std::uint32_t> origin)
    : path_(path), origin_(origin) {
  auto fail = [&](int error) {
    throw EMidiFileError("The recording could not be started in " + path + ": " + ErrorText(error));
  };
#ifdef _WIN32
  // A folder of that name is not ours to replace.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    fail(EISDIR);
  temp_ = path + ".~" + std::to_string(::_getpid());
  file_ = std::fopen(temp_.c_str(), "w+b");
  if (file_ == nullptr) fail(errno);
#else
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  // Renaming would replace a folder's entry that is not ours to replace, or
  // a file its owner marked read-only.
  if (exists && !S_ISREG(st.st_mode)) fail(EISDIR);
  if (exists && ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) fail(EACCES);
  const int fd = CreateTemporary(path, exists ? (st.st_mode & 0666) : 0666, temp_);
  if (fd < 0) fail(errno);
  if (exists) static_cast<void>(::fchmod(fd, st.st_mode & 07777));
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    const int error = errno;
    ::close(fd);
    ::unlink(temp_.c_str());
    fail(error);
  }
#endif
  // Our own buffer decides what goes out when; stdio's would only hide how
  // much of a failed write reached the disk.
  std::setvbuf(file_, nullptr, _IONBF, 0);

  std::uint8_t head[kTrackStart + 7 + 4] = {'M',
                                            'T',
                                            'h',
                                            'd',
                                            0,
                                            0,
                                            0,
                                            6,
                                            0,
                                            0,
                                            0,
                                            1,
                                            kMidiFileTicksPerQuarter >> 8,
                                            kMidiFileTicksPerQuarter & 0xFF,
                                            'M',
                                            'T',
                                            'r',
                                            'k'};
  PutBigEndian32(head + kTrackLengthOffset, 7 + 4);
  // The tempo is the files' default anyway; stated, so no reader has to know.
  const std::uint8_t tempo[7] = {0x00,
                                 0xFF,
                                 0x51,
                                 0x03,
                                 static_cast<std::uint8_t>(kMidiFileTempo >> 16),
                                 static_cast<std::uint8_t>(kMidiFileTempo >> 8),
                                 static_cast<std::uint8_t>(kMidiFileTempo)};
  std::memcpy(head + kTrackStart, tempo, sizeof tempo);
  std::memcpy(head + kTrackStart + 7, kEndOfTrack, 4);
  std::size_t written = 0;
  if (!WriteAt(0, head, sizeof head, written)) {
    const int error = errno;
    std::fclose(file_);
    file_ = nullptr;
    std::remove(temp_.c_str());
    fail(error);
  }
  end_ = kTrackStart + 7;
  buffer_.reserve(kFlushSize + 1024);
}

TMidiFileRecorder::~TMidiFileRecorder() {
  try {
    if (!finished_) Finish();
  } catch (...) {
    // Out of memory at the very end: the temporary file stays as it was
    // last flushed, a whole file under its temporary name.
  }
}

void TMidiFileRecorder::Add(const TMyMidiEvent& event) {
  if (finished_ || Failed()) return;
  const std::uint8_t status = event.StatusByte;
  if (status == 0xF0) {
    // A buffer the driver returned empty carries nothing to keep.
    if (event.SysexData == nullptr || event.SysexSize == 0) return;
    AddSysexBuffer(event);
  } else if (status >= 0x80) {
    if (!origin_) origin_ = event.TimeStamp;
    TShort message{event.TimeStamp >= *origin_ ? event.TimeStamp - *origin_ : 0,
                   {status, event.DataByte1, event.DataByte2},
                   static_cast<std::uint8_t>(1 + MidiDataByteCount(status))};
    ++messages_;
    AddShort(message);
  }
  if (buffer_.size() >= kFlushSize) Flush();
}

void TMidiFileRecorder::AddShort(const TShort& message) {
  if (sysexOpen_) {
    if (message.Bytes[0] >= 0xF8) {
      queued_.push_back(message);
      if (queued_.size() >= kMaxQueued) WriteSysexPacket(false);
      return;
    }
    // Any other status ends a system-exclusive message on the wire: this one
    // lost its end.
    CloseUnfinishedSysex();
  }
  if (message.Bytes[0] < 0xF0) {
    BeginEvent(message.Time);
    buffer_.insert(buffer_.end(), message.Bytes, message.Bytes + message.Count);
    EndEvent();
  } else {
    PutEscape(message.Time, message.Bytes, message.Count);
  }
}

void TMidiFileRecorder::AddSysexBuffer(const TMyMidiEvent& event) {
  if (!origin_) origin_ = event.TimeStamp;
  const std::uint32_t time = event.TimeStamp >= *origin_ ? event.TimeStamp - *origin_ : 0;
  const std::uint8_t* data = event.SysexData;
  const std::size_t size = event.SysexSize;
  if (data[0] == 0xF0) {
    if (sysexOpen_) CloseUnfinishedSysex();
    ++messages_;
    sysexOpen_ = true;
    sysexPacketWritten_ = false;
    sysexTime_ = time;
    sysex_.assign(data, data + size);
  } else if (!sysexOpen_) {
    // The rest of a message whose start never came: kept as it came.
    ++messages_;
    PutEscape(time, data, size);
    return;
  } else {
    if (sysex_.empty()) sysexTime_ = time;  // a new packet after a written one
    sysex_.insert(sysex_.end(), data, data + size);
  }
  if (sysex_.back() == 0xF7)
    WriteSysexPacket(true);
  else if (sysex_.size() >= kMaxHeldSysex)
    WriteSysexPacket(false);
}

void TMidiFileRecorder::WriteSysexPacket(bool last) {
  if (!sysex_.empty()) {
    BeginEvent(sysexTime_);
    if (!sysexPacketWritten_) {
      // F0 <length> <the bytes after F0, up to and with F7>
      buffer_.push_back(0xF0);
      PutVarLen(static_cast<std::uint32_t>(sysex_.size() - 1));
      buffer_.insert(buffer_.end(), sysex_.begin() + 1, sysex_.end());
    } else {
      buffer_.push_back(0xF7);
      PutVarLen(static_cast<std::uint32_t>(sysex_.size()));
      buffer_.insert(buffer_.end(), sysex_.begin(), sysex_.end());
    }
    EndEvent();
    sysexPacketWritten_ = true;
    sysex_.clear();
  }
  if (last) sysexOpen_ = false;
  ReleaseQueued();
}

void TMidiFileRecorder::CloseUnfinishedSysex() {
  // Never completed with an F7 that was not sent: the bytes go out as they
  // came, in an escape event, so a player sends exactly them.
  if (!sysex_.empty()) PutEscape(sysexTime_, sysex_.data(), sysex_.size());
  sysex_.clear();
  sysexOpen_ = false;
  ReleaseQueued();
}

void TMidiFileRecorder::ReleaseQueued() {
  for (const TShort& message : queued_) PutEscape(message.Time, message.Bytes, message.Count);
  queued_.clear();
}

void TMidiFileRecorder::BeginEvent(std::uint32_t time) {
  // Stamps only grow, but a system-exclusive message is written with the
  // time of its start after what came later; never a negative delta.
  time = std::max(time, lastTime_);
  PutVarLen(time - lastTime_);
  lastTime_ = time;
}

void TMidiFileRecorder::EndEvent() {
  eventEnds_.push_back(static_cast<std::uint32_t>(buffer_.size()));
}

void TMidiFileRecorder::PutVarLen(std::uint32_t value) {
  std::uint8_t bytes[5];
  int n = 0;
  bytes[n++] = static_cast<std::uint8_t>(value & 0x7F);
  while ((value >>= 7) != 0) bytes[n++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
  while (n > 0) buffer_.push_back(bytes[--n]);
}

void TMidiFileRecorder::PutEscape(std::uint32_t time, const std::uint8_t* bytes,
                                  std::size_t count) {
  BeginEvent(time);
  buffer_.push_back(0xF7);
  PutVarLen(static_cast<std::uint32_t>(count));
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  EndEvent();
}

bool TMidiFileRecorder::WriteAt(std::uint64_t offset, const void* bytes, std::size_t count,
                                std::size_t& written) {
  written = 0;
  errno = 0;
  if (Seek(file_, offset) != 0) return false;
  written = std::fwrite(bytes, 1, count, file_);
  return written == count;
}

void TMidiFileRecorder::Flush() {
  if (finished_ || Failed() || file_ == nullptr || buffer_.empty()) return;
  // The events and a fresh end of the track behind them, then the length:
  // the file is whole again after every flush.
  const std::size_t size = buffer_.size();
  buffer_.insert(buffer_.end(), kEndOfTrack, kEndOfTrack + 4);
  std::size_t written = 0;
  bool ok = WriteAt(end_, buffer_.data(), buffer_.size(), written);
  if (ok) {
    std::uint8_t length[4];
    PutBigEndian32(length, static_cast<std::uint32_t>(end_ + size + 4 - kTrackStart));
    std::size_t n = 0;
    ok = WriteAt(kTrackLengthOffset, length, 4, n);
  }
  buffer_.resize(size);
  if (!ok) {
    Fail(ErrorText(errno), written);
    return;
  }
  end_ += size;
  eventsWritten_ += eventEnds_.size();
  buffer_.clear();
  eventEnds_.clear();
}

void TMidiFileRecorder::Fail(const std::string& cause, std::size_t written) {
  // What reached the disk ends at the last whole event that leaves room for
  // the end of the track inside the file as it is now (the previous flush's
  // end of track is there at the least): no byte more needs to be found on a
  // full disk.
  const std::uint64_t fileSize = std::max<std::uint64_t>(end_ + 4, end_ + written);
  std::size_t keep = 0;  // events of the buffer kept
  std::uint64_t cut = end_;
  for (std::size_t i = 0; i < eventEnds_.size(); ++i) {
    const std::uint64_t eventEnd = end_ + eventEnds_[i];
    if (eventEnds_[i] > written || eventEnd + 4 > fileSize) break;
    keep = i + 1;
    cut = eventEnd;
  }
  failure_ = "Recording stopped: " + cause;
  std::uint8_t length[4];
  PutBigEndian32(length, static_cast<std::uint32_t>(cut + 4 - kTrackStart));
  std::size_t n = 0;
  const bool whole = WriteAt(cut, kEndOfTrack, 4, n) && Truncate(file_, cut + 4) &&
                     WriteAt(kTrackLengthOffset, length, 4, n);
  eventsWritten_ += whole ? keep : 0;
  buffer_.clear();
  eventEnds_.clear();
  sysex_.clear();
  queued_.clear();
  sysexOpen_ = false;
  Close(whole);
}

void TMidiFileRecorder::Close(bool whole) {
  // Stored before it replaces the old file, so a crash leaves one or the other.
  const bool synced = whole && Sync(file_);
  const int error = errno;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  finished_ = true;
  const bool kept = synced && closed && Replace(temp_, path_);
  const std::string kept_text =
      std::to_string(eventsWritten_) + (eventsWritten_ == 1 ? " event" : " events");
  if (kept) {
    if (Failed()) failure_ += "; " + kept_text + " kept in " + path_;
    return;
  }
  const std::string cause = ErrorText(synced ? errno : error);
  failure_ = (Failed() ? failure_ + "; then " : std::string("Recording stopped: ")) + cause +
             ": what was written (" + kept_text + ") is in " + temp_;
}

bool TMidiFileRecorder::Finish() {
  if (finished_) return !Failed();
  if (sysexOpen_) CloseUnfinishedSysex();
  Flush();
  if (Failed()) return false;
  Close(true);
  return !Failed();
}

TSavedHistory WriteHistoryMidiFile(const std::string& path, const TEventHistory& history,
                                   std::uint64_t first, std::uint64_t end) {
  TSavedHistory saved;
  std::optional<TMidiFileRecorder> recorder;
  std::vector<std::uint8_t> block;
  for (std::uint64_t line = first; line < end; ++line) {
    if (!history.Contains(line)) continue;
    const TEventRecord& record = history.Record(line);
    if (record.Kind != TEventRecord::TKind::Event) continue;
    if (!recorder) recorder.emplace(path, record.TimeStamp);
    TMyMidiEvent event;
    event.TimeStamp = record.TimeStamp;
    event.StatusByte = record.StatusByte;
    event.DataByte1 = record.DataByte1;
    event.DataByte2 = record.DataByte2;
    if (record.StatusByte == 0xF0 && record.SysexStored > 0) {
      // The block whole where the history kept the rest of it; a block whose
      // rest was dropped is cut, and said so.
      block = history.KeptSysexBytes(TKeptSysex{line, line, 0, false});
      event.SysexSize = static_cast<std::uint16_t>(block.size());
      event.SysexData = block.data();
      if (block.size() < record.SysexSize) ++saved.CutSysex;
    }
    recorder->Add(event);
    event.SysexData = nullptr;  // not the event's to free
  }
  if (!recorder) recorder.emplace(path, 0);
  if (!recorder->Finish()) throw EMidiFileError(recorder->Failure());
  saved.Events = recorder->EventsWritten();
  return saved;
}

}  // namespace korvane
