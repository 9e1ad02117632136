#!/usr/bin/env bash
# Starts the stand-in backend on loopback with a signed-in account and three
# nodes, then runs api_bench against it. usage: run_api_bench.sh BUILD_DIR [bench args]
set -euo pipefail
. "$(dirname "$0")/../scripts/usage.bash"
usage="bench/run_api_bench.sh BUILD_DIR [api_bench options...]"
case ${1:-} in
  -h | --help) echo "usage: $usage"; exit 0 ;;
  "" | -*) usage_error "$usage" "the first argument is the build folder" ;;
esac
[[ -x $1/api_bench ]] || usage_error "$usage" "no api_bench in $1 (build it first)"
build=$1; shift
work=$(mktemp -d /tmp/vk3c-bench.XXXXXX)
pid=""
trap '[[ -n $pid ]] && kill $pid 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
key=$(head -c 32 /dev/urandom | base64)
cat > "$work/nodes.json" <<JSON
[{"id":"eu-1","name":"EU 1","region":"eu","probe_ip":"192.0.2.1","public_key":"$key","endpoint":"192.0.2.1:51820"},
 {"id":"eu-2","name":"EU 2","region":"eu","probe_ip":"192.0.2.2","public_key":"$key","endpoint":"192.0.2.2:51820"},
 {"id":"us-1","name":"US 1","region":"us","probe_ip":"198.51.100.1","public_key":"$key","endpoint":"198.51.100.1:51820"}]
JSON
"$build/velkar-backend" serve --db "$work/db" --port 0 --nodes "$work/nodes.json" > "$work/out" 2>/dev/null &
pid=$!
for _ in $(seq 100); do [[ -s $work/out ]] && break; sleep 0.1; done
addr=$(sed -n 's/^listening on //p' "$work/out")
"$build/velkar-backend" admin --db "$work/db" create-user bench secret1 --hours 10 >/dev/null
VELKAR_BENCH_TOKEN=$("$build/velkar-backend" admin --db "$work/db" issue-token bench) \
VELKAR_BENCH_API_URL="http://$addr" "$build/api_bench" "$@"
