#!/usr/bin/env bash
# The two .debs as files, before anything installs them: lintian reports no error
# and no warning (a warning worth keeping would be an override shipped in the
# package, with its reason); every shared library a program links comes from a
# package its Depends names; the desktop entry's icon is in the package.
# usage: package_deb_lint.sh BUILD_DIR SOURCE_DIR (exit 77 when a tool is missing)
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
. "$src/tests/integration/lib/debs.bash"
for tool in cpack dpkg-deb dpkg-shlibdeps lintian readelf ldconfig; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done
[[ -f $build/CPackConfig.cmake ]] || { echo "SKIP: no CPack configuration in $build"; exit 77; }
tmp=$(mktemp -d -t vk15-lint.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
make_debs "$build" "$tmp/debs" || { echo "FAIL: cpack"; exit 1; }

# lintian leaves its ELF caches (mldbm-elf-*) in TMPDIR: here, in the test's own folder.
tags=$(TMPDIR=$tmp lintian -I "$CLIENT_DEB" "$BACKEND_DEB" 2>/dev/null)
expect_same "lintian: no errors or warnings" "" "$(grep -E '^[EW]: ' <<<"$tags")"
echo "lintian: $(grep -c '^I: ' <<<"$tags") informational tags"

# The package of the library the dynamic linker finds for a soname here.
library_package() {
  local path
  path=$(ldconfig -p | awk -v so="$1" '$1 == so && /x86-64/ {print $NF; exit}')
  [[ -n $path ]] || { echo "?$1"; return; }
  { dpkg -S "$(readlink -f "$path")" 2>/dev/null || dpkg -S "$path" 2>/dev/null || echo "?$1:"; } |
    head -n 1 | cut -d: -f1
}
# The package names of a Depends field, alternatives and versions left out.
depends_names() {
  dpkg-deb -f "$1" Depends | tr ',|' '\n\n' | sed -E 's/\(.*\)//; s/:any//; s/^ +//; s/ +$//' | grep -v '^$' | sort -u
}
for deb in "$CLIENT_DEB" "$BACKEND_DEB"; do
  name=$(dpkg-deb -f "$deb" Package)
  rm -rf "$tmp/root" && dpkg-deb -x "$deb" "$tmp/root"
  needed=$(for program in "$tmp"/root/usr/bin/*; do
      readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
    done | sort -u)
  missing=$(for so in $needed; do
      pkg=$(library_package "$so")
      grep -qx -- "$pkg" <(depends_names "$deb") || echo "$so ($pkg)"
    done)
  expect_same "$name: Depends covers every linked library ($(wc -w <<<"$needed") of them)" "" "$missing"
done
# libssl is loaded at run time (https only), so no NEEDED entry names it.
expect_same "velkar-client: Depends names the TLS library and the trust store" "ca-certificates libssl3" \
  "$(depends_names "$CLIENT_DEB" | grep -xE 'libssl3|ca-certificates' | tr '\n' ' ' | sed 's/ $//')"

rm -rf "$tmp/root" && dpkg-deb -x "$CLIENT_DEB" "$tmp/root"
icon=$(sed -n 's/^Icon=//p' "$tmp/root/usr/share/applications/velkar-client.desktop")
expect_same "desktop entry's icon is in the package" "usr/share/icons/hicolor/scalable/apps/$icon.svg" \
  "$(cd "$tmp/root" && ls usr/share/icons/hicolor/*/apps/"$icon".* 2>/dev/null)"
[ "$failures" = 0 ]
