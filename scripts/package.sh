#!/usr/bin/env bash
# Builds every package a user installs into build/dist/:
#   velkar-client-VERSION-win64.zip      Windows, portable
#   velkar-client-VERSION-setup.exe      Windows, installer
#   velkar-client_VERSION_ARCH.deb       Debian: the program
#   velkar-backend_VERSION_ARCH.deb      Debian: the backend service
# and prints each with its size and SHA-256 (also written to build/dist/SHA256SUMS).
#
# Environment: WINTUN_DLL, the x86-64 wintun.dll to bundle (optional: without it the
# Windows packages say where it belongs); JOBS (default: all cores); SKIP_WINDOWS=1.
# The .debs come from a build tree of their own, build/package-linux, compiled with
# Debian's hardening flags and without tests; the Windows program from build/windows.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/usage.bash"
args_check "[WINTUN_DLL=FILE] [JOBS=N] [SKIP_WINDOWS=1] scripts/package.sh" 0 0 "$@"
jobs="${JOBS:-$(nproc)}"
dist="$root/build/dist"
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

version=$(sed -n 's/^project(velkar_client VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
rm -f "$dist"/velkar-client-*-win64.zip "$dist"/velkar-client-*-setup.exe "$dist"/velkar-*_*.deb "$dist/SHA256SUMS"
mkdir -p "$dist"

echo "== Debian packages"
# Fortified functions, full RELRO and immediate binding, as Debian builds its own.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
linux="$root/build/package-linux"
# cpack would otherwise build every target of the tree (the benchmarks too)
# before it installs; the two programs are built just before.
CFLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S "$root" -B "$linux" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVELKAR_BUILD_TESTS=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$linux" -j "$jobs" --target velkar-client velkar-backend velkar_package_docs
cpack --config "$linux/CPackConfig.cmake" -B "$linux/cpack" >/dev/null
mv "$linux"/cpack/velkar-client_"$version"_"$arch".deb "$linux"/cpack/velkar-backend_"$version"_"$arch".deb "$dist/"
if command -v lintian >/dev/null; then
  # lintian leaves its ELF caches (mldbm-elf-*) in TMPDIR: a folder removed after it.
  lint_tmp=$(mktemp -d)
  TMPDIR=$lint_tmp lintian --fail-on error "$dist"/velkar-*_"$version"_"$arch".deb || { rm -rf "$lint_tmp"; exit 1; }
  rm -rf "$lint_tmp"
fi

if [ "${SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows packages"
  windows="$root/build/windows"
  [ -f "$windows/CMakeCache.txt" ] ||
    cmake -S "$root" -B "$windows" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
  cmake --build "$windows" -j "$jobs" --target velkar-client
  "$root/scripts/package-windows.sh" "$windows/velkar-client.exe" "$dist"
fi

echo "== build/dist"
cd "$dist"
files=(velkar-*)
sha256sum "${files[@]}" >SHA256SUMS
for f in "${files[@]}"; do
  printf '%-36s %9s bytes  %s\n' "$f" "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)"
done
