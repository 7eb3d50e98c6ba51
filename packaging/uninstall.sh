#!/bin/sh
# Remove what `make install` put under DESTDIR/PREFIX: the files that the build tree's
# install rules give (listed by installing into a scratch directory first), then the
# directories of our own that are left empty. Directories shared with other programs
# (bin, share/man/man1) stay. The build tree's install_manifest.txt is not used: every
# install, the package's included, rewrites it.
#   Usage: packaging/uninstall.sh BUILD PREFIX [DESTDIR]
set -eu
[ $# -ge 2 ] || { echo "usage: $0 BUILD PREFIX [DESTDIR]" >&2; exit 2; }
build=$1
prefix=${2%/}
dest=${3:-}
[ -f "$build/cmake_install.cmake" ] || { echo "uninstall: $build is not a configured build tree" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/zv-uninstall.XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix "$prefix" >/dev/null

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
