# Shared by the console-mode scripts: a private copy of the program with its own
# profile and settings, run with a clean environment.

# make_app DIR EXE: DIR/app holds a copy of EXE; DIR/home is the user profile,
# DIR/xdg the settings folder (empty), DIR/work the current directory.
make_app() {
  local dir=$1 exe=$2
  mkdir -p "$dir/app/profiles" "$dir/home" "$dir/xdg" "$dir/work"
  cp "$exe" "$dir/app/"
}

# test_profile FILE EU_PROBE: a profile like the built-in one whose eu probe is
# EU_PROBE (no eu region at all when EU_PROBE is "-"); the us probe is 127.0.0.1.
test_profile() {
  local file=$1 probe=$2 eu=""
  if [ "$probe" != "-" ]; then
    eu='"eu": {"label": "Test EU", "probe_ip": "'"$probe"'", "subnets": ["198.51.100.0/24", "203.0.113.0/25"],
             "udp_ports": ["36000-36020"], "hostname_contains": ["-eu-"]},'
  fi
  cat >"$file" <<JSON
{"schema_version": 1, "game_id": "rob-run", "display_name": "ROB RUN Test", "process_name": "ROB RUN.exe",
 "player_log_rel_path": "AppData\\\\LocalLow\\\\Kefir\\\\ROB RUN\\\\Player.log",
 "recommended_mtu": 1380, "max_observed_packet_bytes": 1230,
 "regions": {$eu
   "us": {"label": "Test US", "probe_ip": "127.0.0.1", "subnets": ["203.0.113.128/25"],
          "udp_ports": ["36500-36510"], "hostname_contains": []}},
 "always_exclude_subnets": [{"cidr": "192.0.2.128/25", "reason": "voice"}]}
JSON
}

# Working-set figures and round-trip times vary from run to run.
mask_figures() {
  sed -E -e 's/^(Working Set  : )[0-9]+\.[0-9]{2}/\1N.NN/' -e 's/(ram_mb=)[0-9]+\.[0-9]{2}/\1N.NN/' \
    -e 's/Some\("[0-9]+ ms"\)/Some("N ms")/'
}

failures=0
# expect_same NAME EXPECTED ACTUAL
expect_same() {
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}
