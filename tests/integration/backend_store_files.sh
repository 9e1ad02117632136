#!/usr/bin/env bash
# The stand-in backend's store files: created for the service's user alone,
# and a store that cannot be written stops the service at start (exit 1, one
# line) instead of failing every request later. Loopback only.
# usage: backend_store_files.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
[[ -x $build/velkar-backend ]] || { echo "velkar-backend not built"; exit 77; }
command -v curl >/dev/null || { echo "curl missing"; exit 77; }
work=$(mktemp -d -t vk3b-store.XXXXXX)
pid=""
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A copy everyone may run, for the runs as an unprivileged user.
chmod 755 "$work"
bin=$work/velkar-backend
cp "$build/velkar-backend" "$bin"
chmod 755 "$bin"
umask 022

mode_is_600() { [[ $(stat -c %a "$1") == 600 ]] || fail "$1 has mode $(stat -c %a "$1"), want 600"; }

# --- files created 0600 whatever the caller's umask ---------------------------------------------
"$bin" serve --db "$work/live.db" --port 0 >"$work/live.out" 2>"$work/live.err" &
pid=$!
for _ in $(seq 100); do [[ -s $work/live.out ]] && break; sleep 0.1; done
url="http://$(sed -n 's/^listening on //p' "$work/live.out")"
[[ $url != http:// ]] || { cat "$work/live.err"; fail "serve did not start"; }
curl -sf -X POST -H 'Content-Type: application/json' -d '{"username":"filemode","password":"secret1"}' \
  "$url/v1/auth/register" >/dev/null || fail "registration"
for f in live.db live.db-wal live.db-shm; do mode_is_600 "$work/$f"; done
kill "$pid"; wait "$pid"; pid=""
"$bin" admin --db "$work/admin.db" add-invite FILEMODE >/dev/null
mode_is_600 "$work/admin.db"

# --- a store that cannot be written refuses to start ---------------------------------------------
# expect_refused NAME COMMAND...: exit 1, nothing on stdout, one line naming the database.
expect_refused() {
  local name=$1; shift
  local rc=0
  timeout 20 "$@" >"$work/$name.out" 2>"$work/$name.err" || rc=$?
  [[ $rc == 1 ]] || fail "$name: exit $rc, want 1"
  [[ ! -s $work/$name.out ]] || fail "$name: it listened: $(cat "$work/$name.out")"
  [[ $(wc -l <"$work/$name.err") == 1 ]] || fail "$name: want one line, got: $(cat "$work/$name.err")"
  grep -Eq 'serve: .*database .*\.db' "$work/$name.err" || fail "$name: unclear: $(cat "$work/$name.err")"
  echo "$name: $(cat "$work/$name.err")"
}

"$bin" admin --db "$work/locked.db" add-invite LOCKED >/dev/null
if [[ $(id -u) == 0 ]]; then
  # root writes through any mode: the service runs as an unprivileged user instead.
  chmod 644 "$work/locked.db"
  expect_refused not-writable setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$bin" serve --db "$work/locked.db" --port 0
  chmod 777 "$work"  # the journal files may be created, the database still not written
  expect_refused journal-only setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$bin" serve --db "$work/locked.db" --port 0
  chmod 755 "$work"
  if unshare -m true 2>/dev/null; then
    mkdir "$work/ro"
    expect_refused read-only-mount unshare -m bash -c '
      mount -t tmpfs none "$1" && "$2" admin --db "$1/store.db" add-invite RO >/dev/null &&
      mount -o remount,ro "$1" && exec "$2" serve --db "$1/store.db" --port 0' _ "$work/ro" "$bin"
  fi
else
  chmod 444 "$work/locked.db"
  expect_refused not-writable "$bin" serve --db "$work/locked.db" --port 0
fi
echo "backend_store_files: PASS"
