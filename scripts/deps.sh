#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Korvane need.
# Quick when everything is already there: apt-get runs only for missing packages.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  clang clang-format libclang-rt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev libgl-dev
  libasound2-dev libjack-jackd2-dev jackd2
  pipewire pipewire-bin pipewire-jack wireplumber dbus
  xvfb xauth x11-utils xdotool imagemagick
  librsvg2-bin appstream desktop-file-utils dpkg-dev file
  fonts-dejavu-core fonts-liberation
  python3 python3-rtmidi
  # The ALSA sequencer's tests run in a small virtual machine.
  alsa-utils qemu-system-x86 busybox-static kmod cpio
  g++-mingw-w64-x86-64-posix wine wine64
)
# That machine boots the kernel in /boot; a container or a CI runner may
# have none. A machine that has one keeps it: its kernel is never changed.
if ! ls /boot/vmlinuz-* >/dev/null 2>&1; then
  packages+=(linux-image-amd64)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to enable real-time priority; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | "${sudo_cmd[@]}" debconf-set-selections 2>/dev/null || true
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
