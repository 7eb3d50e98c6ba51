#!/bin/bash
# The whole test suite built with the address and undefined-behaviour sanitizers
# (-DZV_SANITIZE=ON) in build-asan, and run there. Any sanitizer report fails its test: ASan
# and UBSan stop the process with a stack, and leaks are reported at exit. Then the display
# layer's own tests (nx.*) under ThreadSanitizer in build-tsan: the service thread against the
# menu's, the queue, the signals; a data race fails its test.
#
#   .ci/sanitize.sh [ctest arguments...]
#   ZV_SANITIZE_EXCLUDE   ctest label regex left out (default: vm, the virtual machine)
#   ZV_SANITIZE_JOBS      build and test jobs (default: the number of processors)
#   ZV_SANITIZE_BUILD     build directory (default: build-asan); never under /tmp, which the
#                         fixed-path tests replace with a private one (tests/isolate.sh)
#   ZV_TSAN_BUILD         the ThreadSanitizer build (default: build-tsan)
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

# ThreadSanitizer: only the layer's test programs are built, and only their tests run, but
# the bound on a decode's resident memory, which the sanitizer's shadow pages would exceed.
tsan=${ZV_TSAN_BUILD:-$root/build-tsan}
cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
mapfile -t layer_tests < <(cmake --build "$tsan" --target help | sed -n 's/^\(nx_test_[a-z0-9_]*\):.*/\1/p')
cmake --build "$tsan" -j "$jobs" --target "${layer_tests[@]}"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
    ctest --test-dir "$tsan" -R '^nx\.' -E 'MemoryIsCapped' --output-on-failure -j "$jobs"
