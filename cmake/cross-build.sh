#!/bin/sh
# A box build (ZV_BOX) for an ARM box with Debian's cross toolchain: build, then the tests
# under qemu-user, the package check (an arm64 or armhf .deb), and the menu on an emulated
# box of the same architecture. Left out: the benchmarks (bench/box-cost.py --arm64 counts
# them in a build of their own), and the soak, which takes minutes natively and many times
# that under emulation.   Usage: cmake/cross-build.sh arm64|armhf [BUILD]   (BUILD: build-ARCH)
set -eu
cd "$(dirname "$0")/.."
arch=${1:-}
case $arch in
arm64) triplet=aarch64-linux-gnu ;;
armhf) triplet=arm-linux-gnueabihf ;;
*) echo "usage: $0 arm64|armhf [BUILD]" >&2; exit 2 ;;
esac
build=${2:-build-$arch}
jobs=${JOBS:-$(nproc)}
generator=
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"

[ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" $generator -DZV_BOX=ON -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$triplet.cmake" \
        -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
cmake --build "$build" -j "$jobs"
vm/fetch-arm64.sh -a "$arch"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE soak
