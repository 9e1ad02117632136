#!/usr/bin/env bash
# Sets up a fresh machine, builds both programs and runs every test: the Linux
# build's CTest suite, then the Windows build's tests under Wine.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh" || exit 1
BUILD_TYPE="${BUILD_TYPE:-Release}" "$root/scripts/build.sh" || exit 1

. "$root/scripts/wine-env.sh"
trap velkar_wine_cleanup EXIT

status=0
echo "== Windows build under Wine =="
ctest --test-dir "$root/build/windows" --output-on-failure || status=1
echo "== Linux build =="
ctest --test-dir "$root/build/linux" --output-on-failure -j "${TEST_JOBS:-2}" || status=1
exit $status
