#!/bin/sh
# The demo script run by an ordinary user (nobody) while /tmp/zentravol.tmp belongs to root,
# in the sticky /tmp of a private mount namespace (run through tests/isolate.sh):
#   root's file, 0644:  it cannot change, so it stays as it was; standard error and the
#                       message panel say why the list is an old one (the panel note once)
#   root's or another user's file, 0666: never written into; as for 0644
#   root's symlink:     never written through
#   no file:            replaced as usual, without a note; mesaj.txt as shipped
#   Usage: tests/isolate.sh robust/results_owner.sh DEMO
set -u
demo=$1
RESULTS=/tmp/zentravol.tmp
[ -n "${ZV_ISOLATED:-}" ] || { echo "skipped: no private mounts for /tmp"; exit 77; }
nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
if [ "$(id -u)" != 0 ] || ! nobody true 2>/dev/null; then
    echo "skipped: cannot run as nobody here"
    exit 77
fi

fail=0
bad() { echo "FAIL: $*"; fail=1; }

menu=$(mktemp -d /tmp/zv-menu.XXXXXX)
cp -r "$demo"/. "$menu"
rm -f "$menu/run-demo.sh"
chown -R 65534:65534 "$menu"
shipped=$(cat "$demo/mesaj.txt")

# run ITEM: the script as nobody from the menu directory; its standard error in $err
run() {
    err=$(cd "$menu" && nobody ./Zentravol.sh "$1" 2>&1 >/dev/null)
    rc=$?
    [ "$rc" = 0 ] || bad "$1 as nobody ended with status $rc"
}
results() { cat "$RESULTS" 2>/dev/null; }
notes() { grep -c '^OLD LIST:' "$menu/mesaj.txt"; }

echo "== root's results file, 0644"
printf 'STALE row of root\n' >"$RESULTS"
chmod 644 "$RESULTS"
run menu8
[ "$(results)" = "STALE row of root" ] || bad "root's file changed: $(results)"
[ "$(stat -c %U "$RESULTS")" = root ] || bad "root's file was replaced"
case $err in
*"$RESULTS belongs to root and cannot be replaced by nobody"*) ;;
*) bad "standard error does not say why: '$err'" ;;
esac
[ "$(notes)" = 1 ] || bad "the message panel does not say why the list is old"
head -n 5 "$menu/mesaj.txt"
run menu1
[ "$(notes)" = 1 ] || bad "a second run put the panel note in $(notes) times"
grep -v '^#' "$menu/mesaj.txt" | head -n 3 | awk 'length > 50 { exit 1 }' || bad "a panel note line is longer than the panel"

# Writable for all, root's or another user's: never written into (its owner would read our
# list, and could rewrite it before the menu reads it); the blocked case, as for 0644.
for owner in root 12345; do
    echo "== $owner's results file, 0666"
    printf 'STALE row of %s\n' "$owner" >"$RESULTS"
    chown "$owner" "$RESULTS"
    chmod 666 "$RESULTS"
    sed -i '/^# Zentravol.sh: why/,/^# Zentravol.sh: end/d' "$menu/mesaj.txt"
    run menu8
    [ "$(results)" = "STALE row of $owner" ] || bad "$owner's 0666 file was written into: $(results)"
    [ "$(stat -c %u "$RESULTS")" = "$(id -u "$owner" 2>/dev/null || echo "$owner")" ] ||
        bad "$owner's file was replaced"
    case $err in
    *"$RESULTS belongs to "*" and cannot be replaced by nobody"*) ;;
    *) bad "standard error does not say why: '$err'" ;;
    esac
    [ "$(notes)" = 1 ] || bad "the message panel does not say why the list is old"
done

echo "== root's symlink"
rm -f "$RESULTS"
printf 'victim\n' >/tmp/zv-victim
chmod 666 /tmp/zv-victim
ln -s /tmp/zv-victim "$RESULTS"
run menu8
[ "$(cat /tmp/zv-victim)" = victim ] || bad "written through root's symlink"
rm -f "$RESULTS" /tmp/zv-victim

echo "== no results file"
run menu8
[ "$(notes)" = 0 ] || bad "the panel note stays once the list is new"
[ "$(stat -c %U "$RESULTS")" = nobody ] || bad "the script's own file was not put in place"
results | grep -q '^NOTE' && bad "a note where the file was replaced"
[ "$(cat "$menu/mesaj.txt")" = "$shipped" ] || bad "mesaj.txt differs from the shipped one"

left=$(find /tmp -maxdepth 1 -name 'zentravol*' ! -name zentravol.tmp)
[ -z "$left" ] || bad "temporary files left: $left"
rm -rf "$menu" "$RESULTS"
if [ "$fail" = 0 ]; then echo "passed"; fi
exit "$fail"
