# Sourced by the test scripts: a quiet, headless Wine with its own prefix under
# build/, started once and warmed up so later runs take about a tenth of a second.
root="${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
export WINEPREFIX="$root/build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LC_ALL=C.UTF-8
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
wineserver -p >/dev/null 2>&1 || true
wine wineboot >/dev/null 2>&1 || true

# Stops what this shell started; a caller that inherited the display keeps it.
velkar_wine_cleanup() {
  if [ -n "${VELKAR_XVFB_PID:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    kill "$VELKAR_XVFB_PID" >/dev/null 2>&1 || true
  fi
}
