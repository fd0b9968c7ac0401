// A new file beside the one it is to replace, for writes that go through a
// temporary file and a rename. POSIX only; Windows code makes its own.
#pragma once

#ifndef _WIN32
#include <sys/types.h>

#include <string>

namespace korvane {

// Makes a new file beside `target` under a name no other file has, opened
// for writing with `mode` for the kernel to narrow by the process's mask
// (the mask itself is never changed: other threads may be creating files);
// its name goes to `name`. -1, with errno set, when no such file can be made.
int CreateTemporary(const std::string& target, mode_t mode, std::string& name);

}  // namespace korvane
#endif
