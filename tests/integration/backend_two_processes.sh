#!/usr/bin/env bash
# Two stand-in backend processes on one store: every billing step happens once
# (loopback only).
# usage: backend_two_processes.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 sqlite3; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d /tmp/vk3b-two.XXXXXX)
trap 'rm -rf "$work"' EXIT
PYTHONPATH=$src/tools/backend/tests python3 "$src/tools/backend/tests/two_process_test.py" "$bin" "$work"
