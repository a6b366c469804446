#!/usr/bin/env bash
# Builds the fuzz targets (in the sanitizer tree, build-asan/) and runs each for SECONDS.
# Usage: fuzz/fuzz.sh SECONDS CORPUS_ROOT [TARGET...]
# Each target starts from its seeds in fuzz/corpus/<target> plus whatever CORPUS_ROOT/<target>
# already holds, and adds what it finds there. Inputs that crash or break a promise are kept
# in build-asan/fuzz-findings/. Non-zero when any target found something.
# FUZZ_RUNS, when set, also ends a target after that many executions.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

seconds=$1
corpus_root=$2
shift 2

install_packages
build_preset asan
build=build-asan

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for file in fuzz/targets/*.cpp; do
        target=$(basename "$file" .cpp)
        [ -x "$build/fuzz/fuzz_$target" ] && targets+=("$target")
    done
fi

findings=$build/fuzz-findings
mkdir -p "$findings"

# One target: its log and its exit status in $findings.
fuzz_one() {
    local target=$1 corpus="$corpus_root/$1" log="$findings/$1.log" dict=() runs_limit=() status=0
    mkdir -p "$corpus"
    case "$target" in
    version_compare | date_display | zip_name | unpack | elf_version | release_signature | \
        pairing_code) ;;
    http_response) dict=(-dict=fuzz/http.dict) ;;
    brain_config) dict=(-dict=fuzz/config.dict) ;;
    kernel_files) dict=(-dict=fuzz/kernel.dict) ;;
    *) dict=(-dict=fuzz/json.dict) ;;
    esac
    [ -n "${FUZZ_RUNS:-}" ] && runs_limit=(-runs="$FUZZ_RUNS")
    "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=30 \
        -max_len=65536 -print_final_stats=1 "${dict[@]}" "${runs_limit[@]}" \
        -artifact_prefix="$findings/$target-" "$corpus" "fuzz/corpus/$target" \
        >"$log" 2>&1 || status=$?
    echo "$status" >"$findings/$target.status"
}

# Each target is one busy thread: as many at a time as there are cores.
jobs_at_once=$(nproc)
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs_at_once" ]; do wait -n || true; done
    fuzz_one "$target" &
done
wait

failed=()
printf '%-20s %12s %8s %8s  %s\n' target runs seconds rss_mb result
for target in "${targets[@]}"; do
    log="$findings/$target.log"
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log")
    elapsed=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log")
    result=ok
    if [ "$(cat "$findings/$target.status")" -ne 0 ]; then
        result="FOUND (see $log)"
        failed+=("$target")
    fi
    printf '%-20s %12s %8s %8s  %s\n' "$target" "${runs:-?}" "${elapsed:-$seconds}" "${rss:-?}" "$result"
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzzing found inputs that break: ${failed[*]}" >&2; exit 1; }
