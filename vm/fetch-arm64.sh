#!/bin/sh
# The arm64 test machine's parts, from Debian's arm64 archive: the kernel with its modules
# (linux-image-*-arm64) and a static busybox, unpacked (not installed) into DIR, with the
# modules' dependency list made here by depmod.   Usage: vm/fetch-arm64.sh [DIR]
# DIR defaults to the one run-vm-test.py looks in.
set -eu
dir=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/zentravol-menu/vm-arm64}
# The kernel package the metapackage points at, e.g. linux-image-6.1.0-59-arm64.
kernel=$(apt-cache depends linux-image-arm64:arm64 | sed -n 's/^ *Depends: \(linux-image-[^:]*\).*/\1/p' | head -n 1)
[ -n "$kernel" ] || { echo "fetch-arm64: no linux-image-arm64 for arm64 (dpkg --add-architecture arm64; apt-get update)" >&2; exit 1; }
version=${kernel#linux-image-}
if [ -f "$dir/root/lib/modules/$version/modules.dep" ] && [ -x "$dir/root/bin/busybox" ]; then
    echo "fetch-arm64: $dir has $kernel"
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/debs"
(cd "$dir/debs" && apt-get download -q "$kernel:arm64" busybox-static:arm64)
for deb in "$dir"/debs/*.deb; do dpkg-deb -x "$deb" "$dir/root"; done
# depmod is in /sbin, which a user's PATH may lack.
"$(command -v depmod || echo /sbin/depmod)" -b "$dir/root" "$version"
rm -rf "$dir/debs"
echo "fetch-arm64: $kernel and busybox in $dir"
