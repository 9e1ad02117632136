#!/usr/bin/env bash
# --help prints exactly the nine usage lines and exits 0, after the start-up
# lookups (help_output_wine.sh checks the Windows build's).
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

expected_linux="$tmp/linux.txt"
cat > "$expected_linux" <<'TXT'
Velkar Client (v0.4.0 - WireGuard + Split Tunnel + Auto-Best-Node + PromptPay)
Usage:
velkar-client                                     Launch Dark-Red Native Windows GUI
velkar-client --check                             Verify profile, wintun.dll, Player.log, RAM & ping
velkar-client --api-check [--region eu|us]        Verify Backend API, balance & Auto-Best-Node ranking
velkar-client --simulate-session [--region eu]     E2E Backend+Relay session test (no Admin needed)
velkar-client --watch-log                         Tail ROB RUN Player.log live (read-only)
velkar-client --connect [wg.conf] [--region eu|us]      Run split-tunnel in CLI mode (Admin)
velkar-client --gui-smoke [ms]                    Launch GUI and auto-exit after N ms (RAM test)
TXT

# Further words after --help change nothing; a broken settings file is passed over.
cd "$tmp"
echo '{broken' > velkar.json
"$build/velkar-client" --help extra --check > "$tmp/out.txt"
cmp "$expected_linux" "$tmp/out.txt"

# Mode words are case-sensitive: anything else opens the window, which without a
# display ends with a GUI error. The window's ping monitor probes the built-in
# profile's public addresses, so this runs only in a namespace with no route out.
if unshare -n true 2>/dev/null; then
  rc=0
  env -u DISPLAY -u WAYLAND_DISPLAY unshare -n "$build/velkar-client" --Check > "$tmp/out.txt" 2> "$tmp/err.txt" || rc=$?
  if [ "$rc" -ne 1 ] || [ -s "$tmp/out.txt" ] || ! grep -q '^GUI error: ' "$tmp/err.txt"; then
    echo "--Check did not take the window path"; exit 1
  fi
else
  echo "skipped: --Check (no network namespace for the window's probes)"
fi

echo "help output ok"
