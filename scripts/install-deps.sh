#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that are missing for one purpose, saying which before apt runs:
#   scripts/install-deps.sh run     to build and run the Linux program (scripts/run.sh)
#   scripts/install-deps.sh test    that, and what the tests, the Windows build and the package need
#   scripts/install-deps.sh bench   that, and the plotter for scripts/bench.sh
#   scripts/install-deps.sh docs    run's, and the desktop that scripts/update-docs.sh photographs
#   scripts/install-deps.sh fuzz    run's, what configuring the tests needs, and clang with libFuzzer
#   scripts/install-deps.sh --list PURPOSE     prints the packages, one a line, and installs nothing
set -euo pipefail

# Building and running the Linux program: the compiler, the build tools, Python for the icon, the
# headers of the window system's and the text libraries, and a font for message boxes.
run_packages=(
  g++
  cmake
  ninja-build
  pkg-config
  python3
  libxcb1-dev
  libfreetype-dev
  libfontconfig-dev
  fonts-dejavu-core
  # the Wayland display: the client library's and the keyboard's headers, the protocols' XML and
  # the scanner that turns it into code, and libdecor with its plugin for title bars
  libwayland-dev
  libwayland-bin
  wayland-protocols
  libxkbcommon-dev
  libdecor-0-dev
  libdecor-0-plugin-1-cairo
  # the KDE shell protocol's XML, for placing windows where KWin offers it
  plasma-wayland-protocols
  # libdbus's headers: the accessibility bridge opens libdbus itself once a screen reader is there
  libdbus-1-dev
)

# Everything else the test command needs.
test_packages=(
  libgtest-dev
  libbenchmark-dev
  # desktops for the tests, and the clients that read them
  libx11-dev
  xvfb
  openbox
  xfwm4
  dbus-daemon
  fluxbox
  icewm
  x11-xserver-utils
  wmctrl
  xdotool
  x11-utils
  x11-apps
  # Wayland desktops for the tests, and the clients that read and drive them
  sway
  weston
  xwayland
  grim
  wayland-utils
  wtype
  # GNOME Shell and KDE's KWin, each headless on Wayland and on X11, and the D-Bus clients that
  # drive GNOME Shell (gdbus) and take KWin's screenshots
  gnome-shell
  libglib2.0-bin
  kwin-wayland
  kwin-x11
  kwin-style-breeze
  python3-dbus
  # accessibility: the desktop's service and registry, the client library a screen reader reads
  # with (python3-gi's Atspi), and a screen reader
  at-spi2-core
  python3-gi
  gir1.2-atspi-2.0
  orca
  valgrind
  # the package and its checks (hardening-check is devscripts')
  dpkg-dev
  file
  lintian
  devscripts
  desktop-file-utils
  appstream
  # the Windows build, and Wine to run it
  g++-mingw-w64-i686
  binutils-mingw-w64-i686
  python3-pefile
  wine
  wine32:i386
)

# The benchmarks' plot, on top of the test command's.
bench_packages=(
  gnuplot-nox
  strace
)

# The screenshots in docs/, taken by the tests' desktop sessions: a desktop with a window manager,
# a panel and the X clients the session reads it with; GNOME Shell, which takes its own.
docs_packages=(
  xvfb
  openbox
  tint2
  wmctrl
  xdotool
  x11-utils
  x11-apps
  # KDE's KWin on Wayland, which takes its own screenshot
  kwin-wayland
  kwin-style-breeze
  dbus-daemon
  python3-dbus
  # GNOME Shell's Wayland session, which the screenshot is taken on
  gnome-shell
  libglib2.0-bin
)

# The fuzz targets (scripts/fuzz.sh): clang and its runtimes (libFuzzer, the sanitizers), and what
# configuring the tree with its tests needs beyond run's.
fuzz_packages=(
  clang
  libclang-rt-14-dev
  libgtest-dev
  libx11-dev
)

usage() {
  echo "usage: scripts/install-deps.sh [--list] run|test|bench|docs|fuzz" >&2
  exit 2
}

list=0
if [[ ${1:-} == --list ]]; then
  list=1
  shift
fi
case ${1:-} in
  run) packages=("${run_packages[@]}") purpose="build and run Pellisk" ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") purpose="build and test Pellisk" ;;
  bench) packages=("${run_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}") purpose="run the benchmarks" ;;
  docs) packages=("${run_packages[@]}" "${docs_packages[@]}") purpose="take the screenshot" ;;
  fuzz) packages=("${run_packages[@]}" "${fuzz_packages[@]}") purpose="fuzz the form readers" ;;
  *) usage ;;
esac
if ((list)); then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]})) || exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

echo "install-deps: installing ${#missing[@]} packages, and what they depend on, to $purpose:"
printf '  %s\n' "${missing[@]}"
# A package of another architecture (Wine's 32-bit side) needs that architecture added to dpkg.
for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*://p' | sort -u); do
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    echo "install-deps: adding the $arch architecture to dpkg"
    "${sudo[@]}" dpkg --add-architecture "$arch"
  fi
done
# Waits for another apt (an unattended upgrade) to finish instead of failing at once.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
