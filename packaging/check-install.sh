#!/bin/sh
# `make install` and `make uninstall` into a scratch DESTDIR, with the default PREFIX and
# with another one: the program, the demo and the manual page land under PREFIX and
# nothing outside it, and uninstall takes away all of that and nothing else. (PACKAGES=:
# the Debian packages are the test run's business, not this check's.)
#   Usage: packaging/check-install.sh SOURCE BUILD OUTDIR   (ZV_EMULATOR: runs a cross build's program)
set -eu
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
mkdir -p "$3"
out=$(cd "$3" && pwd)
command -v make >/dev/null 2>&1 || { echo "check-install: make is missing"; exit 77; }
[ -x "$build/src/zentravol-menu" ] || { echo "check-install: $build is not built"; exit 1; }

fail=0
bad() { echo "FAIL: $*"; fail=1; }

# check PREFIX-or-empty [UNINSTALL-BUILD]: install, look, uninstall (from the build tree, or
# as from a fresh clone with no build tree), look again
check() {
    prefix=${1:-/usr/local}
    unbuild=${2:-$build}
    dest=$out/root
    rm -rf "$dest"
    # what another program already put in the shared directories must survive
    mkdir -p "$dest$prefix/bin" "$dest$prefix/share/man/man1"
    echo other >"$dest$prefix/bin/other-program"
    echo other >"$dest$prefix/share/man/man1/other-program.1.gz"

    echo "== make install DESTDIR=$dest ${1:+PREFIX=$1}"
    make -s -C "$src" install PACKAGES= BUILD="$build" DESTDIR="$dest" ${1:+PREFIX="$1"} >"$out/install.log" 2>&1 \
        || { cat "$out/install.log"; bad "make install failed"; return; }
    p=$dest$prefix
    [ -x "$p/bin/zentravol-menu" ] || bad "no program $prefix/bin/zentravol-menu"
    for f in menuname.txt menuresim.txt mesaj.txt picture.jpg webcam/frame1.jpg; do
        [ -f "$p/share/zentravol-menu/demo/$f" ] || bad "no $prefix/share/zentravol-menu/demo/$f"
    done
    [ -x "$p/share/zentravol-menu/demo/Zentravol.sh" ] || bad "the demo script is missing or not executable"
    [ -e "$p/share/zentravol-menu/demo/run-demo.sh" ] && bad "the source tree's demo runner is installed"
    for f in copyright changelog.gz menus.md examples/zentravol-menu.service examples/zentravol-menu-modules.service; do
        [ -f "$p/share/doc/zentravol-menu/$f" ] || bad "no $prefix/share/doc/zentravol-menu/$f"
    done
    # every link of the installed documents leads to a file beside them
    for doc in "$p"/share/doc/zentravol-menu/*.md; do
        for link in $(grep -o '](\([^)]*\))' "$doc" | sed 's/^](//; s/)$//' | grep -v '://'); do
            [ -f "$p/share/doc/zentravol-menu/$link" ] || bad "$(basename "$doc") links to $link, not installed"
        done
    done
    man=$p/share/man/man1/zentravol-menu.1.gz
    if [ -f "$man" ]; then
        MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q 'zentravol-menu - remote-control launcher menu' \
            || bad "the installed manual page does not render its NAME line"
    else
        bad "no manual page $prefix/share/man/man1/zentravol-menu.1.gz"
    fi
    outside=$(cd "$dest" && find . ! -type d ! -path ".$prefix/*")
    [ -z "$outside" ] || bad "installed outside $prefix: $outside"
    # the installed program is the real one: without a display it says so
    set +e
    # shellcheck disable=SC2086   # ZV_EMULATOR: a cross build's emulator and its arguments
    msg=$(env -u DISPLAY -u WAYLAND_DISPLAY NX_BACKEND=drm ${ZV_EMULATOR:-} "$p/bin/zentravol-menu" 2>/dev/null)
    rc=$?
    set -e
    if [ "$rc" != 1 ] || [ "$msg" != "Can't open graphics" ]; then
        bad "the installed program: status $rc, output '$msg'"
    fi

    echo "== make uninstall DESTDIR=$dest ${1:+PREFIX=$1} BUILD=$unbuild"
    make -s -C "$src" uninstall PACKAGES= BUILD="$unbuild" DESTDIR="$dest" ${1:+PREFIX="$1"} >"$out/uninstall.log" 2>&1 \
        || { cat "$out/uninstall.log"; bad "make uninstall failed"; return; }
    left=$(cd "$dest" && find . ! -type d | sort)
    want=$(printf '%s\n' ".$prefix/bin/other-program" ".$prefix/share/man/man1/other-program.1.gz" | sort)
    [ "$left" = "$want" ] || bad "after uninstall the files are
$left"
    ours=$(cd "$dest" && find . -name '*zentravol*')
    [ -z "$ours" ] || bad "after uninstall these are left: $ours"
}

check ""
check /opt/zv
check "" "$out/no-build-tree"
rm -rf "$out/root"
if [ "$fail" = 0 ]; then echo "install checks passed"; fi
exit "$fail"
