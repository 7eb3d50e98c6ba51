#!/bin/sh
# What `make demo` runs once the program is built: the menu from this folder in a window
# when there is a display, else a walk through it on a virtual X server that leaves a
# screenshot of every step in BUILD/demo.   Usage: demo/run-demo.sh [BUILD]
set -e
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=$(cd "${1:-$top/build}" && pwd)
menu=$build/src/zentravol-menu
[ -x "$menu" ] || { echo "run-demo: $menu is not built; run make demo" >&2; exit 1; }

# A compositor's socket is WAYLAND_DISPLAY itself when that is a path, else in the runtime dir.
wayland_works() {
    [ -n "$WAYLAND_DISPLAY" ] || return 1
    case $WAYLAND_DISPLAY in
    /*) [ -S "$WAYLAND_DISPLAY" ] ;;
    *) [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY" ] ;;
    esac
}

display_works() {
    if wayland_works; then return 0; fi
    [ -n "$DISPLAY" ] && xdpyinfo >/dev/null 2>&1
}

if display_works; then
    echo "Running the menu from $here in a window."
    echo "UP/DOWN move, ENTER runs an item, ESC runs item 9; close the window to quit."
    cd "$here"
    exec "$menu"
fi

echo "No display here: walking through the demo on a virtual X server (Xvfb)."
PYTHONDONTWRITEBYTECODE=1 exec python3 "$top/e2e/demo_walk.py" --menu "$menu" --close "$build/e2e/zv-close" \
    --demo "$here" --out "$build/demo"
