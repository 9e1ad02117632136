#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need.
# Idempotent and non-interactive; waits for the dpkg lock.
set -euo pipefail
. "$(dirname "$0")/usage.bash"
args_check "scripts/install-deps.sh   (as root or with sudo)" 0 0 "$@"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libfmt-dev libgcrypt20-dev libhttp-parser-dev libssl-dev libmnl-dev
  libcpp-httplib-dev libmicrohttpd-dev libsqlite3-dev libqrencode-dev sqlite3 libcurl4-openssl-dev
  libpq-dev postgresql-15 haproxy
  g++-mingw-w64-x86-64-posix libgcrypt-mingw-w64-dev
  wine wine64 libgnutls30 fonts-wine xvfb xauth fonts-thai-tlwg
  libx11-dev libcairo2-dev libharfbuzz-dev libfreetype-dev libthai-dev libfontconfig-dev xdotool x11-utils x11-xserver-utils zbar-tools
  wireguard-go wireguard-tools iproute2 iputils-ping procps util-linux openssl python3 curl
  tcpdump linux-perf stress-ng
  clang libclang-rt-14-dev clang-19 libclang-rt-19-dev
  nsis zip unzip lintian libcap2-bin adduser systemd
  # An X input method server with a Thai method, and the locale sources it needs.
  uim-xim uim-m17nlib m17n-db locales
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
apt_get() {
  $SUDO apt-get -o DPkg::Lock::Timeout=600 "$@"
}
echo "installing: ${missing[*]}"
apt_get update -q || true
# Wine with recommends pulls in about 1.5 GB it does not need here.
apt_get install -y -q --no-install-recommends "${missing[@]}"
