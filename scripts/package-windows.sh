#!/usr/bin/env bash
# The two Windows packages of one velkar-client.exe:
#   OUTDIR/velkar-client-VERSION-win64.zip    portable: a folder with the program,
#                                             README.txt and assets\ (wintun.dll's place)
#   OUTDIR/velkar-client-VERSION-setup.exe    per-machine installer (NSIS)
# usage: scripts/package-windows.sh EXE OUTDIR
# WINTUN_DLL (environment): the x86-64 wintun.dll to bundle as assets\wintun.dll.
# Without it both packages are made anyway and the read-me says where it goes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/usage.bash"
args_check "[WINTUN_DLL=FILE] scripts/package-windows.sh EXE OUTDIR" 2 2 "$@"
exe=$1
out=$2
wintun=${WINTUN_DLL:-}

die() { echo "package-windows: $*" >&2; exit 1; }
strip=x86_64-w64-mingw32-strip
for tool in makensis zip $strip; do
  command -v $tool >/dev/null || die "$tool missing (scripts/install-deps.sh installs it)"
done
[[ -f $exe ]] || die "no $exe"
version=$(sed -n 's/^project(velkar_client VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ -n $version ]] || die "no version in CMakeLists.txt"

# The machine field of a PE file's COFF header: 0x8664 is x86-64. The DLL comes
# in one build per architecture, and the 32-bit or ARM one fails only at connect
# time on the user's machine.
pe_machine() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read(4096)
if data[:2] != b"MZ" or len(data) < 64:
    sys.exit(1)
pe = struct.unpack_from("<I", data, 0x3C)[0]
if data[pe:pe + 4] != b"PE\0\0":
    sys.exit(1)
print("0x%04x" % struct.unpack_from("<H", data, pe + 4)[0])
PY
}
if [[ -n $wintun ]]; then
  [[ -f $wintun ]] || die "WINTUN_DLL: no file $wintun"
  machine=$(pe_machine "$wintun") || die "WINTUN_DLL: $wintun is not a Windows DLL"
  [[ $machine == 0x8664 ]] || die "WINTUN_DLL: $wintun is built for machine $machine, not x86-64 (0x8664)"
fi

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The static C++ runtime's symbols are two thirds of the build's size; users
# need none of them.
$strip -o "$stage/velkar-client.exe" "$exe"

if [[ -n $wintun ]]; then
  status="This package includes it."
else
  status="This package was built without it: copy wintun.dll into the assets folder
beside velkar-client.exe before you connect."
fi
# Windows tools read text files with CRLF line ends.
awk -v version="$version" -v status="$status" '
  { gsub(/@VERSION@/, version); if ($0 == "@WINTUN_STATUS@") $0 = status; print }' \
  "$root/packaging/windows/README.txt" | sed 's/$/\r/' >"$stage/README.txt"

# Portable zip: one folder, so that unpacking it does not spill files around.
name=velkar-client-$version-win64
mkdir -p "$stage/$name/assets"
cp "$stage/velkar-client.exe" "$stage/$name/velkar-client.exe"
cp "$stage/README.txt" "$stage/$name/README.txt"
[[ -n $wintun ]] && cp "$wintun" "$stage/$name/assets/wintun.dll"
rm -f "$out/$name.zip"
(cd "$stage" && zip -q -X -r "$out/$name.zip" "$name")

defines=(-DVERSION="$version" -DEXE="$stage/velkar-client.exe" -DREADME="$stage/README.txt"
         -DOUTFILE="$out/velkar-client-$version-setup.exe")
[[ -n $wintun ]] && defines+=(-DWINTUN="$(realpath "$wintun")")
makensis -V2 -WX "${defines[@]}" "$root/packaging/windows/velkar-client.nsi" >&2
