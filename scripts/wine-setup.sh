#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes 32-bit Wine runnable on this machine; does nothing where it already runs.
#
# Some kernels run no 32-bit x86 code at all (ia32 emulation off: exec fails with "Exec format
# error"). There, i386 programs (Wine's loader and server among them) are run by QEMU's user-mode
# emulator, registered with binfmt_misc. Debian 12's own emulator (7.2) cannot give Wine the
# fixed memory it reserves, so the newer one from bookworm-backports is taken with apt into a
# cache of our own, without installing it or adding the suite to the system's sources.
set -euo pipefail

wine32=/usr/lib/wine/wine  # an i386 executable, from wine32:i386
if [[ ! -x $wine32 ]]; then
  echo "wine-setup: 32-bit Wine ($wine32) is missing; run: scripts/install-deps.sh test (what the tests need, Wine's 32-bit side and the i386 architecture among them)" >&2
  exit 1
fi
if "$wine32" --version >/dev/null 2>&1; then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi

cache=/var/cache/pellisk-wine
emulator=$cache/root/usr/bin/qemu-i386
if [[ ! -x $emulator ]]; then
  echo "wine-setup: this kernel runs no 32-bit code; fetching QEMU's i386 user-mode emulator from bookworm-backports into $cache"
  apt_dir=$cache/apt
  "${sudo[@]}" mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/sources.list.d" "$cache/root"
  # The backports suite of the archive the system already uses.
  # Either file may be missing (an installer's system has only sources.list): sed's failure to
  # read one is no error here.
  mirror=$( (sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null || true) | head -n 1)
  [[ -n $mirror ]] || mirror=$( (sed -n 's/^deb[[:space:]]\+\([^[:space:]]*\/debian\)[[:space:]].*/\1/p' /etc/apt/sources.list 2>/dev/null || true) | head -n 1)
  if [[ -z $mirror ]]; then
    echo "wine-setup: no Debian archive found in the system's apt sources" >&2
    exit 1
  fi
  echo "deb $mirror bookworm-backports main" | "${sudo[@]}" tee "$apt_dir/sources.list" >/dev/null
  apt_options=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o "APT::Sandbox::User=root"
  )
  "${sudo[@]}" apt-get -qq "${apt_options[@]}" update
  (cd "$apt_dir/archives" && "${sudo[@]}" apt-get -qq "${apt_options[@]}" download qemu-user/bookworm-backports)
  deb=$(ls "$apt_dir"/archives/qemu-user_*.deb | head -n 1)
  "${sudo[@]}" dpkg-deb -x "$deb" "$cache/unpacked"
  "${sudo[@]}" mkdir -p "$(dirname "$emulator")"
  "${sudo[@]}" cp "$cache/unpacked/usr/bin/qemu-i386" "$emulator"
  "${sudo[@]}" rm -rf "$cache/unpacked" "$deb"
fi

binfmt=/proc/sys/fs/binfmt_misc
if [[ ! -e $binfmt/pellisk-i386 ]]; then
  echo "wine-setup: registering $emulator with the kernel (binfmt_misc) to run every i386 program on this machine, until it restarts or: echo -1 > $binfmt/pellisk-i386"
fi
if ! mountpoint -q "$binfmt"; then
  "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt"
fi
if [[ ! -e $binfmt/pellisk-i386 ]]; then
  # i386 ELF executables (e_ident class 32-bit, little-endian; e_type EXEC or DYN; e_machine 3).
  # F: the kernel opens the emulator now, so it is found from any mount namespace.
  magic='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
  mask='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  echo ":pellisk-i386:M::$magic:$mask:$emulator:F" | "${sudo[@]}" tee "$binfmt/register" >/dev/null
fi

if ! "$wine32" --version >/dev/null 2>&1; then
  echo "wine-setup: 32-bit programs still do not run, even under $emulator" >&2
  exit 1
fi
echo "wine-setup: 32-bit programs run under $emulator"
