#!/usr/bin/env bash
# The Windows packages made by scripts/package-windows.sh from the Windows build,
# with a stand-in wintun.dll (a bare x86-64 PE header) and without one:
#  - a DLL for another machine, a file that is no DLL and a missing path are refused;
#  - the portable zip holds one folder with the program, the read-me and assets\,
#    and the program run from it finds the bundled DLL;
#  - under Wine, in a prefix of this test's own: a silent install (/S) puts the
#    files and the Start-menu shortcut in place and registers the uninstaller; the
#    installed program answers --help and --check; the silent uninstall named in
#    the registry removes every installed file and the key, and keeps
#    %APPDATA%\Velkar unless /REMOVESETTINGS is given.
# Probes go to 127.0.0.1 only: the installed program gets a loopback test profile
# beside it before it runs. The Windows build is taken from VELKAR_WINDOWS_BUILD
# (default build/windows). Skipped (77) when a tool is missing.
set -u
build=$(cd "$1" && pwd)
src=$2
. "$src/tests/integration/lib/modes.bash"
win_build=${VELKAR_WINDOWS_BUILD:-$src/build/windows}
exe=$win_build/velkar-client.exe
[ -f "$exe" ] || { echo "SKIP: no $exe"; exit 77; }
for tool in wine Xvfb makensis zip unzip python3 x86_64-w64-mingw32-strip; do
  command -v $tool >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done

tmp=$(mktemp -d -t vk15-win.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
package() { "$src/scripts/package-windows.sh" "$exe" "$@"; }

# A PE header and nothing else: enough for the packaging's machine check and
# for the program's "found" test, which only looks for the file.
stand_in_dll() {  # FILE MACHINE
  python3 - "$1" "$2" <<'PY'
import struct, sys
data = bytearray(512)
data[0:2] = b"MZ"
struct.pack_into("<I", data, 0x3C, 0x40)
data[0x40:0x44] = b"PE\0\0"
struct.pack_into("<H", data, 0x44, int(sys.argv[2], 16))
open(sys.argv[1], "wb").write(data)
PY
}
stand_in_dll "$tmp/wintun-x64.dll" 8664
stand_in_dll "$tmp/wintun-x86.dll" 014c
echo "not a DLL" >"$tmp/wintun-text.dll"

# Refusals: nothing is written and the message says what is wrong.
while IFS='|' read -r name dll message; do
  if err=$(WINTUN_DLL=$dll package "$tmp/refused" 2>&1 >/dev/null </dev/null); then outcome=made; else outcome=refused; fi
  expect_same "refused: $name" "refused|$message|" \
    "$outcome|$(grep -o "$message" <<<"$err")|$(ls "$tmp/refused" 2>/dev/null)"
done <<EOF
DLL for i386|$tmp/wintun-x86.dll|built for machine 0x014c, not x86-64
text file|$tmp/wintun-text.dll|is not a Windows DLL
missing file|$tmp/nowhere/wintun.dll|no file $tmp/nowhere/wintun.dll
EOF

WINTUN_DLL=$tmp/wintun-x64.dll package "$tmp/with" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
package "$tmp/without" 2>"$tmp/err" || { cat "$tmp/err"; exit 1; }
version=$(sed -n 's/^project(velkar_client VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
top=velkar-client-$version-win64
zip_with=$tmp/with/$top.zip
zip_without=$tmp/without/$top.zip

listing() { unzip -Z1 "$1" | sort; }
expect_same "zip with the DLL" "$top/
$top/README.txt
$top/assets/
$top/assets/wintun.dll
$top/velkar-client.exe" "$(listing "$zip_with")"
expect_same "zip without the DLL keeps its folder" "$top/
$top/README.txt
$top/assets/
$top/velkar-client.exe" "$(listing "$zip_without")"
readme_says() { unzip -p "$1" "$top/README.txt" | tr -d '\r' | grep -c -e "$2"; }
expect_same "read-mes name the DLL's place" "1|1" \
  "$(readme_says "$zip_with" '^    assets\\wintun.dll$')|$(readme_says "$zip_without" '^    assets\\wintun.dll$')"
expect_same "read-mes say whether it is included" "1|1" \
  "$(readme_says "$zip_with" 'includes it')|$(readme_says "$zip_without" 'built without it')"
expect_same "read-me carries the version" 1 "$(readme_says "$zip_with" "Velkar Client $version for Windows")"

# Under Wine, in the prefix every Wine test shares: the installation is removed
# before and after the run (also one a failed run left), so each run starts
# where nothing of the program is installed.
. "$src/scripts/wine-env.sh"
# Where a shortcut would also become a host menu entry, were winemenubuilder on.
export XDG_DATA_HOME=$tmp/xdg-data

win_dir() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
appdata=$(win_dir APPDATA)
temp_dir=$(win_dir TEMP)
[ -d "$appdata" ] && [ -d "$temp_dir" ] || { echo "no APPDATA or TEMP in the prefix"; velkar_wine_cleanup; exit 1; }
install_dir="$WINEPREFIX/drive_c/Program Files/Velkar"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velkar Client.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkar'
forget_installation() {
  wine reg delete "$key" /f >/dev/null 2>&1
  rm -rf "$install_dir" "$shortcut" "$appdata/Velkar" "$temp_dir"/~nsu*.tmp
}
cleanup() {
  forget_installation
  velkar_wine_cleanup
  rm -rf "$tmp"
}
trap cleanup EXIT
forget_installation

# The key's values as NAME=VALUE lines, sorted; nothing when there is no key.
key_values() {
  wine reg query "$key" 2>/dev/null | tr -d '\r' |
    sed -n 's/^    \([^ ]*\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p' | sort
}
# The program's --check lines that tell the profile, the DLL and the probe.
check_lines() {  # DIR EXE: EXE --check, run from DIR
  local dir=$1 program=$2
  (cd "$dir" && wine "$program" --check 2>&1) | tr -d '\r' | mask_figures |
    grep -E '^(Game Profile|  Region \[eu\]|WinTun DLL|Live Ping EU)'
}

# The portable folder as a user unpacks it.
mkdir -p "$tmp/portable"
unzip -q "$zip_with" -d "$tmp/portable"
mkdir -p "$tmp/portable/$top/profiles"
test_profile "$tmp/portable/$top/profiles/rob-run.json" 127.0.0.1
portable_win=$(winepath -w "$tmp/portable/$top" 2>/dev/null)
expect_same "portable program finds the bundled DLL" "Game Profile : ROB RUN Test (v1, MTU 1380, L4 filter=true)
  Region [eu] Test EU: 2 subnets (probe 127.0.0.1)
WinTun DLL   : $portable_win\\assets\\wintun.dll (FOUND)
Live Ping EU : 127.0.0.1 -> Some(\"N ms\")" "$(check_lines "$tmp" "$tmp/portable/$top/velkar-client.exe")"

# The uninstaller copies itself to %TEMP% and returns at once; the copy does the work.
wait_for_uninstall() {
  local _
  for _ in $(seq 200); do
    pgrep -f '_\?=C:\\Program Files\\Velkar' >/dev/null || [ -e "$install_dir" ] || return 0
    sleep 0.1
  done
  return 1
}

# install_cycle NAME SETUP DLL_STATE UNINSTALL_OPTION SETTINGS_AFTER
install_cycle() {
  local name=$1 setup=$2 dll=$3 option=$4 settings_after=$5 files rc out uninstall
  expect_same "$name: nothing installed before" "no|no|" \
    "$([ -e "$install_dir" ] && echo yes || echo no)|$([ -e "$shortcut" ] && echo yes || echo no)|$(key_values)"

  wine "$setup" /S >/dev/null 2>&1
  rc=$?
  files=$(cd "$install_dir" 2>/dev/null && find . -mindepth 1 | sort)
  local expected="./README.txt
./assets"
  [ "$dll" = FOUND ] && expected+="
./assets/wintun.dll"
  expected+="
./uninstall.exe
./velkar-client.exe"
  expect_same "$name: silent install puts the files in Program Files\\Velkar" "0|$expected" "$rc|$files"
  if [ "$dll" = FOUND ]; then
    expect_same "$name: the DLL is the one given at build time" same \
      "$(cmp -s "$install_dir/assets/wintun.dll" "$tmp/wintun-x64.dll" && echo same)"
  fi
  expect_same "$name: Start-menu shortcut to the program" yes \
    "$(grep -qaF 'C:\Program Files\Velkar\velkar-client.exe' "$shortcut" 2>/dev/null && echo yes)"
  out=$(key_values | grep -E '^(DisplayName|DisplayVersion|Publisher|UninstallString|QuietUninstallString|InstallLocation)=')
  expect_same "$name: uninstaller registered" "DisplayName=Velkar Client
DisplayVersion=$version
InstallLocation=C:\\Program Files\\Velkar
Publisher=Velkar
QuietUninstallString=\"C:\\Program Files\\Velkar\\uninstall.exe\" /S
UninstallString=\"C:\\Program Files\\Velkar\\uninstall.exe\"" "$out"

  out=$(cd "$tmp" && wine "$install_dir/velkar-client.exe" --help 2>&1 | tr -d '\r')
  rc=$?
  expect_same "$name: installed program answers --help" "0|Velkar Client (v$version - WireGuard + Split Tunnel + Auto-Best-Node + PromptPay)|7" \
    "$rc|$(head -n 1 <<<"$out")|$(grep -c '^velkar-client.exe' <<<"$out")"
  mkdir -p "$install_dir/profiles"
  test_profile "$install_dir/profiles/rob-run.json" 127.0.0.1
  expect_same "$name: installed program answers --check" "Game Profile : ROB RUN Test (v1, MTU 1380, L4 filter=true)
  Region [eu] Test EU: 2 subnets (probe 127.0.0.1)
WinTun DLL   : C:\\Program Files\\Velkar\\assets\\wintun.dll ($dll)
Live Ping EU : 127.0.0.1 -> Some(\"N ms\")" "$(check_lines "$tmp" "$install_dir/velkar-client.exe")"
  # The test's profile is not the installer's to remove.
  rm -rf "$install_dir/profiles"

  mkdir -p "$appdata/Velkar"
  echo '{"remember_me": true}' >"$appdata/Velkar/session.json"
  # What Add/Remove Programs runs, silently.
  uninstall=$(key_values | sed -n 's/^UninstallString="\(.*\)"$/\1/p')
  wine "$uninstall" /S $option >/dev/null 2>&1
  wait_for_uninstall || echo "the uninstaller did not finish in 20 s"
  expect_same "$name: silent uninstall leaves no file, shortcut or key" "no|no|" \
    "$([ -e "$install_dir" ] && echo yes || echo no)|$([ -e "$shortcut" ] && echo yes || echo no)|$(key_values)"
  expect_same "$name: the user's settings ${settings_after}" "$settings_after" \
    "$([ -f "$appdata/Velkar/session.json" ] && echo kept || echo removed)"
}

install_cycle "with the DLL" "$tmp/with/velkar-client-$version-setup.exe" FOUND "" kept
install_cycle "without the DLL" "$tmp/without/velkar-client-$version-setup.exe" MISSING /REMOVESETTINGS removed
expect_same "no menu entry of the host's made from the shortcut" "" "$(find "$XDG_DATA_HOME" -type f 2>/dev/null)"

# Windows deletes the uninstaller's copies in %TEMP% at the next boot, which
# this prefix never has: forget_installation removes them on the way out.
[ "$failures" = 0 ]
