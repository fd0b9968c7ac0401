/*
 * Reads a whole .syx file into memory for the dump buffer. It refuses any file larger than
 * kDumpBufferSize before reading, and otherwise reads it in 64 KiB pieces, reporting progress
 * after each piece.
 */
#include "monitor/core/dumpfile.h"

#include <algorithm>

#include "monitor/core/monitorstate.h"
#include "monitor/core/syxfile.h"

namespace korvane {

namespace {
// Read in pieces of this size, so progress shows without an update per byte.
constexpr std::size_t kDumpChunk = 64 * 1024;
}  // namespace

EDumpTooLarge::EDumpTooLarge(std::uint64_t size)
    : std::runtime_error("The file " + DumpTooLargeText(size) + ". Nothing was read."),
      size_(size) {}

std::string DumpTooLargeText(std::uint64_t size) {
  return "holds " + std::to_string(size) + " bytes; the dump buffer takes at most " +
         std::to_string(kDumpBufferSize) + " bytes";
}

std::vector<std::uint8_t> ReadDumpFile(const std::string& path, const TDumpReadProgress& progress) {
  SyxFile file = SyxFile::OpenForReading(path);
  const std::uint64_t size = file.Size();
  // OnSize is told the size before the size check, so a caller can show the size of a file that is
  // then refused.
  if (progress.OnSize) progress.OnSize(size);
  if (size > static_cast<std::uint64_t>(kDumpBufferSize)) throw EDumpTooLarge(size);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  for (std::size_t done = 0; done < bytes.size();) {
    // A file of 200000 bytes is read in four pieces: three of 65536 bytes, then one of 3392.
    const std::size_t piece = std::min(kDumpChunk, bytes.size() - done);
    file.Read(bytes.data() + done, piece);
    done += piece;
    if (progress.OnRead) progress.OnRead(done);
  }
  file.Close();
  return bytes;
}

}  // namespace korvane
