#!/usr/bin/env bash
# Sets up a fresh machine, builds both programs with warnings as errors and runs
# every test: the Windows build's tests under Wine, then the Linux build's CTest
# suite. Fails on any failed test and on anything the run started that is still
# running or left behind (processes, namespaces, temporary files; they are
# printed, then removed). The last line sums up both builds, with the reason for
# each skipped test.
# Environment: BUILD_TYPE (default Release), JOBS, TEST_JOBS (Linux tests at once, 2).
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/usage.bash"
args_check "[BUILD_TYPE=Release] [TEST_JOBS=2] scripts/test.sh   (as root or with sudo)" 0 0 "$@"
cd "$root"

"$root/scripts/install-deps.sh" || exit 1
BUILD_TYPE="${BUILD_TYPE:-Release}" VELKAR_WERROR=ON "$root/scripts/build.sh" || exit 1

. "$root/scripts/run-leftovers.bash"
. "$root/scripts/test-summary.bash"
leftovers_begin || exit 1
trap 'velkar_wine_cleanup 2>/dev/null; leftovers_end' EXIT
# The Wine server and Xvfb that every Windows test shares.
. "$root/scripts/wine-env.sh"

start=$(date +%s)
status=0
echo "== Windows build under Wine =="
ctest --test-dir "$root/build/windows" --output-on-failure \
  --output-junit "$VELKAR_RUN_DIR/windows.xml" || status=1
echo "== Linux build =="
ctest --test-dir "$root/build/linux" --output-on-failure -j "${TEST_JOBS:-2}" \
  --output-junit "$VELKAR_RUN_DIR/linux.xml" || status=1
velkar_wine_cleanup
leftovers_check || status=1
test_summary "$status" "$LEFTOVERS_SUMMARY" $(($(date +%s) - start)) \
  "Windows=$VELKAR_RUN_DIR/windows.xml" "Linux=$VELKAR_RUN_DIR/linux.xml"
exit $status
