#!/bin/sh
# A target's root for a cross build the way Buildroot and Yocto drive CMake (a plain toolchain
# file, CMAKE_SYSROOT, PKG_CONFIG_SYSROOT_DIR): Debian's packages of the target architecture,
# downloaded (not installed) and unpacked into DIR: the C library, libstdc++ and the menu's
# libraries with their headers and pkg-config files. The host's apt needs the architecture
# (dpkg --add-architecture ARCH, apt-get update).   Usage: cmake/make-sysroot.sh ARCH DIR
set -eu
arch=${1:?usage: $0 ARCH DIR}
dir=${2:?usage: $0 ARCH DIR}
# The development packages and what their pkg-config files and linker scripts name.
dev="libc6-dev linux-libc-dev libstdc++-12-dev libgcc-12-dev libpixman-1-dev libfreetype-dev
libfontconfig-dev libjpeg62-turbo-dev libpng-dev libdrm-dev zlib1g-dev libbrotli-dev libbz2-dev
libexpat1-dev uuid-dev libharfbuzz-dev libfribidi-dev libglib2.0-dev libgraphite2-dev libpcre2-dev"
lib="libc6 libstdc++6 libgcc-s1 libpixman-1-0 libfreetype6 libfontconfig1 libjpeg62-turbo
libpng16-16 libdrm2 zlib1g libbrotli1 libbz2-1.0 libexpat1 libuuid1 libasan8 libubsan1 libatomic1
libitm1 liblsan0 libtsan2 libhwasan0 libgomp1 libharfbuzz0b libfribidi0 libglib2.0-0 libgraphite2-3
libpcre2-8-0"
if [ -f "$dir/.packages" ] && [ "$(cat "$dir/.packages")" = "$arch $dev $lib" ]; then exit 0; fi
rm -rf "$dir"
mkdir -p "$dir/.debs"
(cd "$dir/.debs" && apt-get download -q $(for p in $dev $lib; do echo "$p:$arch"; done)) >/dev/null ||
    { echo "make-sysroot: apt-get download failed (dpkg --add-architecture $arch; apt-get update?)" >&2; exit 1; }
for deb in "$dir"/.debs/*.deb; do dpkg-deb -x "$deb" "$dir"; done
rm -rf "$dir/.debs"
# Absolute symbolic links (libfoo.so -> /lib/...) are the target's: made relative to DIR.
find "$dir" -type l | while read -r link; do
    to=$(readlink "$link")
    case $to in /*) ln -sfn "$dir$to" "$link" ;; esac
done
echo "$arch $dev $lib" > "$dir/.packages"
echo "sysroot: $dir ($(du -sh "$dir" | cut -f1))"
