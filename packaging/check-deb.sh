#!/bin/sh
# Build the Debian package from a build tree and check it: the files it holds and the
# control data (Depends computed from the binary) with dpkg-deb, what Debian asks of every
# package with lintian (an error or warning fails unless packaging/lintian-overrides
# explains it), that the manual page renders without warnings, and that the packaged
# program starts.   Usage: packaging/check-deb.sh [BUILD [OUTDIR]]
set -eu
build=$(cd "${1:-build}" && pwd)
out=${2:-$build/deb}
for tool in cpack dpkg-deb dpkg-shlibdeps lintian man systemd-analyze; do
    command -v "$tool" >/dev/null 2>&1 || { echo "check-deb: $tool is missing (Debian: cmake, dpkg-dev, lintian, man-db, systemd)"; exit 77; }
done
# systemd's exposure figure for the packaged service (0 the safest, 10 unsafe), in tenths: the
# unit may not get weaker than it is now (1.8: capset allowed for ip, see docs/bare-box.md).
UNIT_EXPOSURE_MAX=18
[ -x "$build/src/zentravol-menu" ] || { echo "check-deb: $build is not built"; exit 1; }
# What the build tree holds: its Debian architecture (set by a cross build's toolchain file),
# the emulator that runs its programs there, and whether it is a box build (no X11 or Wayland window).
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
         usr/share/doc/zentravol-menu/menus.md \
         usr/share/doc/zentravol-menu/copyright \
         usr/share/doc/zentravol-menu/changelog.gz \
         usr/share/doc/zentravol-menu/examples/zentravol-menu.service \
         usr/share/doc/zentravol-menu/examples/zentravol-menu-modules.service \
         usr/share/man/man1/zentravol-menu.1.gz; do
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
echo "$contents" | awk '{print $NF}' | grep -v -x -E '\./|\./usr/|\./usr/bin/|\./usr/bin/zentravol-menu|\./usr/share/|\./usr/share/(zentravol-menu|doc/zentravol-menu)/.*|\./usr/share/doc/|\./usr/share/man/(man1/(zentravol-menu\.1\.gz)?)?|\./usr/share/lintian/(overrides/(zentravol-menu)?)?' \
    | sed 's/^/unexpected in the package: /' | grep . && bad "files the package should not hold"

# Control data: name, version, architecture, and Depends as dpkg-shlibdeps computed them.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zentravol-menu ] || bad "Package is $(field Package)"
[ -n "$(field Version)" ] || bad "no Version"
[ "$(field Architecture)" = "$arch" ] || bad "Architecture is $(field Architecture), not $arch"
depends=$(field Depends)
echo "Depends: $depends"
if [ "$box" = ON ]; then
    libs="libc6 libfreetype libjpeg libpng libpixman libfontconfig libdrm2 libharfbuzz0b libfribidi0"
    for lib in libsdl2 libx11 libxcb libxkbcommon libwayland; do
        echo "$depends" | grep -q "$lib" && bad "a box build depends on $lib"
    done
else
    libs="libc6 libxcb1 libxcb-shm0 libxcb-xkb1 libxkbcommon0 libxkbcommon-x11-0 libfreetype libjpeg libpng libpixman libfontconfig libharfbuzz0b libfribidi0"
    for lib in libsdl2 libx11-6; do
        echo "$depends" | grep -q "$lib" && bad "the package depends on $lib"
    done
fi
for lib in $libs fonts-dejavu-core; do
    echo "$depends" | grep -q "$lib" || bad "Depends lacks $lib"
done
echo "$depends" | grep -q '(>= ' || bad "Depends has no versions: not computed by dpkg-shlibdeps?"
for rec in espeak-ng-data libespeak-ng1 libasound2; do
    field Recommends | grep -q "$rec" || bad "Recommends lacks $rec (the voice guide's)"
done
dpkg-deb -I "$deb" >/dev/null || bad "dpkg-deb -I cannot read the control data"

# The packaged program runs: without a display it says so and ends with status 1.
set +e
msg=$(cd "$root/usr/share/zentravol-menu/demo" && env -u DISPLAY -u WAYLAND_DISPLAY $run "$root/usr/bin/zentravol-menu" 2>/dev/null)
rc=$?
set -e
if [ "$rc" != 1 ] || [ "$msg" != "Can't open graphics" ]; then
    bad "the packaged program without a display: status $rc, output '$msg'"
fi

# The service's hardening, as systemd rates it without a running systemd.
unit="$root/usr/share/doc/zentravol-menu/examples/zentravol-menu.service"
exposure=$(systemd-analyze security --offline=yes "$unit" 2>/dev/null |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "service exposure level: ${exposure:-none} (at most $((UNIT_EXPOSURE_MAX / 10)).$((UNIT_EXPOSURE_MAX % 10)))"
[ -n "$exposure" ] || bad "systemd-analyze security could not rate the service"
# Back whatever ended the menu (a script's stray signal, a crash), within the start limit.
# The login prompt back on tty1 after a stop or at the start limit; no login session, which
# logind would run outside the unit's control group (its device policy and journal).
for line in Restart=always StartLimitBurst= StartLimitIntervalSec= OnFailure=getty@tty1.service \
        ExecStopPost=; do
    grep -q "^$line" "$unit" || bad "the service lacks $line"
done
grep -q '^PAMName=' "$unit" && bad "the service opens a login session (PAMName=)"
systemd-analyze security --offline=yes --threshold="$UNIT_EXPOSURE_MAX" "$unit" >/dev/null 2>&1 ||
    bad "the service's exposure level $exposure is above $((UNIT_EXPOSURE_MAX / 10)).$((UNIT_EXPOSURE_MAX % 10))"

# The copyright file is machine-readable (the format lintian reads only in source packages):
# the format's URI, a Files: * paragraph, and a paragraph with the text of every licence named.
awk -v RS= -v FS='\n' '
    NR == 1 && $1 != "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" { bad = bad " format" }
    $1 ~ /^Files: / {
        if ($1 == "Files: *") all = 1
        c = 0; for (i = 2; i <= NF; i++) { if ($i ~ /^Copyright: ./) c = 1; if ($i ~ /^License: ./) named[substr($i, 10)] = 1 }
        if (!c) bad = bad " copyright-line"
    }
    $1 ~ /^License: ./ && NF > 1 { text[substr($1, 10)] = 1 }
    END {
        if (!all) bad = bad " files-star"
        for (l in named) if (!(l in text)) bad = bad " licence-text:" l
        if (bad != "") { print "copyright:" bad; exit 1 }
    }' "$root/usr/share/doc/zentravol-menu/copyright" || bad "the copyright file is not in the machine-readable format"

# The changelog's latest entry and the manual page carry the package's version.
version=$(field Version)
top=$(gzip -dc "$root/usr/share/doc/zentravol-menu/changelog.gz" | head -n 1)
case $top in "zentravol-menu ($version) "*) ;; *) bad "the changelog's latest entry is not $version: $top" ;; esac
gzip -dc "$root/usr/share/man/man1/zentravol-menu.1.gz" | grep -q "^\.TH .*\"zentravol-menu $version\"" \
    || bad "the manual page's header does not name version $version"

# The manual page renders without a warning, as lintian renders it.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
    man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/zentravol-menu.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || bad "the manual page renders with warnings:
$warnings"

# lintian: every error and warning fails the check; an accepted one is overridden, with its
# reason, in the package's override file (shown here as O:, which lintian's own status
# counts as a failure: hence the E: and W: lines are looked at instead). Of the notes (I:),
# those of a binary built without Debian's hardening flags or, on a 32-bit architecture,
# without large-file support fail too.
set +e
lintian --display-level ">=info" --show-overrides "$deb" >"$out/lintian.log" 2>"$out/lintian.err"
rc=$?
set -e
sed 's/^/lintian: /' "$out/lintian.log"
grep -v 'running with root privileges' "$out/lintian.err" | sed 's/^/lintian: /'
[ "$rc" = 0 ] || [ "$rc" = 2 ] || bad "lintian failed to run (status $rc)"
grep -q -E '^[EW]: ' "$out/lintian.log" && bad "lintian found errors or warnings"
grep -q -E '^I: [^ ]+ (hardening-|binary-file-built-without-LFS-support)' "$out/lintian.log" &&
    bad "lintian: the program lacks Debian's hardening or large-file flags"

if [ "$fail" = 0 ]; then echo "package checks passed"; fi
exit "$fail"
