#!/usr/bin/env bash
# The stand-in backend on a full file system: a small tmpfs in a mount
# namespace of the test's own, filled and emptied again (loopback only; root).
# usage: backend_store_full.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 sqlite3; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
[[ $(id -u) == 0 ]] && unshare -m true 2>/dev/null || { echo "needs root and mount namespaces"; exit 77; }
work=$(mktemp -d /tmp/vk3b-full.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/store"
unshare -m bash -c 'mount --make-rprivate / && mount -t tmpfs -o size=2m,mode=700 none "$1" &&
  PYTHONPATH="$2" exec python3 "$2/store_full_test.py" "$3" "$4" "$1"' \
  _ "$work/store" "$src/tools/backend/tests" "$bin" "$work"
