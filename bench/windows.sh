#!/usr/bin/env bash
# The Windows build under Wine beside the Linux build, in one run: cold start to the first
# frame and RSS with the System Monitor open (bench/windows_measure.sh), and the sizes of what
# a Windows user downloads: the release ZIP and the installer. Figures for the record, no
# goal. Updates that section of BENCHMARKS.md; ./scripts/bench runs it last.
# Usage: bench/windows.sh [ROUNDS]   (sessions of each build, default 3; about six minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

install_packages libbenchmark-dev libxdamage-dev
use_runtime_dir
rounds=${1:-3}
# The benchmarks' tree, as ./scripts/bench configures it, and a Windows tree of the windows
# preset (Release) whose release that tree's packer signs with its development key.
build=build-bench windows=build-bench-windows
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVREL_BENCH=ON >/dev/null
cmake --build "$build" --target kavrel-admin brain-sim first_frame kavrel-release
KAVREL_WINDOWS_TOOLCHAIN=$(scripts/windows-toolchain --print-prefix)
export KAVREL_WINDOWS_TOOLCHAIN
cmake --preset windows -B "$windows" -DKAVREL_HOST_TREE="$PWD/$build" \
    -DKAVREL_DEV_TRUST_DIR="$PWD/$build/dev-trust" >/dev/null
cmake --build "$windows" --target windows_release windows_installer

rows=$(loopback_only xvfb-run -a -s "-screen 0 1280x1024x24" bench/windows_measure.sh "$build" "$windows" "$rounds")

release=$windows/release
version=$(sed -n 's/^KAVREL_PRODUCT_VERSION:STRING=\([^+]*\).*/\1/p' "$windows/CMakeCache.txt")
size() { awk -v b="$(stat -c %s "$1")" 'BEGIN { printf "%.1f MB (%d bytes)", b / 1048576, b }'; }
unpacked=$(du -sb "$release/kavrel-admin" | awk '{ printf "%.1f MB", $1 / 1048576 }')
files=$(find "$release/kavrel-admin" -type f | wc -l)
section=$(cat <<SECTION
## The Windows build under Wine beside the Linux build

Written by \`bench/windows.sh\` on $(date -u '+%Y-%m-%d %H:%M') UTC; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (shared machine).
Figures for the record, no goal. The Linux build is the benchmarks' (RelWithDebInfo), the
Windows one the \`windows\` preset's (Release, mingw-w64), run as its release folder holds it
with Wine $("$(sed -n 's/^KAVREL_WINE64:FILEPATH=//p' "$windows/CMakeCache.txt")" --version | sed 's/^wine-//') on Xvfb; the simulator on loopback in a namespace with
only \`lo\`. Cold start: \`bench/first_frame\` (the first damage report of a top-level window
after the fork), median of ${KAVREL_BENCH_COLD_RUNS:-10} after one warm-up, the three alternating; the Windows
program started as \`wine64 kavrel-admin.exe\` in a prefix whose server and services already
run, as a Windows session's do. Under Wine too the window's first content is the whole page
(screens taken every 150 ms by hand showed no blank window before it). RSS: connected to the
simulator, the System Monitor opened with the mouse (its first range shown), read 10 s later,
median of $rounds sessions each, alternating: \`VmRSS\` of the dashboard's process, for the
Windows build the one process that runs kavrel-admin.exe (\`wine64\`, which takes the
program's command line and maps the executable, its DLLs and Wine's own; this Wine starts no
separate preloader process); Wine's server and its services in that prefix stand beside it,
not in it.

| Build | Cold start to first frame | RSS, connected, System Monitor open |
|---|---|---|
$rows

| What a Windows user downloads | Size |
|---|---|
| Release ZIP \`kavrel-admin-$version-windows.zip\` (what the release feed delivers) | $(size "$release/kavrel-admin-$version-windows.zip") |
| Installer \`kavrel-admin-$version-setup.exe\` (NSIS, LZMA) | $(size "$release/kavrel-admin-$version-setup.exe") |
| Installed folder (the release folder, $files files) | $unpacked |
SECTION
)
write_bench_section "The Windows build under Wine beside the Linux build" "$section"
echo "$section"
