#!/bin/bash
# The whole test suite built with the address and undefined-behaviour sanitizers
# (-DZV_SANITIZE=ON) in build-asan, and run there. Any sanitizer report fails its test: ASan
# and UBSan stop the process with a stack, and leaks are reported at exit.
#
#   .ci/sanitize.sh [ctest arguments...]
#   ZV_SANITIZE_EXCLUDE   ctest label regex left out (default: vm, the virtual machine)
#   ZV_SANITIZE_JOBS      build and test jobs (default: the number of processors)
#   ZV_SANITIZE_BUILD     build directory (default: build-asan); never under /tmp, which the
#                         fixed-path tests replace with a private one (tests/isolate.sh)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_SANITIZE_BUILD:-$root/build-asan}
jobs=${ZV_SANITIZE_JOBS:-$(nproc)}
exclude=${ZV_SANITIZE_EXCLUDE-vm}

cmake -S "$root" -B "$build" -G Ninja -DZV_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"

# Stop at the first report of either sanitizer, with a symbolized stack.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:suppressions=$root/.ci/asan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ -f "$root/.ci/lsan.supp" ]; then
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/.ci/lsan.supp:print_suppressions=0}
fi

args=(--test-dir "$build" --output-on-failure -j "$jobs")
[ -n "$exclude" ] && args+=(-LE "$exclude")
ctest "${args[@]}" "$@"
