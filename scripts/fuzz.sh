#!/bin/bash
# Builds the libFuzzer targets of fuzz/ with clang 19 (address and undefined-behaviour
# sanitizers) into build-fuzz and runs each for the given seconds (default 120).
# Not part of the normal build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-120}
mkdir -p "$out"

# clang 19: older clang cannot compile libstdc++'s std::expected.
cxx=${FUZZ_CXX:-clang++-19}
flags=(-std=c++23 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root/src")
libs=($(pkg-config --libs libgcrypt) -lfmt)
core=("$root"/src/wireguard/*.cpp "$root"/src/config/keys.cpp "$root"/src/config/wg_config.cpp "$root"/src/util/text.cpp "$root"/src/util/utf8.cpp "$root"/src/net/ipv4.cpp
      "$root"/src/game/log_line_parser.cpp
      "$root"/src/util/base64.cpp "$root"/src/platform/linux/random_linux.cpp
      "$root"/src/platform/linux/files_linux.cpp "$root"/fuzz/resolver_stub.cpp)

for target in wireguard_decapsulate_fuzz wg_config_fuzz utf8_fuzz; do
  echo "== building $target"
  "$cxx" "${flags[@]}" "$root/fuzz/$target.cpp" "${core[@]}" "${libs[@]}" -o "$out/$target"
done

for target in wireguard_decapsulate_fuzz wg_config_fuzz utf8_fuzz; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  seeds=()
  [ "$target" = wg_config_fuzz ] && seeds=("$root/fuzz/corpus/wg_config")
  echo "== running $target for ${seconds}s"
  (cd "$out" && "./$target" -max_total_time="$seconds" -max_len=2048 -print_final_stats=1 "$corpus" "${seeds[@]}")
done
