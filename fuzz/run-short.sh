#!/usr/bin/env bash
# A few seconds per target from the seeds alone, as part of ./scripts/test.
set -euo pipefail
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$(dirname "$0")/fuzz.sh" "${FUZZ_SECONDS:-5}" "$corpus" "$@"
