#!/usr/bin/env bash
# Two stand-in backend processes on one PostgreSQL store: every billing step
# happens once (loopback only; the server is started by the test in a
# temporary folder as an unprivileged user, and skipped with 77 when
# PostgreSQL is not installed).
# usage: backend_two_processes_pg.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 psql; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d /tmp/vk3b-two-pg.XXXXXX)
trap 'rm -rf "$work"' EXIT
PYTHONPATH=$src/tools/backend/tests python3 "$src/tools/backend/tests/two_process_test.py" "$bin" "$work" postgresql
