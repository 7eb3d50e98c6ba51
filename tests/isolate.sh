#!/bin/bash
# Run a test program in a root of its own: the machine's root bound in, but /tmp and /PLUGINS
# fresh tmpfs mounts, so that the menu's fixed paths (/tmp/zentravol.tmp, the snapshot picture
# under /PLUGINS) touch nothing that other programs or other test runs share. Nothing is
# created on the machine's own file systems, and a tree of ours under the machine's /tmp (a
# clone, a build) is bound back in. The tests run only when ZV_ISOLATED is set; without mount
# namespaces they skip themselves.
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;   # listing touches nothing
esac

if [ -z "${ZV_ISOLATE_INNER:-}" ]; then
  if [ "$(id -u)" = 0 ]; then
    ns=(unshare --mount --propagation private)
  elif unshare --map-root-user --mount true 2>/dev/null; then
    ns=(unshare --map-root-user --mount --propagation private)
  else
    echo "isolate.sh: no private mounts here; the fixed-path tests will skip" >&2
    exec "$@"
  fi
  ZV_ISOLATE_INNER=1 exec "${ns[@]}" "$0" "$@"
fi
unset ZV_ISOLATE_INNER
set -e
cwd=$(pwd)
here=$(cd "$(dirname "$0")" && pwd)

exec 9</tmp   # the machine's /tmp, still reachable once it is covered
mount -t tmpfs -o mode=1777 zv-tmp /tmp
root=/tmp/.zv-root
mkdir "$root"
mount -t tmpfs -o mode=755 zv-root "$root"
for src in /*; do
  name=${src#/}
  case $name in tmp | PLUGINS) continue ;; esac
  if [ -L "$src" ]; then
    ln -s "$(readlink "$src")" "$root/$name"
  elif [ -d "$src" ]; then
    mkdir "$root/$name"
    mount --rbind "$src" "$root/$name"
  else
    touch "$root/$name"
    mount --bind "$src" "$root/$name"
  fi
done
mkdir "$root/tmp" "$root/PLUGINS"
mount -t tmpfs -o mode=1777 zv-tmp "$root/tmp"
mount -t tmpfs -o mode=755 zv-plugins "$root/PLUGINS"
mkdir -p "$root/PLUGINS/WebCamHttp/WebCam"
for path in "$cwd" "$here" "$1"; do
  case $path in
  /tmp/?*)
    top=${path#/tmp/}
    top=${top%%/*}
    if [ ! -e "$root/tmp/$top" ]; then
      if [ -d "/proc/$$/fd/9/$top" ]; then mkdir "$root/tmp/$top"; else touch "$root/tmp/$top"; fi
      mount --bind "/proc/$$/fd/9/$top" "$root/tmp/$top"
    fi
    ;;
  esac
done
exec 9<&-
# ZV_SNAPSHOT_PRIVATE tells the tests that /PLUGINS is a private mount they may write.
exec chroot "$root" /bin/sh -c 'cd "$1" && shift && ZV_ISOLATED=1 ZV_SNAPSHOT_PRIVATE=1 exec "$@"' \
  isolate "$cwd" "$@"
