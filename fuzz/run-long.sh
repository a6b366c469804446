#!/usr/bin/env bash
# Long runs: SECONDS per target (default an hour), growing a corpus kept in
# build-asan/fuzz-corpus/ across runs. Usage: fuzz/run-long.sh [SECONDS] [TARGET...]
set -euo pipefail
seconds=${1:-3600}
shift $(($# > 0 ? 1 : 0))
here=$(dirname "$0")
"$here/fuzz.sh" "$seconds" "$here/../build-asan/fuzz-corpus" "$@"
