#!/usr/bin/env bash
# API-level tests of the stand-in backend over HTTP and HTTPS (loopback only).
# usage: backend_api.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 src=$2
bin=$build/velkar-backend
[[ -x $bin ]] || { echo "velkar-backend not built"; exit 77; }
for tool in python3 sqlite3 openssl; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
work=$(mktemp -d -t vk3b-api.XXXXXX)
trap 'rm -rf "$work"' EXIT
PYTHONPATH=$src/tools/backend/tests python3 "$src/tools/backend/tests/api_test.py" "$bin" "$work"
