#!/bin/sh
# An ARM test machine's parts, from Debian's archive for its architecture: the kernel with
# its modules (linux-image-*-arm64, or linux-image-*-armmp for armhf) and a static busybox,
# unpacked (not installed) into DIR, with the modules' dependency list made here by depmod.
#   Usage: vm/fetch-arm64.sh [-a arm64|armhf] [DIR]
# DIR defaults to the one run-vm-arm64.py looks in for that architecture.
set -eu
arch=arm64
if [ "${1:-}" = -a ]; then arch=${2:?usage: $0 [-a arm64|armhf] [DIR]}; shift 2; fi
case $arch in
arm64) flavour=arm64 ;;
armhf) flavour=armmp ;;
*) echo "usage: $0 [-a arm64|armhf] [DIR]" >&2; exit 2 ;;
esac
dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/zentravol-menu/vm-$arch}
# The kernel package the metapackage points at, e.g. linux-image-6.1.0-59-arm64.
kernel=$(apt-cache depends "linux-image-$flavour:$arch" | sed -n 's/^ *Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1)
[ -n "$kernel" ] || { echo "fetch-arm64: no linux-image-$flavour for $arch (dpkg --add-architecture $arch; apt-get update)" >&2; exit 1; }
version=${kernel#linux-image-}
if [ -f "$dir/root/lib/modules/$version/modules.dep" ] && [ -x "$dir/root/bin/busybox" ]; then
    echo "fetch-arm64: $dir has $kernel"
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/debs"
(cd "$dir/debs" && apt-get download -q "$kernel:$arch" "busybox-static:$arch")
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
# depmod is in /sbin, which a user's PATH may lack.
"$(command -v depmod || echo /sbin/depmod)" -b "$dir/root" "$version"
rm -rf "$dir/debs"
echo "fetch-arm64: $kernel and busybox in $dir"
