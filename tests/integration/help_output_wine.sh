#!/usr/bin/env bash
# The Windows build's --help under Wine: the nine usage lines with the .exe name,
# exit status 0. Skipped (77) when the Windows build or Wine is not there.
# The Windows build is taken from VELKAR_WINDOWS_BUILD (default build/windows).
set -euo pipefail
src="$2"
win_exe="${VELKAR_WINDOWS_BUILD:-$src/build/windows}/velkar-client.exe"
[ -f "$win_exe" ] || { echo "no $win_exe"; exit 77; }
command -v wine >/dev/null && command -v Xvfb >/dev/null || { echo "no wine"; exit 77; }
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

. "$src/scripts/wine-env.sh"
trap 'velkar_wine_cleanup; rm -rf "$tmp"' EXIT
cat > "$tmp/windows.txt" <<'TXT'
Velkar Client (v0.4.0 - WireGuard + Split Tunnel + Auto-Best-Node + PromptPay)
Usage:
velkar-client.exe                                 Launch Dark-Red Native Windows GUI
velkar-client.exe --check                         Verify profile, wintun.dll, Player.log, RAM & ping
velkar-client.exe --api-check [--region eu|us]    Verify Backend API, balance & Auto-Best-Node ranking
velkar-client.exe --simulate-session [--region eu] E2E Backend+Relay session test (no Admin needed)
velkar-client.exe --watch-log                     Tail ROB RUN Player.log live (read-only)
velkar-client.exe --connect [wg.conf] [--region eu|us]  Run split-tunnel in CLI mode (Admin)
velkar-client.exe --gui-smoke [ms]                Launch GUI and auto-exit after N ms (RAM test)
TXT
wine "$win_exe" --help > "$tmp/win-out.txt"
cmp "$tmp/windows.txt" "$tmp/win-out.txt"
echo "Windows help output ok"
