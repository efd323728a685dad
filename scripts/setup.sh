#!/usr/bin/env bash
# Installs the Debian packages a task needs. Safe to run again.
#   setup.sh run   what building and running the program (and its demo) needs
#   setup.sh test  that, and the tests, benchmarks, fuzzers and the end-to-end client
set -euo pipefail
mode="${1:-test}"

packages=(
  g++ cmake ninja-build make ccache pkg-config
  nlohmann-json3-dev libsqlite3-dev sqlite3 libicu-dev libssl-dev
)
case "$mode" in
  run) ;;
  test) packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang-16 libclang-rt-16-dev llvm-16 python3) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The end-to-end tests need Node 20 with npm; a machine that has node keeps its own.
if [ "$mode" = test ]; then
  command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi

[ "$mode" = test ] || exit 0
# The end-to-end tests and the schema check drive the program with the pinned MCP client.
e2e="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
if [ ! -d "$e2e/node_modules" ] || [ "$e2e/package-lock.json" -nt "$e2e/node_modules/.package-lock.json" ]; then
  (cd "$e2e" && npm ci --no-audit --no-fund --loglevel=error)
fi
