# Sourced by scripts/test.sh: marks what one run starts, and at its end finds,
# prints and removes whatever of it is still there. Only the run's own things
# count, never what runs beside it (a developer's session, another checkout's
# tests, with the same namespace names):
#  - processes: everything the run starts carries VELKAR_TEST_RUN=<this run's id>
#    in its environment, inherited through every fork and exec and by Wine's
#    processes; the scan reads /proc/PID/environ, which holds the environment a
#    process was started with;
#  - namespaces: `ip netns add` goes through a wrapper first on PATH that notes
#    the name and the namespace's inode; a name still bound to that inode is left;
#  - temporary files: TMPDIR is a folder of the run's own; anything still in it.
# Call leftovers_begin before anything starts, leftovers_check after everything
# should have ended (status 1 when something was left), leftovers_end on exit.

leftovers_begin() {
  VELKAR_RUN_DIR=$(mktemp -d /tmp/velkar-test.XXXXXX) || return 1
  chmod 755 "$VELKAR_RUN_DIR"
  mkdir "$VELKAR_RUN_DIR/bin" "$VELKAR_RUN_DIR/tmp"
  # Programs run as another user (the service's sandbox) write here too, as in /tmp.
  chmod 1777 "$VELKAR_RUN_DIR/tmp"
  : >"$VELKAR_RUN_DIR/netns-added"
  local real_ip
  real_ip=$(command -v ip) || real_ip=/usr/sbin/ip
  # Every other use becomes ip itself, so a caller's \$! is still the program it started.
  cat >"$VELKAR_RUN_DIR/bin/ip" <<EOF
#!/bin/sh
# Notes each namespace this test run adds: NAME INODE.
if [ "\$1" = netns ] && [ "\$2" = add ] && [ -n "\$3" ]; then
  "$real_ip" "\$@" || exit
  echo "\$3 \$(stat -L -c %i "/run/netns/\$3" 2>/dev/null)" >>"$VELKAR_RUN_DIR/netns-added"
  exit 0
fi
exec "$real_ip" "\$@"
EOF
  chmod 755 "$VELKAR_RUN_DIR/bin/ip"
  export VELKAR_TEST_RUN="${VELKAR_RUN_DIR##*/}-$(date +%s)"
  export PATH="$VELKAR_RUN_DIR/bin:$PATH" TMPDIR="$VELKAR_RUN_DIR/tmp"
}

# PIDs of the live processes started with this run's mark. The scan itself runs
# without it, and the shells of test.sh (forks, no new program) show the
# environment test.sh was started with, from before the mark existed.
leftover_pids() {
  local file
  for file in $(env -u VELKAR_TEST_RUN grep -lsxzF "VELKAR_TEST_RUN=$VELKAR_TEST_RUN" /proc/[0-9]*/environ); do
    file=${file#/proc/}
    echo "${file%/environ}"
  done
}

# NAME lines of the namespaces this run added that still exist as it made them.
leftover_namespaces() {
  local name inode
  while read -r name inode; do
    [ -e "/run/netns/$name" ] && [ "$(stat -L -c %i "/run/netns/$name" 2>/dev/null)" = "$inode" ] && echo "$name"
  done <"$VELKAR_RUN_DIR/netns-added" | sort -u
}

describe_pid() {
  local args
  args=$(tr '\0' ' ' <"/proc/$1/cmdline" 2>/dev/null | cut -c 1-160)
  echo "  process $1 ($(cat "/proc/$1/comm" 2>/dev/null)): ${args:-?}"
}

# Prints what is left and ends it; 1 when there was anything. A Wine server
# takes a moment to wind down, so live processes get a few seconds first.
leftovers_check() {
  local pids=() namespaces=() files=() _ pid ns
  for _ in $(seq 20); do
    mapfile -t pids < <(leftover_pids)
    [ ${#pids[@]} = 0 ] && break
    sleep 0.5
  done
  mapfile -t namespaces < <(leftover_namespaces)
  mapfile -t files < <(find "$TMPDIR" -mindepth 1 -maxdepth 1 2>/dev/null | sort)
  LEFTOVERS_SUMMARY="${#pids[@]} processes, ${#namespaces[@]} namespaces, ${#files[@]} temporary files left"
  [ ${#pids[@]} = 0 ] && [ ${#namespaces[@]} = 0 ] && [ ${#files[@]} = 0 ] && return 0
  echo "== Left behind by this run (now removed)"
  for pid in "${pids[@]}"; do describe_pid "$pid"; done
  for ns in "${namespaces[@]}"; do
    echo "  namespace $ns$(ip netns pids "$ns" 2>/dev/null | tr '\n' ' ' | sed 's/^\(..*\) $/ (processes \1)/')"
  done
  for _ in "${files[@]}"; do echo "  temporary ${_#"$TMPDIR"/}"; done
  leftovers_remove "${pids[@]}"
  rm -rf "${files[@]}"
  return 1
}

# Ends the given processes, the namespaces this run left and the run's folder.
leftovers_remove() {
  local pid ns _ alive=()
  [ $# -gt 0 ] && kill "$@" 2>/dev/null
  for _ in $(seq 20); do
    alive=()
    for pid in "$@"; do [ -e "/proc/$pid" ] && alive+=("$pid"); done
    [ ${#alive[@]} = 0 ] && break
    sleep 0.1
  done
  [ ${#alive[@]} -gt 0 ] && kill -KILL "${alive[@]}" 2>/dev/null
  for ns in $(leftover_namespaces); do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
}

# On every way out: the check's removals, then the run's own folder.
leftovers_end() {
  [ -n "${VELKAR_RUN_DIR:-}" ] || return 0
  leftovers_remove $(leftover_pids)
  rm -rf "$VELKAR_RUN_DIR"
  VELKAR_RUN_DIR=""
}
