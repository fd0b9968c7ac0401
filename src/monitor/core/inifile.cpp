#include "monitor/core/inifile.h"

#include "monitor/core/settings.h"
#include "monitor/core/tempfile.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <random>
#include <vector>

namespace korvane {

namespace {

// Blanks around names and values. A carriage return counts too, so a file
// whose lines end in a lone CR still reads.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool IsLineEnd(char c) {
  return c == '\n' || c == '\r';
}

#ifndef _WIN32
void CloseQuietly(int fd) {
  while (::close(fd) != 0 && errno == EINTR) {
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The whole file, or nothing for a missing one. False when the file is there
// but cannot be read, or is no regular file (a FIFO would block start-up, a
// device would never end).
bool ReadWholeFile(const std::string& fileName, std::string& text) {
  text.clear();
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    CloseQuietly(fd);
    return false;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseQuietly(fd);
      text.clear();
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  CloseQuietly(fd);
  return true;
}

#else
// The whole file, or nothing for a missing one. False when the file is there
// but cannot be read, or is no file on a disk (a pipe would block start-up).
bool ReadWholeFile(const std::string& fileName, std::string& text) {
  text.clear();
  const HANDLE file =
      ::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  bool whole = ::GetFileType(file) == FILE_TYPE_DISK;
  char buffer[8192];
  while (whole) {
    DWORD n = 0;
    if (!::ReadFile(file, buffer, sizeof buffer, &n, nullptr)) whole = false;
    if (n == 0) break;
    text.append(buffer, n);
  }
  ::CloseHandle(file);
  if (!whole) text.clear();
  return whole;
}

#endif

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return static_cast<unsigned>(c - 'A' + 10);
}

}  // namespace

EIniFileException::EIniFileException(const std::string& fileName)
    : std::runtime_error("Unable to write to " + fileName) {}

bool TryStrToInt(std::string_view text, std::int32_t& value) {
  std::string s(text);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.replace(0, 2, "$");
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && s[i] == '$') {
    ++i;
    if (i == s.size()) return false;
    std::uint64_t acc = 0;
    for (; i < s.size(); ++i) {
      if (!IsHexDigit(s[i])) return false;
      acc = acc * 16 + HexDigitValue(s[i]);
      if (acc > 0xFFFFFFFFu) return false;
    }
    // Hexadecimal fills the 32 bits: $FFFFFFFF is -1.
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(acc));
    return true;
  }
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i == s.size()) return false;
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t acc = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    acc = acc * 10 + (s[i] - '0');
    if (acc > kLimit) return false;
  }
  if (negative) acc = -acc;
  if (acc >= kLimit) return false;
  value = static_cast<std::int32_t>(acc);
  return true;
}

std::vector<TIniText::TLine> TIniText::ParseLines(std::size_t from, std::size_t to) const {
  const std::string_view text = text_;
  std::vector<TLine> lines;
  for (std::size_t begin = from; begin < to;) {
    std::size_t end = begin;
    while (end < to && !IsLineEnd(text[end])) ++end;
    std::size_t next = end;
    if (end < to)
      next = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    TLine line{begin, end, next, TLineKind::Other, begin, begin, begin, begin};
    std::string_view content = text.substr(begin, end - begin);
    // An editor may have put a UTF-8 byte order mark before the first line.
    if (begin == 0 && content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    auto place = [&](std::string_view part, std::size_t& first, std::size_t& last) {
      first = static_cast<std::size_t>(part.data() - text.data());
      last = first + part.size();
    };
    const std::string_view trimmed = Trim(content);
    if (!trimmed.empty() && trimmed.front() == '[') {
      const std::size_t close = trimmed.find(']');
      if (close != std::string_view::npos) {
        line.kind = TLineKind::Section;
        place(Trim(trimmed.substr(1, close - 1)), line.nameBegin, line.nameEnd);
      }
    } else if (const std::size_t eq = trimmed.find('='); eq != std::string_view::npos) {
      line.kind = TLineKind::Key;
      place(Trim(trimmed.substr(0, eq)), line.nameBegin, line.nameEnd);
      place(Trim(trimmed.substr(eq + 1)), line.valueBegin, line.valueEnd);
    }
    lines.push_back(line);
    begin = next;
  }
  return lines;
}

const std::vector<TIniText::TLine>& TIniText::Lines() const {
  if (!indexed_) {
    lines_ = ParseLines(0, text_.size());
    indexed_ = true;
  }
  return lines_;
}

// Where a key of a section is, or where it would go.
struct TIniText::TKeyPlace {
  bool sectionFound = false;
  std::size_t lastFilledLine = 0;  // last non-blank line of the section, header included
  std::optional<std::size_t> keyLine;
};

TIniText::TKeyPlace TIniText::FindKey(std::string_view section, std::string_view key) const {
  const std::vector<TLine>& lines = Lines();
  const std::string_view text = text_;
  auto name = [&](const TLine& line) {
    return text.substr(line.nameBegin, line.nameEnd - line.nameBegin);
  };
  TKeyPlace place;
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TLine& line = lines[i];
    if (line.kind == TLineKind::Section) {
      if (inSection) break;  // only the first section of that name counts
      if (SameText(name(line), section)) {
        inSection = true;
        place.sectionFound = true;
        place.lastFilledLine = i;
      }
      continue;
    }
    if (!inSection) continue;
    if (line.kind != TLineKind::Other ||
        !Trim(text.substr(line.begin, line.end - line.begin)).empty())
      place.lastFilledLine = i;
    if (line.kind == TLineKind::Key && !place.keyLine && SameText(name(line), key))
      place.keyLine = i;
  }
  return place;
}

void TIniText::Splice(std::size_t at, std::size_t count, std::string_view bytes) {
  const std::vector<TLine>& lines = Lines();
  auto beginsBefore = [&](std::size_t offset) {
    return static_cast<std::size_t>(
        std::upper_bound(lines.begin(), lines.end(), offset,
                         [](std::size_t value, const TLine& line) { return value < line.begin; }) -
        lines.begin());
  };
  // From the line before the one changed (a CR at its end could meet an LF
  // put after it) to the first line wholly after the change.
  std::size_t first = beginsBefore(at);
  first = first >= 2 ? first - 2 : 0;
  std::size_t stop = beginsBefore(at + count);
  if (stop > 0 && lines[stop - 1].begin >= at + count) --stop;
  if (stop <= first) stop = std::min(first + 1, lines.size());
  const std::size_t from = first < lines.size() ? lines[first].begin : 0;

  text_.replace(at, count, bytes);
  const std::size_t shift = bytes.size() - count;  // modulo 2^n: a shrink shifts back
  std::size_t to = stop < lines_.size() ? lines_[stop].begin + shift : text_.size();
  // The line after the change must still start where a line end stops.
  if (to < text_.size() &&
      !(text_[to - 1] == '\n' || (text_[to - 1] == '\r' && text_[to] != '\n'))) {
    stop = lines_.size();
    to = text_.size();
  }
  for (std::size_t i = stop; i < lines_.size(); ++i) {
    TLine& line = lines_[i];
    for (std::size_t* offset : {&line.begin, &line.end, &line.next, &line.nameBegin, &line.nameEnd,
                                &line.valueBegin, &line.valueEnd})
      *offset += shift;
  }
  std::vector<TLine> changed = ParseLines(from, to);
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(first),
               lines_.begin() + static_cast<std::ptrdiff_t>(stop));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(first), changed.begin(),
                changed.end());
}

std::string TIniText::ReadString(std::string_view section, std::string_view key) const {
  const TKeyPlace place = FindKey(section, key);
  if (!place.keyLine) return {};
  // Read whole: cutting a long value (as a fixed 1024-byte buffer would) can
  // turn a valid number into another one.
  const TLine& line = lines_[*place.keyLine];
  return text_.substr(line.valueBegin, line.valueEnd - line.valueBegin);
}

std::int32_t TIniText::ReadInteger(std::string_view section, std::string_view key,
                                   std::int32_t def) const {
  std::int32_t value = def;
  if (!TryStrToInt(ReadString(section, key), value)) return def;
  return value;
}

bool TIniText::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniText::WriteInteger(std::string_view section, std::string_view key, std::int32_t value) {
  WriteValue(section, key, std::to_string(value));
}

void TIniText::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteValue(section, key, value ? "1" : "0");
}

bool TIniText::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  if (value.find_first_of("\r\n") != std::string_view::npos) return false;
  WriteValue(section, key, value);
  return true;
}

void TIniText::WriteValue(std::string_view section, std::string_view key, std::string_view value) {
  const TKeyPlace place = FindKey(section, key);
  if (place.keyLine) {
    // Only the key's own line changes; its line end stays.
    const TLine line = lines_[*place.keyLine];
    std::string replacement = text_.substr(line.nameBegin, line.nameEnd - line.nameBegin);
    replacement += '=';
    replacement += value;
    Splice(line.begin, line.end - line.begin, replacement);
    return;
  }
  // New lines end as the file's lines do: as the line they follow, else as
  // its first line.
  std::string eol = "\n";
  for (const TLine& line : lines_) {
    if (line.next == line.end) continue;
    eol = text_.substr(line.end, line.next - line.end);
    break;
  }
  std::string added;
  std::size_t at = text_.size();
  if (place.sectionFound) {
    // After the section's last filled line, so blank lines before the next
    // section stay where they are.
    const TLine& last = lines_[place.lastFilledLine];
    at = last.next;
    if (last.next == last.end)
      added += eol;  // the file's last line had no line end
    else
      eol = text_.substr(last.end, last.next - last.end);
  } else {
    if (!text_.empty() && !IsLineEnd(text_.back())) added += eol;
    added += '[';
    added += section;
    added += ']';
    added += eol;
  }
  added += key;
  added += '=';
  added += value;
  added += eol;
  Splice(at, 0, added);
}

TIniFile::TIniFile(std::string fileName) : fileName_(std::move(fileName)) {
  std::string text;
  readable_ = ReadWholeFile(fileName_, text);
  // Not text (UTF-16 and the like have NUL bytes, or start with their byte
  // order mark): nothing in it reads as ours, and lines of ours added to it
  // would spoil it, so it is left as it is.
  if (text.find('\0') != std::string::npos || text.starts_with("\xFF\xFE") ||
      text.starts_with("\xFE\xFF")) {
    readable_ = false;
    text.clear();
  }
  SetText(std::move(text));
}

#ifndef _WIN32
void TIniFile::UpdateFile() {
  // A file that is there but unreadable would lose its other lines.
  if (!readable_) throw EIniFileException(fileName_);

  // Write through a symbolic link to the file it names, not over the link.
  std::string target = fileName_;
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(target.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  bool exists = false;
  if (::stat(target.c_str(), &st) == 0) {
    exists = true;
    // A file without any write permission is read-only for everyone,
    // whoever runs the program (root included).
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
      throw EIniFileException(fileName_);
    }
  } else if (errno != ENOENT) {
    throw EIniFileException(fileName_);
  }

  std::string temp;
  // Never wider than the file it replaces, not even for a moment.
  const int fd = CreateTemporary(target, exists ? (st.st_mode & 0666) : 0666, temp);
  if (fd < 0) throw EIniFileException(fileName_);
  auto fail = [&]() {
    CloseQuietly(fd);
    ::unlink(temp.c_str());
    throw EIniFileException(fileName_);
  };

  // A new file keeps the mode the kernel gave the temporary one: 0666 less
  // the process's mask. Reading the mask would mean setting it, for every
  // thread of the process at once.
  if (exists) {
    if (::geteuid() == 0 && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
      // Keeping the owner is a courtesy; the settings are written anyway.
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) fail();
  }
  if (!WriteAll(fd, Text())) fail();
  if (::fsync(fd) != 0) fail();
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw EIniFileException(fileName_);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    throw EIniFileException(fileName_);
  }
  // Make the rename itself durable; the file is already complete either way.
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    CloseQuietly(dirFd);
  }
}

#else
void TIniFile::UpdateFile() {
  // A file that is there but unreadable would lose its other lines.
  if (!readable_) throw EIniFileException(fileName_);
  const DWORD attributes = ::GetFileAttributesA(fileName_.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0)
    throw EIniFileException(fileName_);
  if (!exists && ::GetLastError() != ERROR_FILE_NOT_FOUND) throw EIniFileException(fileName_);

  // The new text goes to a file beside the old one, which it then replaces
  // whole; a process writes one at a time.
  const std::string temp = fileName_ + ".~" + std::to_string(::GetCurrentProcessId());
  const HANDLE file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw EIniFileException(fileName_);
  std::string_view bytes = Text();
  bool written = true;
  while (written && !bytes.empty()) {
    DWORD n = 0;
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    written = ::WriteFile(file, bytes.data(), chunk, &n, nullptr) && n > 0;
    bytes.remove_prefix(n);
  }
  written = ::FlushFileBuffers(file) && written;
  written = ::CloseHandle(file) && written;
  // ReplaceFile keeps the old file's attributes and access rights, as the
  // other systems keep its mode and owner.
  if (written) {
    written = exists ? ::ReplaceFileA(fileName_.c_str(), temp.c_str(), nullptr,
                                      REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                     : ::MoveFileExA(temp.c_str(), fileName_.c_str(), MOVEFILE_WRITE_THROUGH);
  }
  if (!written) {
    ::DeleteFileA(temp.c_str());
    throw EIniFileException(fileName_);
  }
}

#endif

namespace {

bool IsAbsolute(const char* folder) {
  return folder != nullptr && folder[0] == '/';
}

std::string JoinPath(std::string folder, std::string_view rest) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.back() != '/') folder += '/';
  folder += rest;
  return folder;
}

// mkdir -p, the folders it makes private to the user. Failures are left for
// the write that follows to report, with the file's name.
void MakeFolders(const std::string& folder) {
  std::size_t slash = 0;
  do {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
#ifdef _WIN32
    if (!::CreateDirectoryA(part.c_str(), nullptr)) {
#else
    if (::mkdir(part.c_str(), 0700) != 0) {
#endif
      // Already there, or not ours to make: either way, on to the next.
    }
  } while (slash != std::string::npos);
}

}  // namespace

std::string UserSettingsFile(bool startFolderHasFile, const char* xdgConfigHome, const char* home) {
  if (startFolderHasFile) return {};
  std::string configHome;
  if (IsAbsolute(xdgConfigHome)) {
    configHome = xdgConfigHome;
  } else if (IsAbsolute(home)) {
    configHome = JoinPath(home, ".config");
  } else {
    return {};
  }
  return JoinPath(JoinPath(configHome, "Korvane"), kSettingsFileName);
}

#ifdef _WIN32
// On Windows the user's configuration folder is APPDATA's "Korvane".
std::string LocateSettingsFile(const std::string& startFolder) {
  const std::string own = startFolder + std::string(kSettingsFileName);
  if (::GetFileAttributesA(own.c_str()) != INVALID_FILE_ATTRIBUTES) return {};
  const char* appData = std::getenv("APPDATA");
  if (appData == nullptr || appData[0] == '\0') return {};
  return std::string(appData) + "/Korvane/" + std::string(kSettingsFileName);
}
#else
std::string LocateSettingsFile(const std::string& startFolder) {
  struct stat st {};
  const std::string own = startFolder + std::string(kSettingsFileName);
  return UserSettingsFile(::lstat(own.c_str(), &st) == 0, std::getenv("XDG_CONFIG_HOME"),
                          std::getenv("HOME"));
}
#endif

std::string SettingsFilePath() {
  if (!MonitorState.SettingsFile.empty()) return MonitorState.SettingsFile;
  return MonitorState.StartFolder + std::string(kSettingsFileName);
}

void ReadSettings(const TIniText& ini, TMonitorState& state) {
  state.InPortIndex = ini.ReadInteger(kSettingsSection, "Midi_In1", 0);
  state.InPort2Index = ini.ReadInteger(kSettingsSection, "Midi_In2", 0);
  state.OutPortIndex = ini.ReadInteger(kSettingsSection, "Midi_Out", 0);
  state.WinLeft = ini.ReadInteger(kSettingsSection, "Left", 0);
  state.WinTop = ini.ReadInteger(kSettingsSection, "Top", 0);
  state.ShowFrames = ini.ReadBool(kSettingsSection, "Frames", false) ? 1 : 0;
  state.TcView = ini.ReadBool(kSettingsSection, "TCstate", false) ? 1 : 0;
}

void WriteSettings(TIniText& ini, const TMonitorState& state) {
  ini.WriteInteger(kSettingsSection, "Midi_In1", state.InPortIndex);
  ini.WriteInteger(kSettingsSection, "Midi_In2", state.InPort2Index);
  ini.WriteInteger(kSettingsSection, "Midi_Out", state.OutPortIndex);
  ini.WriteInteger(kSettingsSection, "Left", state.WinLeft);
  ini.WriteInteger(kSettingsSection, "Top", state.WinTop);
  ini.WriteBool(kSettingsSection, "TCstate", state.TcView != 0);
  ini.WriteBool(kSettingsSection, "Frames", state.ShowFrames != 0);
}

void ReadPortNames(const TIniText& ini, TMonitorState& state) {
  state.InPortName = ini.ReadString(kOwnSection, "InName");
  state.OutPortName = ini.ReadString(kOwnSection, "OutName");
}

void WritePortNames(TIniText& ini, const TMonitorState& state) {
  if (!state.InPortName.empty()) ini.WriteString(kOwnSection, "InName", state.InPortName);
  if (!state.OutPortName.empty()) ini.WriteString(kOwnSection, "OutName", state.OutPortName);
}

void LoadSettings() {
  Settings().Reload();
  const TIniText& ini = Settings().Text();
  ReadSettings(ini, MonitorState);
  ReadPortNames(ini, MonitorState);
}

void MakeSettingsFolder() {
  const std::string& own = MonitorState.SettingsFile;
  if (!own.empty()) MakeFolders(own.substr(0, own.rfind('/')));
}

void SaveSettings() {
  Settings().Change([](TIniText& ini) {
    WriteSettings(ini, MonitorState);
    WritePortNames(ini, MonitorState);
  });
}

}  // namespace korvane
