#!/bin/sh
# Build the Debian package from a build tree and check it with dpkg-deb: the files it
# holds, the control data (Depends computed from the binary), and that the packaged
# program starts.   Usage: packaging/check-deb.sh [BUILD [OUTDIR]]
set -eu
build=$(cd "${1:-build}" && pwd)
out=${2:-$build/deb}
for tool in cpack dpkg-deb dpkg-shlibdeps; do
    command -v "$tool" >/dev/null 2>&1 || { echo "check-deb: $tool is missing (Debian: cmake, dpkg-dev)"; exit 77; }
done
[ -x "$build/src/zentravol-menu" ] || { echo "check-deb: $build is not built"; exit 1; }
# What the build tree holds: its Debian architecture (set by a cross build's toolchain file),
# the emulator that runs its programs there, and whether it is a box build (no SDL2, no Xlib).
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
arch=$(cached ZV_DEB_ARCH)
arch=${arch:-$(dpkg --print-architecture)}
run=$(cached CMAKE_CROSSCOMPILING_EMULATOR)
box=$(cached ZV_BOX)

rm -rf "$out"
mkdir -p "$out"
# dpkg-shlibdeps looks for the libraries and their packages of DEB_HOST_ARCH.
(cd "$build" && DEB_HOST_ARCH=$arch cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/zentravol-menu_*.deb)
echo "package: $deb"

fail=0
bad() { echo "FAIL: $*"; fail=1; }

# Contents: the program, the demo folder with an executable script, nothing else outside /usr.
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/zentravol-menu \
         usr/share/zentravol-menu/demo/menuname.txt \
         usr/share/zentravol-menu/demo/menuresim.txt \
         usr/share/zentravol-menu/demo/mesaj.txt \
         usr/share/zentravol-menu/demo/picture.jpg \
         usr/share/zentravol-menu/demo/webcam/frame1.jpg \
         usr/share/zentravol-menu/demo/Zentravol.sh \
         usr/share/doc/zentravol-menu/menus.md; do
    echo "$contents" | grep -q " \./$f\$" || bad "missing /$f"
done
echo "$contents" | grep -q '^-rwxr-xr-x .* \./usr/bin/zentravol-menu$' || bad "the program is not executable"
echo "$contents" | grep -q '^-rwxr-xr-x .* \./usr/share/zentravol-menu/demo/Zentravol.sh$' || bad "the demo script is not executable"
# The program is built for the package's architecture.
case $arch in
amd64) machine=x86-64 ;;
arm64) machine='ARM aarch64' ;;
armhf) machine='ARM, EABI5.*ld-linux-armhf' ;;   # armel's loader is ld-linux.so.3
*) machine=. ;;
esac
root="$out/root"
dpkg-deb -x "$deb" "$root"
file -b "$root/usr/bin/zentravol-menu" | grep -q "$machine" ||
    bad "the program is not built for $arch: $(file -b "$root/usr/bin/zentravol-menu")"
echo "$contents" | grep -q 'run-demo.sh' && bad "the source tree's demo runner is packaged"
# only the program, its sample menu and its documents: no test program, no library
echo "$contents" | awk '{print $NF}' | grep -v -x -E '\./|\./usr/|\./usr/bin/|\./usr/bin/zentravol-menu|\./usr/share/|\./usr/share/(zentravol-menu|doc/zentravol-menu)/.*|\./usr/share/doc/' \
    | sed 's/^/unexpected in the package: /' | grep . && bad "files the package should not hold"

# Control data: name, version, architecture, and Depends as dpkg-shlibdeps computed them.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zentravol-menu ] || bad "Package is $(field Package)"
[ -n "$(field Version)" ] || bad "no Version"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture is $(field Architecture), not $arch"
depends=$(field Depends)
echo "Depends: $depends"
if [ "$box" = ON ]; then
    libs="libc6 libfreetype libjpeg libpng libpixman libfontconfig libdrm2"
    for lib in libsdl2 libx11; do
        echo "$depends" | grep -q "$lib" && bad "a box build depends on $lib"
    done
else
    libs="libc6 libsdl2 libfreetype libjpeg libpng libpixman libfontconfig libx11"
fi
for lib in $libs; do
    echo "$depends" | grep -q "$lib" || bad "Depends lacks $lib"
done
echo "$depends" | grep -q '(>= ' || bad "Depends has no versions: not computed by dpkg-shlibdeps?"
dpkg-deb -I "$deb" >/dev/null || bad "dpkg-deb -I cannot read the control data"

# The packaged program runs: without a display it says so and ends with status 1.
set +e
msg=$(cd "$root/usr/share/zentravol-menu/demo" && env -u DISPLAY -u WAYLAND_DISPLAY $run "$root/usr/bin/zentravol-menu" 2>/dev/null)
rc=$?
set -e
if [ "$rc" != 1 ] || [ "$msg" != "Can't open graphics" ]; then
    bad "the packaged program without a display: status $rc, output '$msg'"
fi

if [ "$fail" = 0 ]; then echo "package checks passed"; fi
exit "$fail"
