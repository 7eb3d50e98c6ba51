#!/bin/bash
# The real program on a private Xvfb with the demo menu, under an address-space limit
# (ulimit -v) swept in steps of 512 KiB from 5 to 64 MiB, the limits run side by side. Each run
# either works (still there after ALIVE seconds, then ended by SIGTERM, its ending signal) or
# ends with status 1 and a line saying why; below what the dynamic loader needs to map the
# libraries, status 127 with the loader's own line. None may die by any other signal (a crash,
# an abort from an exception) or stay deaf to SIGTERM.
# With --wayland, on the compositor that WAYLAND_DISPLAY names (its caller's) in place of Xvfb.
#   Usage: robust/short_memory.sh [--wayland] MENU DEMO
set -u
wayland=
[ "${1:-}" = --wayland ] && { wayland=1; shift; }
menu=$(realpath "$1") demo=$2
FROM_KIB=5120 TO_KIB=65536 STEP_KIB=512
ALIVE=2      # seconds a run must last to count as working
PARALLEL=8   # runs at once: they mostly wait
[ -n "$wayland" ] || command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }
[ -z "$wayland" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || { echo "FAIL: --wayland without WAYLAND_DISPLAY"; exit 1; }

work=$(mktemp -d)
xvfb_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cp -r "$demo"/. "$work/menu"
rm -f "$work/menu/run-demo.sh"

if [ -n "$wayland" ]; then
    unset DISPLAY NX_BACKEND
else
    exec 9<> "$work/displayfd"
    Xvfb -displayfd 9 -screen 0 1280x720x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
    xvfb_pid=$!
    display=
    for _ in $(seq 100); do
        display=$(head -n1 "$work/displayfd" 2>/dev/null)
        [ -n "$display" ] && break
        sleep 0.1
    done
    [ -n "$display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
    export DISPLAY=:$display
    unset WAYLAND_DISPLAY NX_BACKEND
fi

# one KIB: the menu under that limit; prints "KIB STATUS" (STATUS as the shell gives it)
one() {
    local kib=$1 dir=$work/run.$1
    mkdir -p "$dir"
    (
        cd "$work/menu" || exit 2
        ulimit -v "$kib"
        exec timeout -k 5 -s TERM "$ALIVE" "$menu" >"$dir/out" 2>"$dir/err"
    )
    echo "$kib $?"
}
export -f one
export work menu ALIVE
seq "$FROM_KIB" "$STEP_KIB" "$TO_KIB" | xargs -P "$PARALLEL" -I{} bash -c 'one {}' \
    >"$work/statuses" 2>/dev/null

fail=0 worked=0 short=0 unloaded=0
while read -r kib status; do
    dir=$work/run.$kib
    case $status in
    124) worked=$((worked + 1)) ;;   # ended by timeout's SIGTERM after ALIVE seconds
    1)
        if [ -s "$dir/out" ] || [ -s "$dir/err" ]; then
            short=$((short + 1))
        else
            echo "FAIL: $kib KiB: status 1 without a line"
            fail=1
        fi
        ;;
    127)
        if grep -q "error while loading shared libraries" "$dir/err"; then
            unloaded=$((unloaded + 1))
        else
            echo "FAIL: $kib KiB: status 127"
            fail=1
        fi
        ;;
    *)
        echo "FAIL: $kib KiB: status $status (137: deaf to SIGTERM; above 128: killed by signal $((status - 128)))"
        fail=1
        ;;
    esac
    if [ "$status" != 124 ] && [ "$status" != 127 ] && [ $fail = 1 ]; then
        sed 's/^/    out: /' "$dir/out" | head -5
        grep -v '^Fontconfig' "$dir/err" | sed 's/^/    err: /' | head -8
    fi
done < <(sort -n "$work/statuses")
total=$(wc -l <"$work/statuses")
echo "$total limits from $FROM_KIB to $TO_KIB KiB: $worked worked, $short ended with status 1 and" \
    "a line, $unloaded could not load the libraries"
[ "$total" = $(((TO_KIB - FROM_KIB) / STEP_KIB + 1)) ] || { echo "FAIL: runs missing"; fail=1; }
[ "$worked" -gt 0 ] || { echo "FAIL: no run worked, not even at $TO_KIB KiB"; fail=1; }
exit $fail
