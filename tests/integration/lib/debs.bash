# Shared by the Debian package tests: the two .debs of the build under test.

# make_debs BUILD OUTDIR: velkar-client and velkar-backend .debs made by CPack from
# BUILD's programs; sets CLIENT_DEB and BACKEND_DEB. Fails with CPack's output.
make_debs() {
  local build=$1 out=$2 log
  log=$(cpack --config "$build/CPackConfig.cmake" -B "$out" 2>&1) || { echo "$log"; return 1; }
  CLIENT_DEB=$(ls "$out"/velkar-client_*.deb 2>/dev/null)
  BACKEND_DEB=$(ls "$out"/velkar-backend_*.deb 2>/dev/null)
  [[ -f $CLIENT_DEB && -f $BACKEND_DEB ]] || { echo "$log"; return 1; }
}
