#!/bin/sh
# Run a test program with /tmp and /PLUGINS on private tmpfs mounts, so that the menu's
# fixed paths (/tmp/zentravol.tmp, the snapshot picture under /PLUGINS) touch nothing that
# other programs on the machine share, and nothing is left behind. The tests run only when
# ZV_ISOLATED is set; without root there is no /PLUGINS to mount on, so the snapshot tests
# skip themselves and the /tmp tests still run in a user namespace.
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;   # listing touches nothing
esac

inside='mount -t tmpfs zv-tmp /tmp || exit 1
if [ -d /PLUGINS ] && [ "$(id -u)" = 0 ] && [ -z "$ZV_USERNS" ]; then
  mount -t tmpfs zv-plugins /PLUGINS && mkdir -p /PLUGINS/WebCamHttp/WebCam || exit 1
fi
ZV_ISOLATED=1 exec "$@"'

if [ "$(id -u)" = 0 ]; then
  made=
  if [ ! -e /PLUGINS ]; then mkdir /PLUGINS && made=1; fi
  unshare --mount --propagation private sh -c "$inside" isolate "$@"
  rc=$?
  if [ -n "$made" ]; then rmdir /PLUGINS; fi
  exit $rc
fi
if unshare --map-root-user --mount true 2>/dev/null; then
  ZV_USERNS=1 exec unshare --map-root-user --mount --propagation private sh -c "$inside" isolate "$@"
fi
echo "isolate.sh: no private mounts here; the fixed-path tests will skip" >&2
exec "$@"
