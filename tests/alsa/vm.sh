#!/usr/bin/env bash
# Runs a command inside a small virtual machine whose kernel has an ALSA
# sequencer, for the tests that need a real one: "Midi Through" (client 14)
# and four VirMIDI clients (16 to 19; `amidi -p hw:0,N` writes bytes into
# one and they come out of its sequencer port).
#
#   tests/alsa/vm.sh OUTDIR 'COMMAND'
#
# The guest boots the host's own kernel from /boot with a tiny initramfs:
# busybox and the modules the sequencer, the shares and the overlay need.
# The host's / is the guest's / over 9p, read-only, under an overlay with a
# tmpfs on top: the build folder and every installed tool are there, and
# nothing the guest writes reaches the host except OUTDIR, which the guest
# sees at /mnt. COMMAND runs there with bash.
#
# Software emulation only (a KVM guest of this kind hangs at boot on some
# hosts). The guest is a few times slower than the host: tests inside wait
# for conditions, never for fixed times.
#
# Exit status: COMMAND's; 77 when this machine cannot run the guest (no
# qemu, no busybox, no kernel image it may read), with a line saying why;
# 3 when the guest never reported a status.
set -euo pipefail
skip() {
  echo "SKIPPED: $*"
  exit 77
}
[ $# -eq 2 ] || { echo "usage: $0 OUTDIR COMMAND" >&2; exit 2; }
mkdir -p "$1"
out=$(readlink -f "$1")
cmd=$2

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/deps.sh installs it)"
busybox=$(command -v busybox || true)
[ -n "$busybox" ] || skip "busybox is not installed (scripts/deps.sh installs busybox-static)"
command -v cpio >/dev/null || skip "cpio is not installed"
command -v modprobe >/dev/null || PATH=$PATH:/usr/sbin:/sbin
command -v modprobe >/dev/null || skip "modprobe is not installed (package kmod)"
kernel=$(ls /boot/vmlinuz-* 2>/dev/null | sort -V | tail -1 || true)
[ -n "$kernel" ] || skip "no kernel image in /boot"
[ -r "$kernel" ] || skip "the kernel image $kernel is not readable by this user"
release=${kernel#/boot/vmlinuz-}
[ -d "/lib/modules/$release" ] || skip "no modules for kernel $release in /lib/modules"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/ir/{bin,mods,proc,sys,dev}
cp "$busybox" "$work/ir/bin/busybox"
# The modules and everything they need, in the order they load. The
# sequencer's queues run on the high-resolution timer where it is loaded, as
# on any desktop; without it they fall back to the system tick (4 ms on
# Debian's kernel) and scheduled events leave only on that grid.
for m in 9p 9pnet_virtio virtio_pci overlay snd_hrtimer snd_seq_dummy snd_virmidi; do
  modprobe -S "$release" --show-depends "$m" | awk '$1 == "insmod" {print $2}'
done | awk '!seen[$0]++' | nl -nrz -w2 | while read -r n f; do
  cp "$f" "$work/ir/mods/$n-$(basename "$f")"
done
ls "$work"/ir/mods/*snd-virmidi* >/dev/null 2>&1 || skip "kernel $release has no snd-virmidi module"

printf '%s\n' "$cmd" >"$out/.vm-command"
cat >"$work/ir/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc; mount -t sysfs sys /sys; mount -t devtmpfs dev /dev
for m in /mods/*.ko; do insmod "$m" || echo "insmod failed: $m"; done
mkdir -p /lower /rw /host
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /lower
mount -t tmpfs rw /rw; mkdir -p /rw/up /rw/work
mount -t overlay -o lowerdir=/lower,upperdir=/rw/up,workdir=/rw/work root /host
mount --bind /dev /host/dev; mount -t proc proc /host/proc; mount -t sysfs sys /host/sys
mount -t tmpfs run /host/run
mkdir -p /host/dev/shm; mount -t tmpfs shm /host/dev/shm
mkdir -p /host/mnt; mount -t 9p -o trans=virtio,version=9p2000.L out /host/mnt
chroot /host /bin/bash -c 'cd /mnt; export HOME=/tmp XDG_RUNTIME_DIR=/tmp; bash /mnt/.vm-command; echo "VM-EXIT $?"'
poweroff -f
INIT
chmod +x "$work/ir/init"
(cd "$work/ir" && find . | cpio -o -H newc 2>/dev/null | gzip -1 >"$work/initrd.gz")

# The console carries the command's output; the boot's own lines are left out.
timeout "${KORVANE_VM_TIMEOUT:-900}" qemu-system-x86_64 -machine accel=tcg -smp 2 -m 1024 \
  -nographic -no-reboot -kernel "$kernel" -initrd "$work/initrd.gz" \
  -append "console=ttyS0 quiet loglevel=3 panic=-1 no_timer_check" \
  -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
  -virtfs local,path="$out",mount_tag=out,security_model=none </dev/null 2>&1 |
  tr -d '\r' | sed -u -e 's/\x1b\[[0-9;?]*[a-zA-Z]//g' -e 's/\x1bc//g' | tee "$work/console" |
  grep --line-buffered -v -E '^(SeaBIOS|iPXE|Press Ctrl-B|Booting from|Probing EDD)|reboot: Power down|^\s*$' || true
status=$(sed -n 's/^VM-EXIT \([0-9]*\).*/\1/p' "$work/console" | tail -1)
exit "${status:-3}"
