# SPDX-License-Identifier: MIT
# Sourced by the scripts that try the checkout on a brand-new Debian 12: a minimal root made once
# with debootstrap (kept in $folder/base), then a fresh copy of it for each run with the checkout's
# tracked files in /root/pellisk. Needs root, for debootstrap, mount and chroot.
#   new_root FOLDER [MOUNTS]   makes $root; MOUNTS "desktop" also gives it /dev, /sys and /tmp
#   in_root COMMAND...         runs COMMAND there with a clean environment
# An EXIT trap unmounts and removes the copy.

mirror=http://deb.debian.org/debian

new_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "${0##*/}: needs root, for debootstrap and chroot" >&2
    exit 1
  fi
  folder=$(realpath -m "$1")
  if [[ ! -x $folder/base/usr/bin/apt-get ]]; then
    command -v debootstrap >/dev/null || apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends debootstrap
    rm -rf "$folder/base"
    mkdir -p "$folder"
    echo "== debootstrap --variant=minbase bookworm $folder/base"
    debootstrap --variant=minbase bookworm "$folder/base" "$mirror" >"$folder/debootstrap.log"
  fi
  root=$folder/root
  mounts=()
  trap remove_root EXIT
  remove_root
  cp -a "$folder/base" "$root"
  cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc" && mounts+=("$root/proc")
  if [[ ${2:-} == desktop ]]; then
    # Desktops and Wine need the devices (shared memory, ptys), sysfs and a /tmp of their own.
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounts+=("$root/dev")
    mount -t sysfs sysfs "$root/sys" && mounts+=("$root/sys")
    mount -t tmpfs -o mode=1777 tmpfs "$root/tmp" && mounts+=("$root/tmp")
  fi
  mkdir -p "$root/root/pellisk"
  git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$root/root/pellisk"
}

remove_root() {
  local m
  # Whatever a run left behind inside the root goes first, so that the mounts can go.
  if [[ -n ${root:-} && -d $root/proc/self ]]; then
    for m in /proc/[0-9]*; do
      [[ $(readlink "$m/root" 2>/dev/null) == "$root" ]] && kill -9 "${m#/proc/}" 2>/dev/null
    done
    sleep 0.5
  fi
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    umount -R "${mounts[i]}" 2>/dev/null || umount -lR "${mounts[i]}" 2>/dev/null || true
  done
  mounts=()
  # Never remove through a mount that is still there.
  if [[ -n ${root:-} ]] && ! grep -q " $root/" /proc/mounts; then
    rm -rf "$root"
  fi
}

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
