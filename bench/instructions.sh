#!/bin/sh
# Instructions per call of each case a benchmark program counts (see instructions.h), and each
# case against its floor (a case named *.once was counted once, not per rep):  bench/instructions.sh build/bench/bench_menu [more programs]
set -eu
out=$(mktemp -d /tmp/zv-instructions.XXXXXX)
trap 'rm -rf "$out"' EXIT
reps=${ZV_COUNT_REPS:-20}   # as instructions.h counts them
for prog in "$@"; do
    valgrind --tool=callgrind --callgrind-out-file="$out/$(basename "$prog").%p" \
        "$prog" --instructions >/dev/null 2>"$out/log" || { cat "$out/log" >&2; exit 1; }
done
# Each dump: "desc: Trigger: Client Request: NAME" and "totals: N" (or "summary: N").
for f in "$out"/*.*; do
    name=$(sed -n 's/^desc: Trigger: Client Request: //p' "$f")
    total=$(sed -n 's/^\(totals\|summary\): //p' "$f" | head -1)
    [ -n "$name" ] && [ -n "$total" ] && echo "$name $total"
done | sort | awk -v reps="$reps" '
    { n[$1] = $1 ~ /\.once$/ ? $2 : $2 / reps; order[++k] = $1 }
    END {
        printf "%-44s %14s %8s\n", "case", "instructions", "x floor"
        for (i = 1; i <= k; i++) {
            c = order[i]; if (c ~ /\.floor$/) continue
            f = c ".floor"
            if (f in n) printf "%-44s %14.0f %8.2f\n", c, n[c], n[c] / n[f]
            else printf "%-44s %14.0f %8s\n", c, n[c], "-"
            if (f in n) printf "%-44s %14.0f\n", "  " f, n[f]
        }
    }'
