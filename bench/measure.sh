#!/usr/bin/env bash
# The measurements behind ./scripts/bench. Runs inside its loopback-only namespace on an X
# display (xvfb-run), prints the results and writes them as a Markdown report.
#
#   bench/measure.sh BUILD_DIR REPORT_FILE COMMAND_TEXT
#
# KAVREL_BROWSER_PEER may hold the browser peer's line ("browser-peer rss_mb=N cpu_pct=N").
#
# The machine is shared and noisy: every figure is taken next to its reference in this
# one run (alternating where it can), and repeated figures are medians.
set -euo pipefail
build=$1 report=$2 command=$3
work=$build/bench-run
rm -rf "$work" && mkdir -p "$work"
app=$build/src/kavrel-admin
floor=$build/bench/floor_window
sim_log=$work/brain-sim.log
cold_runs=${KAVREL_BENCH_COLD_RUNS:-10}
idle_seconds=60
tick=$(getconf CLK_TCK)
# Where the dashboard of this build looks for its Brain PC, the simulator.
source "$build/dev-addresses.sh"

source "$(dirname "$0")/common.sh"
log() { echo "bench: $*" >&2; }
fail() {
    log "$*"
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$work/failure.png" || true
    exit 1
}
# "met" when the figure is at most the goal.
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "**missed**") }'; }
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# The same for the threads that draw: Qt Quick's render thread and llvmpipe's rasterizers.
draw_ticks() { cat /proc/"$1"/task/*/stat 2>/dev/null | awk '$2 ~ /^\((QSGRenderThread|llvmpipe-[0-9]+)\)$/ { s += $14 + $15 } END { print s + 0 }'; }
share() { awk -v t="$1" -v hz="$tick" -v s="$idle_seconds" 'BEGIN { printf "%.2f", 100 * t / hz / s }'; }
# Resident memory of the software GL stack (llvmpipe and the LLVM it compiles shaders with).
gl_kb() { awk '/^[0-9a-f]+-[0-9a-f]+ / { gl = ($6 ~ /libLLVM|swrast_dri|libgallium|libglapi|libGLX_mesa/) } /^Rss:/ && gl { s += $2 } END { print s + 0 }' "/proc/$1/smaps"; }
log_lines() { wc -l <"$sim_log"; }
# Requests per endpoint (path without query) in the simulator's log lines $1+1 .. $2.
count_requests() {
    sed -n "$(($1 + 1)),$2p" "$sim_log" | awk '$3 ~ /^\// { sub(/\?.*/, "", $3); n[$3]++ } END { for (p in n) print p, n[p] }'
}
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

rows=()
row() { rows+=("| $1 | $2 | $3 | $4 | $5 | $6 |"); }

# --- Micro benchmarks --------------------------------------------------------------
micro=()
for binary in bench_core bench_history; do
    log "micro: $binary"
    "$build/bench/$binary" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_color=false >"$work/$binary.txt" 2>/dev/null
    # "name_median   1.68 ms   1.15 ms   5 [counters]": the wall-clock median.
    while read -r name real unit _; do
        micro+=("| ${name%_median} | $real $unit |")
    done < <(grep -E '^[^ ]+_median ' "$work/$binary.txt")
done

# --- Release download: peak memory against idle ---------------------------------------
log "release download: 500 MB from loopback"
if "$build/bench/update_download" 500 >"$work/download.txt" 2>/dev/null; then verdict=met; else verdict="**missed**"; fi
download_idle=$(awk '/^RSS idle:/ { print $3 }' "$work/download.txt")
download_peak=$(awk '/^RSS peak during it:/ { print $5 }' "$work/download.txt")
download_above=$(awk '/^peak above idle:/ { print $4 }' "$work/download.txt")
row "Peak RSS while a 500 MB release downloads (above idle)" "$download_peak MB ($download_above MB)" \
    "idle $download_idle MB" "" "≤ idle + 50 MB" "$verdict"

# Each renderer the application may draw with, the one it chooses here first: its figures
# carry the goals; the other's stand beside them for comparison.
chosen_label="Qt Quick software renderer, chosen here"
other_label="Qt's default renderer (OpenGL on llvmpipe)"
gl_rows=()
app_rss=""

# --- Cold start: process start to first frame, alternating with the floor -----------
# Both programs under the same renderer: the floor is "a window drawn this way".
cold_start() { # LABEL ENV...
    local label=$1
    shift
    log "cold start ($label): $cold_runs runs each after one warm-up, alternating"
    : >"$work/cold-floor" && : >"$work/cold-app"
    for run in $(seq 0 "$cold_runs"); do
        f=$(env "$@" "$build/bench/first_frame" "$floor") || fail "floor window: no first frame"
        a=$(env "$@" "$build/bench/first_frame" "$app") || fail "dashboard: no first frame"
        [ "$run" -eq 0 ] && continue # warm-up: files into the page cache
        echo "$f" >>"$work/cold-floor"
        echo "$a" >>"$work/cold-app"
    done
    cold_floor=$(median <"$work/cold-floor")
    cold_app=$(median <"$work/cold-app")
    cold_ratio=$(ratio "$cold_app" "$cold_floor")
}
cold_start chosen
row "Cold start to first frame (median of $cold_runs)" "$cold_app ms" "floor window $cold_floor ms" \
    "$cold_ratio×" "≤ 1.3× floor" "$(verdict "$cold_ratio" 1.3)"
cold_start rhi QT_QUICK_BACKEND=rhi
gl_rows+=("| Cold start to first frame (median of $cold_runs) | $cold_app ms | floor window $cold_floor ms | $cold_ratio× |")

# --- One session: the dashboard connected to the simulator in its own process -------
# Drives the session up to the week shown, with the floor window beside it; sets app_pid,
# sim_pid, floor_pid and window.
session() { # LABEL ENV...
    local label=$1
    shift
    log "session ($label): simulator and dashboard"
    : >"$sim_log"
    # No certificate: the simulator serves no release feed, so the update check fails quietly.
    "$build/tools/brain-sim/brain-sim" --port "$KAVREL_DEV_API_PORT" --control-port "$KAVREL_DEV_CONTROL_PORT" \
        --wol-address "$KAVREL_DEV_WOL_BROADCAST" --wol-port "$KAVREL_DEV_WOL_PORT" \
        --tls-certificate /dev/null >"$sim_log" 2>&1 &
    sim_pid=$!
    pids+=("$sim_pid")
    env "$@" "$app" >"$work/kavrel-admin-$label.log" 2>&1 &
    app_pid=$!
    pids+=("$app_pid")
    window=$(timeout 30 xdotool search --sync --name '^Kavrel Admin$' | head -n 1) || fail "no dashboard window"
    sleep 1
    # Connect is the first control in the tab order.
    mark=$(log_lines)
    xdotool windowfocus --sync "$window" key Tab space
    wait_for_request "$mark" "GET /metrics/hardware/history"
    sleep 2
    # The System Monitor header (not a keyboard control) sits below the first row.
    mark=$(log_lines)
    xdotool mousemove --window "$window" "${monitor_header[@]}" click 1
    wait_for_request "$mark" "GET /metrics/events/cpu"
    # From Disconnect, the tab order runs over Shutdown, Reboot, Pair with Brain PC, Check for
    # Updates and the history's range segments 1h, 6h, 24h, 7d.
    mark=$(log_lines)
    xdotool key Tab Tab Tab Tab Tab Tab Tab Tab space
    wait_for_request "$mark" "GET /metrics/hardware/history"
    history_request=$(tail -n +"$((mark + 1))" "$sim_log" | grep -m 1 "GET /metrics/hardware/history")
    from=$(sed -E 's/.*from=([^&]*)&.*/\1/' <<<"$history_request")
    to=$(sed -E 's/.*to=([^ ]*) .*/\1/' <<<"$history_request")
    span=$(($(date -d "$to" +%s) - $(date -d "$from" +%s)))
    [ "$span" -eq 604800 ] || fail "the range picked spans $span s, not 7 days"
    sleep 10 # the week drawn, the charts settled
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$work/session-7d-$label.png" || true

    # The floor window beside it, for the same readings.
    env "$@" "$floor" >/dev/null 2>&1 &
    floor_pid=$!
    pids+=("$floor_pid")
    timeout 30 xdotool search --sync --name '^Kavrel Floor$' >/dev/null || fail "no floor window"
    sleep 5

    app_rss=$(kb_of "$app_pid" VmRSS) app_pss=$(kb_of "$app_pid" Pss smaps_rollup) app_gl=$(gl_kb "$app_pid")
    floor_rss=$(kb_of "$floor_pid" VmRSS) floor_pss=$(kb_of "$floor_pid" Pss smaps_rollup) floor_gl=$(gl_kb "$floor_pid")
    sim_rss=$(kb_of "$sim_pid" VmRSS)

    log "idle ($label): $idle_seconds s with the monitor open"
    start_lines=$(log_lines) app_ticks=$(cpu_ticks "$app_pid") app_draw=$(draw_ticks "$app_pid")
    floor_ticks=$(cpu_ticks "$floor_pid")
    sleep "$idle_seconds"
    end_lines=$(log_lines)
    app_cpu=$(share $(($(cpu_ticks "$app_pid") - app_ticks)))
    app_draw_cpu=$(share $(($(draw_ticks "$app_pid") - app_draw)))
    floor_cpu=$(share $(($(cpu_ticks "$floor_pid") - floor_ticks)))

    # The floor window lies over the dashboard (no window manager stacks them): gone before
    # the next click.
    kill "$floor_pid" && wait "$floor_pid" 2>/dev/null || true
}
end_session() {
    kill "$app_pid" "$sim_pid" 2>/dev/null || true
    wait "$app_pid" "$sim_pid" 2>/dev/null || true
}

session chosen
row "RSS, connected, monitor open, 7d (10,080 samples) shown" "$(mb "$app_rss") MB" \
    "floor window $(mb "$floor_rss") MB" "$(ratio "$app_rss" "$floor_rss")×" "≤ 120 MB" \
    "$(verdict "$(mb "$app_rss")" 120)"
row "PSS, same moment" "$(mb "$app_pss") MB" "floor window $(mb "$floor_pss") MB" \
    "$(ratio "$app_pss" "$floor_pss")×" "≤ 80 MB" "$(verdict "$(mb "$app_pss")" 80)"
row "of the RSS: software GL (llvmpipe, LLVM)" "$(mb "$app_gl") MB" "floor window $(mb "$floor_gl") MB" "" "" ""
row "Dashboard's own RSS (dashboard − floor window)" "$(mb $((app_rss - floor_rss))) MB" "" "" "" ""
row "Simulator RSS (own process, not counted above)" "$(mb "$sim_rss") MB" "" "" "" ""
row "CPU over $idle_seconds s, connected, 5 s poll, monitor open (7d shown)" "$app_cpu % of a core" \
    "floor window $floor_cpu %" "" "≤ 0.4 %" "$(verdict "$app_cpu" 0.4)"
count_requests "$start_lines" "$end_lines" >"$work/requests-open"
chosen_rss=$app_rss

log "requests: $idle_seconds s with the monitor closed"
xdotool mousemove --window "$window" "${monitor_header[@]}" click 1
sleep 3 # answers of the last open repaint land
start_lines=$(log_lines) app_ticks=$(cpu_ticks "$app_pid")
sleep "$idle_seconds"
end_lines=$(log_lines)
row "CPU over $idle_seconds s, connected, monitor closed" "$(share $(($(cpu_ticks "$app_pid") - app_ticks))) % of a core" "" "" "" ""
count_requests "$start_lines" "$end_lines" >"$work/requests-closed"
end_session

session rhi QT_QUICK_BACKEND=rhi
gl_rows+=("| RSS, connected, monitor open, 7d shown | $(mb "$app_rss") MB | floor window $(mb "$floor_rss") MB | $(ratio "$app_rss" "$floor_rss")× |")
gl_rows+=("| PSS, same moment | $(mb "$app_pss") MB | floor window $(mb "$floor_pss") MB | $(ratio "$app_pss" "$floor_pss")× |")
gl_rows+=("| of the RSS: software GL (llvmpipe, LLVM) | $(mb "$app_gl") MB | floor window $(mb "$floor_gl") MB | |")
gl_rows+=("| CPU over $idle_seconds s, monitor open (7d shown) | $app_cpu % of a core | floor window $floor_cpu % | |")
gl_rows+=("| of it: drawing frames (render thread, llvmpipe) | $app_draw_cpu % | | |")
end_session
app_rss=$chosen_rss

# Requests per minute the timers make: health every 10 s; every 5 s tick current metrics,
# services and containers; the CPU events and weekly summary once per repaint of the open
# CPU card. A tick repaints when its reads start and again for each answer that lands in
# an event-loop turn of its own: 2 to 4 repaints, so 24 to 48 a minute.
cadence=()
for endpoint in /health /metrics/hardware/current /services/list /docker/containers \
    /metrics/events/cpu /metrics/summary/weekly /metrics/hardware/history; do
    case $endpoint in
    /health) expected_open=6 expected_closed=6 ;;
    /metrics/events/cpu | /metrics/summary/weekly) expected_open="24–48 (one per repaint)" expected_closed=0 ;;
    /metrics/hardware/history) expected_open=0 expected_closed=0 ;;
    *) expected_open=12 expected_closed=12 ;;
    esac
    open=$(awk -v p="$endpoint" '$1 == p { print $2 }' "$work/requests-open")
    closed=$(awk -v p="$endpoint" '$1 == p { print $2 }' "$work/requests-closed")
    cadence+=("| $endpoint | ${open:-0} | $expected_open | ${closed:-0} | $expected_closed |")
done

# --- Chart update: the real page with a week of history, frames timed ---------------
# "7d: 10080 samples; asked to arrived A ms; arrived to first frame F ms, to last frame L ms (N frames, longest X ms)"
history_frames() { # LABEL ENV...
    local label=$1
    shift
    log "chart update ($label): history_frames"
    env "$@" "$build/bench/history_frames" "$work/history-shots-$label" 30 >"$work/history_frames-$label.log" 2>&1 ||
        fail "history_frames failed: $(tail -n 3 "$work/history_frames-$label.log")"
    local lines
    lines=$(grep -E '^7d: ' "$work/history_frames-$label.log")
    first_frame=$(sed -E 's/.*arrived to first frame ([0-9.]+) ms.*/\1/' <<<"$lines" | sort -n | tail -n 1)
    switch_longest=$(sed -E 's/.*longest ([0-9.]+) ms.*/\1/' <<<"$lines" | sort -n | tail -n 1)
    polling=$(grep -E '^polling ' "$work/history_frames-$label.log")
    poll_longest=$(sed -E 's/.*longest frame ([0-9.]+) ms.*/\1/' <<<"$polling")
    poll_frames=$(sed -E 's/.*shown: ([0-9]+) frames.*/\1/' <<<"$polling")
    poll_redraws=$(sed -E 's/.* ([0-9]+) chart redraws.*/\1/' <<<"$polling")
}
history_frames chosen
row "History answer → three charts drawn, 10,080 samples (worst of 2)" "$first_frame ms" "" "" "≤ 50 ms" \
    "$(verdict "$first_frame" 50)"
row "Longest frame while polling 30 s, 7d shown" "$poll_longest ms" \
    "$poll_frames frames, $poll_redraws chart redraws" "" "≤ 50 ms" "$(verdict "$poll_longest" 50)"
row "Longest frame of a range switch 1h → 7d" "$switch_longest ms" "" "" "≤ 100 ms" \
    "$(verdict "$switch_longest" 100)"
history_frames rhi QT_QUICK_BACKEND=rhi
gl_rows+=("| History answer → three charts drawn (worst of 2) | $first_frame ms | | |")
gl_rows+=("| Longest frame while polling 30 s, 7d shown | $poll_longest ms | $poll_frames frames, $poll_redraws chart redraws | |")
gl_rows+=("| Longest frame of a range switch 1h → 7d | $switch_longest ms | | |")

# --- Browser peer (measured by scripts/bench just before, outside this namespace) ----
peer=${KAVREL_BROWSER_PEER:-}
if [ -n "$peer" ]; then
    peer_rss=$(sed -E 's/.*rss_mb=([0-9.]+).*/\1/' <<<"$peer")
    peer_cpu=$(sed -E 's/.*cpu_pct=([0-9.]+).*/\1/' <<<"$peer")
    peer_ratio=$(ratio "$(mb "$app_rss")" "$peer_rss")
    row "RSS against the browser peer (headless Chromium on Cockpit's overview)" "$(mb "$app_rss") MB" \
        "peer $peer_rss MB RSS, $peer_cpu % CPU" "$peer_ratio×" "≤ 0.3× peer" "$(verdict "$peer_ratio" 0.3)"
else
    row "RSS against the browser peer (headless Chromium on Cockpit's overview)" "$(mb "$app_rss") MB" \
        "not measured" "" "≤ 0.3× peer" "not measured"
fi

# --- Report -------------------------------------------------------------------------
# The sections other scripts and runs write (bench/brain-agent.sh, bench/windows.sh, the log
# viewer's, kavrel-brain's own) are kept as they are: every one whose heading is not this
# script's or method.md's.
own=$(printf '%s\n' "## Requests per minute by endpoint" "## Micro benchmarks" &&
    grep '^## ' "$(dirname "$0")/method.md")
others=$(awk -v own="$own" 'BEGIN { n = split(own, o, "\n"); for (i = 1; i <= n; i++) mine[o[i]] = 1 }
    /^## / { keep = 1; for (h in mine) if (index($0, h) == 1) keep = 0 } keep' "$report" 2>/dev/null || true)
{
    echo "# Benchmarks"
    echo
    echo "Written by \`$command\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
    echo "Machine: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
        "$(awk '/^MemTotal/ { printf "%.0f GB", $2 / 1048576 }' /proc/meminfo) RAM;" \
        "load average $(cut -d' ' -f1-3 /proc/loadavg) at the end (shared with other work)."
    echo "Display: Xvfb with Mesa's software GL (llvmpipe); the Brain PC is the simulator, in its own"
    echo "process, on loopback inside a network namespace that has only \`lo\`."
    echo
    echo "| Measure | Figure | Reference (same run) | Ratio | Goal | Verdict |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo
    echo "The figures above are the application as it runs here, with the renderer it chooses"
    echo "($chosen_label). The same measures with $other_label, same run:"
    echo
    echo "| Measure | Figure | Reference (same run) | Ratio |"
    echo "|---|---|---|---|"
    printf '%s\n' "${gl_rows[@]}"
    echo
    echo "## Requests per minute by endpoint (simulator's log, $idle_seconds s each)"
    echo
    echo "| Endpoint | Monitor open | Timers give | Monitor closed | Timers give |"
    echo "|---|---|---|---|---|"
    printf '%s\n' "${cadence[@]}"
    echo
    echo "## Micro benchmarks (Google Benchmark, median of 5 repetitions)"
    echo
    echo "| Benchmark | Time |"
    echo "|---|---|"
    printf '%s\n' "${micro[@]}"
    echo
    cat "$(dirname "$0")/method.md"
    [ -z "$others" ] || printf '\n%s\n' "$others"
} >"$report"
cat "$report"
