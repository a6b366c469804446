#!/usr/bin/env bash
# The browser peer of the benchmark table: headless Chromium showing Cockpit's overview page
# (live CPU and memory usage of this machine), served by cockpit-ws with a local bridge, all in a
# network namespace with only loopback up. After a warm-up it reads the whole peer, every process
# of both Chromium and Cockpit, for a window and prints one line on stdout:
#
#   browser-peer rss_mb=<N> pss_mb=<N> cpu_pct=<N.N>
#
# rss_mb, the headline figure, is the mean over the window of the RSS summed over the processes;
# pss_mb the same for PSS, which splits each shared page among the processes that map it.
# cpu_pct is their user + system time over the window, in % of one core. MB are MiB.
# BROWSER_PEER_WARMUP_S and BROWSER_PEER_WINDOW_S set the warm-up and the window (15 s, 60 s).
# docs/browser-peer.png shows the page as it is measured.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "${1:-}" != --in-namespace ]; then
    source "$here/../scripts/lib.sh"
    install_packages chromium cockpit-ws cockpit-bridge cockpit-system >&2
    # Neither peer may reach past loopback: Chromium keeps trying Google's hosts otherwise.
    loopback_only bash "$here/browser-peer.sh" --in-namespace
    exit
fi

warmup_s=${BROWSER_PEER_WARMUP_S:-15}
window_s=${BROWSER_PEER_WINDOW_S:-60}
sample_s=5
ready_timeout_s=60

work=$(mktemp -d)
ws_pid=
chromium_pid=

log() { echo "browser-peer: $*" >&2; }

# Every process of the peer: the descendants of what we started, and crashpad's handlers, which
# detach to init but name our folder on their command line.
peer_pids() {
    local named
    named=$(grep -lsF -- "$work" /proc/[0-9]*/cmdline | cut -d/ -f3 || true)
    { cat /proc/[0-9]*/stat 2>/dev/null || true; } |
        awk -v seeds="$ws_pid $chromium_pid $named" '
            {
                pid = $1
                sub(/^.*\) /, "")  # the command name may hold spaces and parentheses
                parent[pid] = $2
            }
            END {
                n = split(seeds, s, " ")
                for (i = 1; i <= n; i++) seed[s[i]] = 1
                for (pid in parent)
                    for (p = pid; p > 1; p = parent[p])
                        if (p in seed) { print pid; break }
            }'
}

# One reading of the whole peer: "<time s> <RSS kB> <PSS kB> <CPU ticks>". A child's ticks move
# into its parent's cutime/cstime when it is reaped, so adding those keeps a process that ends
# inside the window counted. One cat reads it all: /proc read line by line costs far more.
reading() {
    local pid files=() now=$EPOCHREALTIME
    for pid in $(peer_pids); do
        files+=("/proc/$pid/stat" "/proc/$pid/smaps_rollup")
    done
    # A process that has just ended, or awaits its parent's wait, has no memory to read.
    { cat /dev/null "${files[@]}" 2>/dev/null || true; } |
        awk -v now="$now" '
            /^[0-9]+ \(/ { sub(/^.*\) /, ""); ticks += $12 + $13 + $14 + $15; next }
            $1 == "Rss:" { rss += $2 }
            $1 == "Pss:" { pss += $2 }
            END { print now, rss + 0, pss + 0, ticks + 0 }'
}

# Chromium's helpers follow the browser within a second or two; whatever of the peer is still
# there after 5 s gets a KILL.
cleanup() {
    local pids
    mapfile -t pids < <(peer_pids)
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
    for _ in $(seq 10); do
        mapfile -t pids < <(peer_pids)
        [ ${#pids[@]} -gt 0 ] || break
        sleep 0.5
    done
    [ ${#pids[@]} -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A plain HTTP GET on the browser's DevTools port, which bash's /dev/tcp does without a client
# package. The browser keeps the connection open, so the body ends at its Content-Length.
devtools_get() {
    local port line length=0
    port=$(head -n1 "$work/profile/DevToolsActivePort" 2>/dev/null) || return 1
    (
        exec 3<>"/dev/tcp/127.0.0.1/$port"
        printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' "$1" >&3
        while IFS= read -r -t 5 line <&3 && [ "$line" != $'\r' ]; do
            case ${line,,} in content-length:*) length=${line//[^0-9]/} ;; esac
        done
        timeout 5 head -c "$length" <&3
    ) 2>/dev/null
}

# The shell titles the page after the part it shows, once that part has loaded: a login or
# error page never reads "Overview".
overview_shown() {
    local targets
    targets=$(devtools_get /json/list) || return 1
    grep -Eq '"title": *"Overview - ' <<<"$targets"
}

fail() {
    log "error: $*"
    log "page titles: $(devtools_get /json/list | grep -E '"title":' | tr -s ' ' | tr '\n' ' ' || true)"
    log "cockpit-ws log: $(tail -n 5 "$work/cockpit-ws.log" 2>/dev/null | tr '\n' ' ')"
    exit 1
}

/usr/lib/cockpit/cockpit-ws --no-tls --address 127.0.0.1 --port 0 --local-session=cockpit-bridge \
    >"$work/cockpit-ws.log" 2>&1 &
ws_pid=$!

port=
for _ in $(seq 50); do
    port=$(ss -Hltnp | awk -v owner="pid=$ws_pid," 'index($0, owner) { n = split($4, a, ":"); print a[n] }')
    [ -n "$port" ] && break
    kill -0 "$ws_pid" 2>/dev/null || fail "cockpit-ws ended at start"
    sleep 0.1
done
[ -n "$port" ] || fail "cockpit-ws did not listen"
log "cockpit-ws on 127.0.0.1:$port"

# Crashpad keeps its reports under the configuration folder: keep them in ours. The window has
# the dashboard's own size, so both lay out and paint the same area.
XDG_CONFIG_HOME="$work/config" /usr/bin/chromium --headless=new --no-sandbox --disable-gpu \
    --disable-quic --no-first-run --disable-background-networking --disable-component-update \
    --disable-sync --disable-default-apps --window-size=1200,860 --user-data-dir="$work/profile" \
    --remote-debugging-port=0 "http://127.0.0.1:$port/system" >"$work/chromium.log" 2>&1 &
chromium_pid=$!

deadline=$((SECONDS + ready_timeout_s))
until overview_shown; do
    kill -0 "$chromium_pid" 2>/dev/null || fail "Chromium ended before showing the overview"
    [ "$SECONDS" -lt "$deadline" ] || fail "no overview page after $ready_timeout_s s"
    sleep 0.5
done
log "overview shown; warming up for $warmup_s s"
sleep "$warmup_s"

log "measuring for $window_s s"
readings=("$(reading)")
for _ in $(seq $((window_s / sample_s))); do
    sleep "$sample_s"
    readings+=("$(reading)")
done
# Still the overview at the end: a crashed or navigated page would not count.
overview_shown || fail "the overview page was gone by the end of the window"

printf '%s\n' "${readings[@]}" |
    awk -v hz="$(getconf CLK_TCK)" '
        NR == 1 { first_time = $1; first_ticks = $4 }
        { rss += $2; pss += $3; last_time = $1; last_ticks = $4 }
        END {
            printf "browser-peer rss_mb=%d pss_mb=%d cpu_pct=%.1f\n", rss / NR / 1024 + 0.5,
                pss / NR / 1024 + 0.5, (last_ticks - first_ticks) / hz / (last_time - first_time) * 100
        }'
