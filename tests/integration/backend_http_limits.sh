#!/usr/bin/env bash
# The stand-in backend's HTTP layer against slow, greedy and hostile clients
# (loopback only). As root it runs in a network namespace of its own, where
# the kernel's listen-queue counters are the test's alone.
# usage: backend_http_limits.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 ss; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d -t vk3b-http.XXXXXX)
trap 'rm -rf "$work"' EXIT
run=(env PYTHONPATH="$src/tools/backend/tests" python3 "$src/tools/backend/tests/http_limits_test.py" "$bin" "$work")
if [[ $(id -u) == 0 ]] && unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${run[@]}" 1
else
  "${run[@]}" 0
fi
