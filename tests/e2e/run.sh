#!/usr/bin/env bash
# Runs the end-to-end tests against a built ostrel-local-mcp: run.sh PATH-TO-BINARY.
# Installs the pinned client from package-lock.json when it is missing or stale.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 PATH-TO-ostrel-local-mcp" >&2
  exit 2
fi
binary="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
cd "$(dirname "$0")"
if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
OSTREL_BINARY="$binary" node --test --test-concurrency=4 ./*.test.js
