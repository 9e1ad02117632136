#!/usr/bin/env bash
# Three stand-in backend instances behind HAProxy on one PostgreSQL store, one
# killed under load: nothing lost beyond its in-flight requests, every account
# billed exactly (loopback only; PostgreSQL is started by the test in a
# temporary folder as an unprivileged user; skipped with 77 without
# PostgreSQL or HAProxy).
# usage: backend_scale_out.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 psql; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d /tmp/vk3b-scale.XXXXXX)
trap 'rm -rf "$work"' EXIT
PYTHONPATH=$src/tools/backend/tests python3 "$src/tools/backend/tests/scale_out_test.py" "$bin" "$work"
