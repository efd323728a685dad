#!/usr/bin/env bash
# The program's main job on a small demo: for now the engine's benchmarks.
set -euo pipefail
program="$1"
bench="$(dirname "$program")/ostrel_bench"
if [ -x "$bench" ]; then
  "$bench" --benchmark_min_time=0.2
else
  echo "ostrel_bench was not built" >&2
  exit 1
fi
