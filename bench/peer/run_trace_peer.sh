#!/usr/bin/env bash
# Measures BM_TraceReplay and Loro's replay of the same trace in one run, the two
# interleaved round by round so both see the same machine load, and prints each
# round and the medians. Usage: bench/peer/run_trace_peer.sh [ROUNDS] [BUILD_DIR]
# Loro comes from the npm registry (bench/peer/package-lock.json) on first use.
set -euo pipefail

rounds="${1:-5}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${2:-$root/build/release}"
bench="$build/ostrel_bench"

if [[ ! -x "$bench" ]]; then
  echo "No $bench: build first (make build)" >&2
  exit 1
fi
if [[ ! -d "$here/node_modules/loro-crdt" ]]; then
  (cd "$here" && npm ci --no-audit --no-fund >/dev/null)
fi

ours=()
loro=()
for ((i = 1; i <= rounds; i++)); do
  ms="$("$bench" --benchmark_filter='^BM_TraceReplay' --benchmark_format=csv 2>/dev/null |
    awk -F, '/^"BM_TraceReplay/ { print $3 }')"
  peer="$(node "$here/loro_trace_replay.mjs")"
  peer_ms="$(sed -E 's/.*"replay_ms":([0-9.]+).*/\1/' <<<"$peer")"
  ours+=("$ms")
  loro+=("$peer_ms")
  printf 'round %d: BM_TraceReplay %.1f ms, Loro %.1f ms\n' "$i" "$ms" "$peer_ms"
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
m_ours="$(median "${ours[@]}")"
m_loro="$(median "${loro[@]}")"
echo "peer: $peer"
printf 'median of %d: BM_TraceReplay %.1f ms, Loro %.1f ms, ratio %.2f\n' "$rounds" "$m_ours" "$m_loro" \
  "$(awk -v a="$m_ours" -v b="$m_loro" 'BEGIN { print a / b }')"
