#!/usr/bin/env bash
# kavrel-brain beside the real dashboard: its CPU and memory while the dashboard polls
# with the system monitor open, and the 7-day history request. Updates the kavrel-brain
# section of BENCHMARKS.md. Usage: bench/brain-agent.sh [SECONDS]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

install_packages libbenchmark-dev libxdamage-dev
use_runtime_dir
# The benchmarks' tree, as ./scripts/bench configures it.
build=build-bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_BENCH=ON >/dev/null
cmake --build "$build" --target brain_load kavrel-brain
rows=$(loopback_only xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QUICK_CONTROLS_STYLE=Material \
    "$build/bench/brain_load" "${1:-60}" | grep '^| ')
section=$(cat <<SECTION
## kavrel-brain beside the dashboard

Written by \`bench/brain-agent.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC; load average $(cut -d' ' -f1-3 /proc/loadavg).
The service reads this machine's /proc and /sys and holds a full week (10,080 samples);
the real dashboard, on Xvfb, polls it on loopback with the system monitor open.

| Measure | Figure | Goal | Verdict |
|---|---|---|---|
$rows
SECTION
)
write_bench_section "kavrel-brain beside the dashboard" "$section"
echo "$section"
