#!/usr/bin/env bash
# Configures and builds the Linux and the Windows programs:
#   build/linux/velkar-client and build/windows/velkar-client.exe
# BUILD_TYPE (default Release) and JOBS may be set in the environment.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
type="${BUILD_TYPE:-Release}"
jobs="${JOBS:-$(nproc)}"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

cmake -S "$root" -B "$root/build/linux" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type"
cmake --build "$root/build/linux" -j "$jobs"

if [ "${SKIP_WINDOWS:-0}" != 1 ]; then
  cmake -S "$root" -B "$root/build/windows" "${generator[@]}" -DCMAKE_BUILD_TYPE="$type" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake"
  cmake --build "$root/build/windows" -j "$jobs"
fi
