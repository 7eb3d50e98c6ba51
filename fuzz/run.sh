#!/bin/bash
# Build the fuzz targets (clang, in build-fuzz) when needed and run each for SECONDS seconds on a
# copy of its seed corpus (fuzz/corpus-out/<target>, so the seeds in the repository stay as
# they are). Prints the executions of every target; exits 1 when any target found a crash.
#
#   fuzz/run.sh SECONDS [TARGET...]
#   ZV_FUZZ_FORK=N   run N libFuzzer workers per target (default 1)
#   ZV_FUZZ_PARALLEL=1   run the targets at the same time instead of one after another
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${ZV_FUZZ_BUILD:-$root/build-fuzz}
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
fork=${ZV_FUZZ_FORK:-1}

if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DZV_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
fi
cmake --build "$build" --target fuzz || exit 1

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for t in "$build"/fuzz/fuzz_*; do
        [ -x "$t" ] && [ -f "$t" ] && targets+=("$(basename "$t")")
    done
fi

out=$here/corpus-out
run_one() {
    local t=$1
    local corpus=$out/$t artifacts=$out/$t-crashes
    rm -rf "$corpus" "$artifacts"
    mkdir -p "$corpus" "$artifacts"
    [ -d "$here/corpus/$t" ] && cp -r "$here/corpus/$t/." "$corpus/"
    local args=(-max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts/"
                -rss_limit_mb=2048 -timeout=30)
    [ "$fork" -gt 1 ] && args+=(-fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
    [ -f "$here/$t.dict" ] && args+=(-dict="$here/$t.dict")
    # Extra libFuzzer flags of a target, one or more a line.
    [ -f "$here/$t.flags" ] && args+=($(grep -v '^#' "$here/$t.flags"))
    (cd "$out" && "$build/fuzz/$t" "${args[@]}" "$corpus") >"$out/$t.log" 2>&1
    echo $? >"$out/$t.status"
}

mkdir -p "$out"
for t in "${targets[@]}"; do
    if [ "${ZV_FUZZ_PARALLEL:-0}" = 1 ]; then run_one "$t" & else run_one "$t"; fi
done
wait

failed=0
printf '%-16s %14s %8s %8s  %s\n' target executions corpus crashes status
for t in "${targets[@]}"; do
    log=$out/$t.log
    # Plain runs end with the final stats; fork mode with its last "#N ..." progress line.
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#')
    crashes=$(find "$out/$t-crashes" -type f | wc -l)
    status=$(cat "$out/$t.status")
    printf '%-16s %14s %8s %8s  %s\n' "$t" "${execs:-?}" "$(ls "$out/$t" | wc -l)" "$crashes" \
        "$([ "$status" = 0 ] && [ "$crashes" = 0 ] && echo ok || echo "FAILED (see $log)")"
    if [ "$status" != 0 ] || [ "$crashes" != 0 ]; then failed=1; fi
done
exit $failed
