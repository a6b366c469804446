#!/usr/bin/env bash
# kavrel-brain's reading with all its collectors beside the floor of reading the same files,
# on a fixture machine (8 interfaces, 8 disks, 20 containers, 200 processes, 16 on the GPU)
# and on this one; and the current answer's size. What a reading touches is taken from
# strace, so the floor reads exactly those files. Updates its section of BENCHMARKS.md.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

install_packages libbenchmark-dev libxdamage-dev strace
# The benchmarks' tree, as ./scripts/bench configures it.
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_BENCH=ON >/dev/null
cmake --build "$build" --target collectors_bench
bench="$build/bench/collectors_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" fixture "$work/machine"
rows=""
for root in "$work/machine" /; do
    name=$([ "$root" = / ] && echo live || echo fixture)
    strace -ff -ttt -y -qq -e trace=openat,readlink,readlinkat,newfstatat,statx \
        -o "$work/trace.$name" "$bench" once "$root"
    rows+=$("$bench" measure "$root" "$work/trace.$name")$'\n'
    # The same on one CPU: what the hand-overs between threads cost on this (virtual) machine.
    rows+=$(taskset -c 1 "$bench" measure "$root" "$work/trace.$name" "(one CPU)" | head -1)$'\n'
done
section=$(cat <<SECTION
## kavrel-brain's collectors

Written by \`bench/brain-collectors.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC; load average $(cut -d' ' -f1-3 /proc/loadavg).
A reading with every collector (each on its thread, as the service takes them), median of 41,
beside the floor: the files, folders and links that reading touched (strace), read one after
the other by plain C calls in the same run. CPU is the process's, all threads. "One CPU":
the same pinned to one CPU, without the wake-ups of other (virtual) CPUs a hand-over costs.

| Measure | Figure | Goal | Verdict |
|---|---|---|---|
${rows%$'\n'}
SECTION
)
write_bench_section "kavrel-brain's collectors" "$section"
echo "$section"
