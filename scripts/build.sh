#!/usr/bin/env bash
# Configures and builds the Linux and the Windows programs:
#   build/linux/velkar-client and build/windows/velkar-client.exe
# Environment: BUILD_TYPE (default Release), JOBS, SKIP_WINDOWS=1, and
# VELKAR_WERROR=ON|OFF (warnings as errors; unset keeps the build tree's choice).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/usage.bash"
args_check "[BUILD_TYPE=Release] [JOBS=N] [SKIP_WINDOWS=1] [VELKAR_WERROR=ON|OFF] scripts/build.sh" 0 0 "$@"
type="${BUILD_TYPE:-Release}"
jobs="${JOBS:-$(nproc)}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
options=(-DCMAKE_BUILD_TYPE="$type")
if [ -n "${VELKAR_WERROR:-}" ]; then options+=(-DVELKAR_WERROR="$VELKAR_WERROR"); fi

cmake -S "$root" -B "$root/build/linux" "${generator[@]}" "${options[@]}"
cmake --build "$root/build/linux" -j "$jobs"

if [ "${SKIP_WINDOWS:-0}" != 1 ]; then
  cmake -S "$root" -B "$root/build/windows" "${generator[@]}" "${options[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
  cmake --build "$root/build/windows" -j "$jobs"
fi
