#!/usr/bin/env bash
# Builds the fuzz targets (build-fuzz/, clang-14) and runs each for SECONDS.
# Usage: fuzz/fuzz.sh SECONDS CORPUS_ROOT [TARGET...]
# Each target starts from its seeds in fuzz/corpus/<target> plus whatever CORPUS_ROOT/<target>
# already holds, and adds what it finds there. Inputs that crash or break a promise are kept
# in build-fuzz/findings/. Non-zero when any target found something.
# FUZZ_RUNS, when set, also ends a target after that many executions.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

seconds=$1
corpus_root=$2
shift 2

install_packages
if [ ! -f build-fuzz/build.ninja ]; then
    CC=clang-14 CXX=clang++-14 cmake -S fuzz -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build-fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for file in fuzz/targets/*.cpp; do
        target=$(basename "$file" .cpp)
        [ -x "build-fuzz/fuzz_$target" ] && targets+=("$target")
    done
fi

mkdir -p build-fuzz/findings
failed=()
printf '%-20s %12s %8s %8s  %s\n' target runs seconds rss_mb result
for target in "${targets[@]}"; do
    corpus="$corpus_root/$target"
    mkdir -p "$corpus"
    log="build-fuzz/findings/$target.log"
    dict=()
    case "$target" in
    version_compare | date_display | zip_name | unpack | elf_version | release_signature) ;;
    *) dict=(-dict=fuzz/json.dict) ;;
    esac
    runs_limit=()
    [ -n "${FUZZ_RUNS:-}" ] && runs_limit=(-runs="$FUZZ_RUNS")
    status=0
    "build-fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
        -max_len=65536 -print_final_stats=1 "${dict[@]}" "${runs_limit[@]}" \
        -artifact_prefix="build-fuzz/findings/$target-" "$corpus" "fuzz/corpus/$target" \
        >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
    result=ok
    if [ "$status" -ne 0 ]; then
        result="FOUND (see $log)"
        failed+=("$target")
    fi
    elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    printf '%-20s %12s %8s %8s  %s\n' "$target" "${runs:-?}" "${elapsed:-$seconds}" "${rss:-?}" "$result"
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzzing found inputs that break: ${failed[*]}" >&2; exit 1; }
