#!/bin/sh
# Remove what `make install` put under DESTDIR/PREFIX: the files that the build tree's
# install rules give (listed by installing into a scratch directory first), then the
# directories of our own that are left empty. Directories shared with other programs
# (bin, share/man/man1) stay. The build tree's install_manifest.txt is not used: every
# install, the package's included, rewrites it. Without a built tree (a fresh clone, after
# make clean) it removes the places that make install fills: the program, the manual
# page, the lintian overrides, and the folders share/zentravol-menu and
# share/doc/zentravol-menu with all in them.
#   Usage: packaging/uninstall.sh BUILD PREFIX [DESTDIR]
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD PREFIX [DESTDIR]" >&2; exit 2; }
build=$1
prefix=${2%/}
dest=${3:-}

stage=$(mktemp -d "${TMPDIR:-/tmp}/zv-uninstall.XXXXXX")
trap 'rm -rf "$stage"' EXIT
if ! { [ -f "$build/cmake_install.cmake" ] &&
       DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null 2>&1; }; then
    echo "uninstall: no built tree in $build: removing the places make install fills"
    rm -rf "$stage" && mkdir -p "$stage$prefix"
    for rel in bin/zentravol-menu share/man/man1/zentravol-menu.1.gz \
               share/lintian/overrides/zentravol-menu; do
        if [ -e "$dest$prefix/$rel" ] || [ -L "$dest$prefix/$rel" ]; then
            mkdir -p "$(dirname "$stage$prefix/$rel")" && : >"$stage$prefix/$rel"
        fi
    done
    for rel in share/zentravol-menu share/doc/zentravol-menu; do
        [ -d "$dest$prefix/$rel" ] || continue
        (cd "$dest$prefix" && find "$rel" -depth) | while IFS= read -r sub; do
            if [ -d "$dest$prefix/$sub" ] && [ ! -L "$dest$prefix/$sub" ]; then
                mkdir -p "$stage$prefix/$sub"
            else
                mkdir -p "$(dirname "$stage$prefix/$sub")" && : >"$stage$prefix/$sub"
            fi
        done
    done
fi

# Files and links, then our directories (a path with a zentravol-menu part) deepest first.
(cd "$stage$prefix" && find . ! -type d) | while IFS= read -r rel; do
    path=$dest$prefix/${rel#./}
    if [ -e "$path" ] || [ -L "$path" ]; then
        rm -f "$path"
        echo "removed $path"
    fi
done
(cd "$stage$prefix" && find . -depth -type d -path '*/zentravol-menu*') | while IFS= read -r rel; do
    path=$dest$prefix/${rel#./}
    if [ -d "$path" ] && rmdir "$path" 2>/dev/null; then echo "removed $path/"; fi
done
