#!/bin/sh
# Run a test program with /tmp and /PLUGINS on private tmpfs mounts, so that the menu's
# fixed paths (/tmp/zentravol.tmp, the snapshot picture under /PLUGINS) touch nothing that
# other programs on the machine share, and nothing is left behind. The tests run only when
# ZV_ISOLATED is set. Without root they run in a user namespace; there /PLUGINS cannot be
# created when it is absent, and then the snapshot tests skip themselves.
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;   # listing touches nothing
esac

# ZV_SNAPSHOT_PRIVATE tells the tests that /PLUGINS is a private mount they may write.
inside='mount -t tmpfs zv-tmp /tmp || exit 1
if [ -d /PLUGINS ]; then
  mount -t tmpfs zv-plugins /PLUGINS && mkdir -p /PLUGINS/WebCamHttp/WebCam || exit 1
  export ZV_SNAPSHOT_PRIVATE=1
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
  exec unshare --map-root-user --mount --propagation private sh -c "$inside" isolate "$@"
fi
echo "isolate.sh: no private mounts here; the fixed-path tests will skip" >&2
exec "$@"
