#!/usr/bin/env bash
# "admin migrate" from a SQLite store to PostgreSQL, the service on the copy,
# and a restart of the database server under it (loopback only; PostgreSQL is
# started by the test in a temporary folder as an unprivileged user; skipped
# with 77 without it).
# usage: backend_migrate.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 psql; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d /tmp/vk3b-migrate.XXXXXX)
trap 'rm -rf "$work"' EXIT
PYTHONPATH=$src/tools/backend/tests python3 "$src/tools/backend/tests/migrate_test.py" "$bin" "$work"
