#!/usr/bin/env bash
# The measurements behind bench/windows.sh: inside its loopback-only namespace on an X display
# (xvfb-run), the Linux dashboard and the Windows one under Wine, alternating, and prints the
# rows of its table.
#
#   bench/windows_measure.sh LINUX_BUILD WINDOWS_BUILD ROUNDS
#
# Three ways the dashboard runs here: the Linux build with the renderer it chooses (Qt Quick's
# software renderer on Xvfb), the Linux build with Qt's OpenGL renderer (on llvmpipe), and the
# Windows build under Wine, which chooses OpenGL there (Wine passes it to the same llvmpipe).
# Cold start: bench/first_frame, as for the main table, the Windows program started as
# `wine64 kavrel-admin.exe` into a prefix whose server and services already run (wineserver
# -p), as a Windows session's do. RSS: VmRSS of the dashboard's process, for the Windows build
# the wine64 process started for kavrel-admin.exe, which takes the program's command line and
# maps the executable, its DLLs and Wine's own; Wine's other processes of the prefix
# (wineserver and the services it starts) apart.
set -euo pipefail
build=$1 windows=$2 rounds=$3
source "$(dirname "$0")/common.sh"
source "$build/dev-addresses.sh"
work=$windows/bench-run
rm -rf "$work" && mkdir -p "$work"
sim_log=$work/brain-sim.log
cold_runs=${KAVREL_BENCH_COLD_RUNS:-10}
linux=$build/src/kavrel-admin
exe=$(realpath "$windows/release/kavrel-admin/kavrel-admin.exe")
wine64=$(sed -n 's/^KAVREL_WINE64:FILEPATH=//p' "$windows/CMakeCache.txt")
wine=$(command -v wine) wineboot=$(command -v wineboot) wineserver=$(command -v wineserver)
WINEPREFIX=$(realpath "$work")/prefix
export WINEPREFIX WINEDEBUG=-all
export WINEDLLOVERRIDES='winemenubuilder.exe,mscoree,mshtml=d'

log() { echo "bench: $*" >&2; }
fail() {
    log "${variant:-}: $*"
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$work/failure.png" || true
    exit 1
}
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; "$wineserver" -k 2>/dev/null || true' EXIT

# The prefix as the Windows suites have it (dialog font, a server kept running).
bash "$(dirname "$0")/../tests/wine/prefix.sh" setup "$wineboot" "$wineserver" "$wine" >/dev/null 2>&1

# variant: its label and how it is started
variants=(linux linux-gl windows)
label() {
    case $1 in
    linux) echo "Linux build, software renderer (its choice here)" ;;
    linux-gl) echo "Linux build, OpenGL renderer (llvmpipe)" ;;
    windows) echo "Windows build under Wine 8, OpenGL (its choice there)" ;;
    esac
}
# Sets run to how the variant is started.
command_of() {
    case $1 in
    linux) run=("$linux") ;;
    linux-gl) run=(env QT_QUICK_BACKEND=rhi "$linux") ;;
    windows) run=("$wine64" "$exe") ;;
    esac
}

# --- Cold start: the three alternating, one warm-up run of each not counted -----------
log "cold start: $cold_runs runs of each after one warm-up, alternating"
for run in $(seq 0 "$cold_runs"); do
    for variant in "${variants[@]}"; do
        command_of "$variant"
        ms=$("$build/bench/first_frame" "${run[@]}") || fail "no first frame"
        [ "$run" -eq 0 ] || echo "$ms" >>"$work/cold-$variant"
        # What Wine started for the program (its console host, the updater's check) ends
        # with it; the server and services stay.
        sleep 0.5
    done
done

# --- RSS: connected, the System Monitor open -------------------------------------------
# Driven with the mouse: Wine's windows on Xvfb (no window manager) get keys only now and
# then. Connect sits where Disconnect is drawn once connected (docs/windows-wine-connected.png),
# the System Monitor's header where common.sh says.
# Resident kilobytes of the prefix's Wine processes other than the program's.
wine_kb() {
    local total=0 pid
    for pid in $(pgrep -f 'wineserver|\.exe'); do
        [ "$pid" != "$1" ] || continue
        { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
        total=$((total + $(kb_of "$pid" VmRSS 2>/dev/null || echo 0)))
    done
    echo "$total"
}
session() { # <variant> <round>
    local variant=$1 round=$2 app_pid window mark
    : >"$sim_log"
    # No certificate: the simulator serves no release feed, so the update check fails quietly.
    "$build/tools/brain-sim/brain-sim" --port "$KAVREL_DEV_API_PORT" --control-port "$KAVREL_DEV_CONTROL_PORT" \
        --wol-address "$KAVREL_DEV_WOL_BROADCAST" --wol-port "$KAVREL_DEV_WOL_PORT" \
        --tls-certificate /dev/null >"$sim_log" 2>&1 &
    local sim_pid=$!
    pids+=("$sim_pid")
    command_of "$variant"
    "${run[@]}" >"$work/$variant-$round.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kavrel Admin$' | head -n 1) ||
        fail "no dashboard window"
    sleep 2
    mark=$(wc -l <"$sim_log")
    xdotool mousemove --window "$window" 307 245 click 1
    wait_for_request "$mark" "GET /metrics/hardware/history"
    sleep 2
    mark=$(wc -l <"$sim_log")
    xdotool mousemove --window "$window" "${monitor_header[@]}" click 1
    wait_for_request "$mark" "GET /metrics/events/cpu"
    sleep 10 # the monitor's cards drawn and polled
    # Wine gives the process that runs a Windows program that program's command line.
    [[ $(tr '\0' '\n' <"/proc/$app_pid/cmdline" | head -n 1) == */kavrel-admin* ]] ||
        fail "$app_pid is not the program's process"
    kb_of "$app_pid" VmRSS >>"$work/rss-$variant"
    [ "$variant" != windows ] || wine_kb "$app_pid" >>"$work/wine-$variant"
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$work/session-$variant-$round.png" || true
    kill "$app_pid" "$sim_pid" 2>/dev/null || true
    wait "$app_pid" "$sim_pid" 2>/dev/null || true
    # Now and then, after the Windows program, the display took no client for a while.
    local tries=0
    until xdotool getmouselocation >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "the X display takes no client 10 s after the program"
        sleep 0.1
    done
    [ "$tries" -eq 0 ] || log "the display took a client again after $tries tries"
    sleep 1
}
for round in $(seq "$rounds"); do
    for variant in "${variants[@]}"; do
        log "session $round of $rounds: $variant"
        session "$variant" "$round"
    done
done

for variant in "${variants[@]}"; do
    cold=$(median <"$work/cold-$variant")
    rss=$(median <"$work/rss-$variant")
    extra=""
    [ ! -s "$work/wine-$variant" ] || extra=" (Wine's server and services beside it: $(mb "$(median <"$work/wine-$variant")") MB)"
    echo "| $(label "$variant") | $(printf %.1f "$cold") ms | $(mb "$rss") MB$extra |"
done
