#!/usr/bin/env bash
# Fails when a tracked file reaches for data outside the checkout: a clone on its own
# must build and pass its tests.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='(\.\./)+shared\b|shared/(fixtures|bench-data)|PROJECT_SOURCE_DIR\}/\.\.|/work/'
if git grep -nIE "$pattern" -- . ':!scripts/check_self_contained.sh'; then
  echo "These tracked files name a path outside the checkout." >&2
  exit 1
fi
