# Sourced by the test scripts: a quiet, headless Wine in the one prefix of this
# build tree (build/wineprefix, shared by every Wine test), created once and
# warmed up so later runs take about a tenth of a second.
#
# The first shell to source it for a prefix owns that prefix's Wine server (kept
# alive between the Wine calls) and the Xvfb it started; its EXIT trap must call
# velkar_wine_cleanup, which ends both. A script run beneath it (a test under
# scripts/test.sh) shares them and leaves them to the owner.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  usage="usage: . scripts/wine-env.sh   (sourced by a test script, which calls velkar_wine_cleanup on exit)"
  case ${1:-} in -h | --help) echo "$usage"; exit 0 ;; *) echo "$usage" >&2; exit 2 ;; esac
fi
root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEPREFIX="${VELKAR_WINEPREFIX:-$root/build/wineprefix}"
export WINEDEBUG=-all
# winemenubuilder would copy every shortcut and file type into the host's menus
# (~/.local/share/applications/wine/), outside anything a test cleans up.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
VELKAR_WINE_OWNER=""
VELKAR_XVFB_PID=""
if [ "${VELKAR_WINE_SERVER_PREFIX:-}" != "$WINEPREFIX" ]; then
  VELKAR_WINE_OWNER=1
  export VELKAR_WINE_SERVER_PREFIX="$WINEPREFIX"
fi
if [ -z "${VELKAR_WINE_DISPLAY:-}" ]; then
  # Xvfb must run before the first wine call of any kind.
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 &
      VELKAR_XVFB_PID=$!
      export VELKAR_WINE_DISPLAY=":$n"
      break
    fi
  done
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${VELKAR_WINE_DISPLAY#:}" ] && break; sleep 0.1; done
fi
export DISPLAY="$VELKAR_WINE_DISPLAY"
if [ ! -f "$WINEPREFIX/.velkar-ready" ]; then
  mkdir -p "$WINEPREFIX"
  wine wineboot --init >/dev/null 2>&1 || true
  wineserver -w
  # Thai text in the window needs a font link to a Thai-capable face.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v 'Segoe UI' /t REG_MULTI_SZ /d 'Loma.ttf,Loma' /f >/dev/null 2>&1 || true
  wineserver -w
  touch "$WINEPREFIX/.velkar-ready"
fi
if [ -n "$VELKAR_WINE_OWNER" ]; then
  wineserver -p >/dev/null 2>&1 || true
  wine wineboot >/dev/null 2>&1 || true
fi

# Forgets what the program and the game keep in the prefix's user profile (the
# program's settings and tunnel record, the game's log): for a test that needs
# them as on a fresh machine, and after it.
velkar_wine_forget_user_files() {
  rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Roaming/Velkar \
    "$WINEPREFIX"/drive_c/users/*/AppData/LocalLow/Kefir
}

# The ended server's folder (its socket and lock), which Wine leaves behind:
# Debian's Wine makes it under $TMPDIR with the name kept in the prefix's
# "wineserver" file, upstream's under /tmp/.wine-UID, named for the prefix.
velkar_wine_remove_server_dir() {
  local name
  name=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
  if [[ $name =~ ^wine-[A-Za-z0-9]+$ ]]; then
    rm -rf "${TMPDIR:-/tmp}/$name"
  elif [ -d "$WINEPREFIX" ]; then
    rm -rf "/tmp/.wine-$(id -u)/server-$(stat -c '%D' "$WINEPREFIX")-$(printf '%x' "$(stat -c '%i' "$WINEPREFIX")")"
  fi
}

# Ends the Wine server (and with it every Wine process of the prefix) and the
# Xvfb when this shell owns them; a shell that shares its caller's keeps them.
velkar_wine_cleanup() {
  if [ -n "$VELKAR_WINE_OWNER" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    velkar_wine_remove_server_dir
    VELKAR_WINE_OWNER=""
    unset VELKAR_WINE_SERVER_PREFIX
  fi
  if [ -n "$VELKAR_XVFB_PID" ]; then
    kill "$VELKAR_XVFB_PID" >/dev/null 2>&1 || true
    wait "$VELKAR_XVFB_PID" 2>/dev/null || true
    VELKAR_XVFB_PID=""
  fi
}
