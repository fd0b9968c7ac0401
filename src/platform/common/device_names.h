// The names the device lists show. A caps record holds 31 bytes of name;
// full port names are often longer and alike at the start (every port of a
// multi-port USB interface), so cutting them at the end would list two
// ports under one name, and opening by that name would open the wrong one.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

inline constexpr std::size_t kDeviceNameBytes = 31;

// The listed names for devices with these full names, position for
// position: each at most kDeviceNameBytes bytes of valid UTF-8 and unlike
// every other in the list. A full name that fits stays as it is (a repeat of
// it gets a suffix); a longer one loses its middle, where alike names are
// alike; bytes that are not UTF-8, and control characters (line breaks,
// tabs: a name comes from another program), become '?'; " #2", " #3", ... tells apart
// whatever is still alike. The same full names give the same listed names.
// A back-end keeps the full names beside them and opens the device at the
// same position, so the name chosen is the port opened.
std::vector<std::string> ShortDeviceNames(const std::vector<std::string>& fullNames);

// Copies a listed name into a caps record's field, zero-filled.
template <std::size_t N>
void CopyDeviceName(char (&field)[N], std::string_view name) noexcept {
  static_assert(N > kDeviceNameBytes);
  std::memset(field, 0, N);
  std::memcpy(field, name.data(), name.size() < N - 1 ? name.size() : N - 1);
}

}  // namespace korvane
