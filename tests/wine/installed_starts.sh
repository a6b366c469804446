#!/usr/bin/env bash
# installed_starts.sh <brain-sim> <wineserver> <wine> <shortcut> <setup.exe> <installed folder>
# The start check of installer.sh for the real dashboard: starts the simulator on its
# development ports (the ones a development tree's dashboard is built to reach), opens the
# Start-menu shortcut, and passes once the dashboard it started has asked the simulator's
# release feed for the latest release, as it does at every start (over HTTPS, trusting the
# development CA), and, while it runs, neither a silent install over it nor the uninstaller
# touches its files but both fail; then ends both. Connecting to the Brain PC waits for the
# user's click.
set -euo pipefail
sim=$1 wineserver=$2 wine=$3 shortcut=$4 setup=$5 installed=$6

log=$(mktemp)
"$sim" >"$log" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true; "$wineserver" -k 2>/dev/null || true; rm -f "$log"' EXIT

# seconds, pattern
wait_for() {
    for _ in $(seq $(($1 * 10))); do
        grep -q "$2" "$log" && return 0
        kill -0 $sim_pid 2>/dev/null || break
        sleep 0.1
    done
    return 1
}

wait_for 10 'release feed on' || { echo "the simulator did not come up" >&2; cat "$log" >&2; exit 1; }
"$wine" start /unix "$shortcut"
# A cold Wine prefix and Qt's first start take a while.
if ! wait_for 120 'release feed GET .* -> 200'; then
    echo "the installed dashboard did not ask the release feed in 120 s" >&2
    cat "$log" >&2
    exit 1
fi
grep 'release feed GET' "$log"

files() { (cd "$installed" && find . -type f -printf '%p %s %T@\n' | sort); }
before=$(files)
if "$wine" "$setup" /S >/dev/null 2>&1; then
    echo "a silent install over the running dashboard ended with 0" >&2
    exit 1
fi
[ "$(files)" = "$before" ] || { echo "a silent install changed the running dashboard's files" >&2; exit 1; }
echo "a silent install refused while the dashboard runs"

# A plain run of the uninstaller hands over to a copy of itself in %TEMP% (~nsuN.tmp\Un.exe)
# and ends with 0 at once: what counts is what the copy did.
"$wine" "$installed/uninstall.exe" /S >/dev/null 2>&1
for _ in $(seq 600); do
    pgrep -f '~nsu[0-9]*\.tmp.Un\.exe' >/dev/null || break
    sleep 0.1
done
[ "$(files)" = "$before" ] || { echo "the uninstaller changed the running dashboard's files" >&2; exit 1; }
"$wine" uninstaller --list 2>/dev/null | grep -q '^KavrelAdmin|' ||
    { echo "the uninstaller dropped the running dashboard's entry" >&2; exit 1; }
echo "the uninstaller refused while the dashboard runs"
