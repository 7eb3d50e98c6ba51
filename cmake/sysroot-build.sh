#!/bin/sh
# The cross build as Buildroot and Yocto drive CMake: cmake/sysroot-aarch64.cmake with a root
# made from Debian's arm64 packages (cmake/make-sysroot.sh), a box build without tests, run
# with a PATH that holds only the compilers and the build tools (no dpkg-buildflags, no Python).
# Then: the program is an arm64 one, holds none of the test hooks, and under qemu-user with the
# root as its library path says it has no display.   Usage: cmake/sysroot-build.sh [BUILD]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build-sysroot}
sysroot=$build.root
for tool in aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ cmake pkg-config apt-get dpkg-deb qemu-aarch64-static; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "sysroot-build: $tool is missing (Debian: crossbuild-essential-arm64, cmake, pkgconf, qemu-user-static)" >&2; exit 77; }
done
cmake/make-sysroot.sh arm64 "$sysroot"
sysroot=$(cd "$sysroot" && pwd)

# The tools the build may use, and nothing else of the host.
tools=$build.tools
rm -rf "$tools"
mkdir -p "$tools"
for t in cmake ninja make pkg-config pkgconf sh sed gzip cat rm mkdir cp mv uname \
         aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ aarch64-linux-gnu-cpp aarch64-linux-gnu-ld \
         aarch64-linux-gnu-as aarch64-linux-gnu-ar aarch64-linux-gnu-ranlib aarch64-linux-gnu-strip \
         aarch64-linux-gnu-nm aarch64-linux-gnu-objcopy aarch64-linux-gnu-objdump aarch64-linux-gnu-readelf; do
    p=$(command -v "$t" 2>/dev/null) && ln -sf "$p" "$tools/$t"
done
generator=
[ -e "$tools/ninja" ] && generator="-G Ninja"
rm -rf "$build"
env -i HOME="${HOME:-/tmp}" PATH="$(cd "$tools" && pwd)" \
    cmake -S . -B "$build" $generator -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/sysroot-aarch64.cmake" \
        -DZV_SYSROOT="$sysroot" -DZV_BOX=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2" \
        -DCMAKE_CXX_FLAGS="-fstack-protector-strong -D_FORTIFY_SOURCE=2"
env -i HOME="${HOME:-/tmp}" PATH="$(cd "$tools" && pwd)" cmake --build "$build" -j "${JOBS:-2}"

fail=0
program=$build/src/zentravol-menu
file -b "$program" 2>/dev/null | grep -q 'ARM aarch64' || { echo "FAIL: $program is not an arm64 program"; fail=1; }
grep -q '^ZV_DEB_BUILDFLAGS:BOOL=OFF$' "$build/CMakeCache.txt" || { echo "FAIL: Debian's flags were asked for"; fail=1; }
if aarch64-linux-gnu-nm -C "$program" | grep -E -i 'nxtest|headless'; then
    echo "FAIL: the program holds the test hooks"; fail=1
fi
set +e
msg=$(cd demo && qemu-aarch64-static -L "$sysroot" "../$program" 2>/dev/null)
rc=$?
set -e
[ "$rc" = 1 ] && [ "$msg" = "Can't open graphics" ] ||
    { echo "FAIL: the program under qemu-user: status $rc, output '$msg'"; fail=1; }
[ "$fail" = 0 ] && echo "sysroot build: $program, arm64, no test hooks, no Debian tools used"
exit "$fail"
