#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for the given number of
# seconds (default 60), starting from the seed corpus in fuzz/corpus/<target>. Any further
# arguments go to cmake (CI: -DOSTREL_WERROR=ON).
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
build=build/fuzz
export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}"
CXX=clang++-16 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF -DOSTREL_BENCH=OFF "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
for src in fuzz/*.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$name" ] && cp -n fuzz/corpus/"$name"/* "$corpus"/ 2>/dev/null || true
  echo "== $name for ${seconds}s"
  log="$build/$name.log"
  # A unit takes milliseconds, seconds on a loaded two-core machine short of memory: 60 s
  # spares those and still stops a unit that hangs, after the harnesses' own limits
  # (jsonrpc_fuzz: the 5 s drain, then 30 s for answers) have had their say.
  if ! (cd "$build" && "./$name" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$name") >"$log" 2>&1; then
    tail -80 "$log"
    echo "$name found a fault; the input is in $build" >&2
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)" "$log" || true
done
