#!/bin/bash
# Builds the libFuzzer targets of fuzz/ with clang 19 (address and undefined-behaviour
# sanitizers) into build-fuzz and runs each for the given seconds (default 120).
# Not part of the normal build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/usage.bash"
usage="[FUZZ_RUNS=N] [FUZZ_CXX=clang++-19] [FUZZ_BUILD_DIR=DIR] scripts/fuzz.sh [SECONDS]   (default 120 each)"
args_check "$usage" 0 1 "$@"
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-120}
args_count "$usage" SECONDS "$seconds"
mkdir -p "$out"

# clang 19: older clang cannot compile libstdc++'s std::expected.
cxx=${FUZZ_CXX:-clang++-19}
flags=(-std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src"
       -DVELKAR_DEFAULT_API_URL=\"https://api.velkar.example\")
libs=($(pkg-config --libs libgcrypt) -lfmt)
core=("$root"/src/wireguard/*.cpp "$root"/src/config/keys.cpp "$root"/src/config/wg_config.cpp "$root"/src/util/text.cpp "$root"/src/util/utf8.cpp "$root"/src/net/ipv4.cpp
      "$root"/src/game/log_line_parser.cpp "$root"/src/game/log_event.cpp "$root"/src/game/profile.cpp
      "$root"/src/game/profile_builtin.cpp "$root"/src/config/settings.cpp "$root"/src/json/*.cpp
      "$root"/src/api_client/api_records.cpp "$root"/src/http/*.cpp "$root"/src/app/command_line.cpp
      "$root"/src/api_client/api_client.cpp "$root"/src/api_client/api_error.cpp
      "$root"/src/api_client/request_body.cpp "$root"/src/app/api_mode_lines.cpp "$root"/src/latency/rank_line.cpp
      "$root"/src/util/display_text.cpp
      "$root"/src/util/base64.cpp "$root"/src/platform/linux/random_linux.cpp
      "$root"/src/platform/linux/files_linux.cpp "$root"/src/platform/linux/process_linux.cpp
      "$root"/src/platform/linux/token_store_linux.cpp "$root"/fuzz/resolver_stub.cpp)
targets=(wireguard_decapsulate_fuzz wg_config_fuzz utf8_fuzz json_records_fuzz log_line_fuzz text_inputs_fuzz)
# FUZZ_TARGETS: only these (names as above, separated by blanks).
[ -n "${FUZZ_TARGETS:-}" ] && read -r -a targets <<< "$FUZZ_TARGETS"
# FUZZ_RUNS: stop each target after this many executions instead of after the time.
limit=(-max_total_time="$seconds")
[ -n "${FUZZ_RUNS:-}" ] && limit=(-runs="$FUZZ_RUNS")

# The shared sources once (with the fuzzer's instrumentation, no main), then each target.
mkdir -p "$out/obj"
objects=()
for src in "${core[@]}"; do
  obj="$out/obj/$(realpath --relative-to="$root" "$src" | tr / _).o"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find "$root/src" -name '*.hpp' -newer "$obj" -print -quit)" ]; then
    echo "== compiling ${src#"$root"/}"
    "$cxx" "${flags[@]/-fsanitize=fuzzer,/-fsanitize=fuzzer-no-link,}" -c "$src" -o "$obj"
  fi
  objects+=("$obj")
done
for target in "${targets[@]}"; do
  echo "== building $target"
  "$cxx" "${flags[@]}" "$root/fuzz/$target.cpp" "${objects[@]}" "${libs[@]}" -o "$out/$target"
done

for target in "${targets[@]}"; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$root/fuzz/corpus/${target%_fuzz}" ] && seeds=("$root/fuzz/corpus/${target%_fuzz}")
  echo "== running $target (${limit[*]})"
  (cd "$out" && "./$target" "${limit[@]}" -max_len=4096 -print_final_stats=1 "$corpus" "${seeds[@]}")
done
