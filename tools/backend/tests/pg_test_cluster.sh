#!/usr/bin/env bash
# A throw-away PostgreSQL server for the backend's tests: started from
# /usr/lib/postgresql/15/bin in DIR by an unprivileged user (nobody when run
# as root), listening only on a unix socket in DIR, no TCP.
#   pg_test_cluster.sh start DIR   prints the server's connection URI (database
#                                  postgres); exit 77 when PostgreSQL is absent
#   pg_test_cluster.sh restart DIR stops it (dropping every connection) and starts it again
#   pg_test_cluster.sh stop DIR    stops it and removes DIR
# Environment: PG_TEST_DURABLE=1 keeps fsync on (benchmarks).
set -euo pipefail
bin=${PG_BIN:-/usr/lib/postgresql/15/bin}
cmd=${1:?start|stop} dir=${2:?DIR}
as_owner=()
[[ $(id -u) == 0 ]] && as_owner=(runuser -u nobody --)
case $cmd in
  start)
    [[ -e $dir ]] && "$0" stop "$dir"
    [[ -x $bin/initdb && -x $bin/pg_ctl ]] || { echo "PostgreSQL server binaries not found in $bin" >&2; exit 77; }
    mkdir -p "$dir"
    [[ $(id -u) == 0 ]] && chown nobody "$dir"
    chmod 700 "$dir"
    "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -A trust -U velkar --no-sync -E UTF8 >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    durable=(-c fsync=off -c synchronous_commit=off -c full_page_writes=off)
    [[ ${PG_TEST_DURABLE:-0} == 1 ]] && durable=()
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
      -o "-k $dir -c listen_addresses='' -c max_connections=300 ${durable[*]}" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    uri="postgresql:///postgres?host=$dir&user=velkar"
    echo "$uri" >"$dir/uri"
    echo "$uri"
    ;;
  restart)
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m fast -w restart >/dev/null
    ;;
  stop)
    [[ -d $dir/data ]] && "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    ;;
  *) echo "usage: pg_test_cluster.sh start|restart|stop DIR" >&2; exit 2 ;;
esac
