#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building and testing need, if any is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev
  libx11-dev libxcb1-dev libfreetype-dev libfontconfig-dev fonts-dejavu-core
  xvfb openbox xfwm4 dbus-daemon fluxbox icewm wmctrl xdotool x11-utils x11-apps x11-xserver-utils
  g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386
  python3 python3-pefile imagemagick desktop-file-utils appstream valgrind strace
)

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
