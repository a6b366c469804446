#!/usr/bin/env bash
# The dashboard program as built, on the display it is given: it connects where its built-in
# address points (the run forwards the guest's service there), opens the System Monitor and
# leaves a screenshot of its window. Usage: dashboard-shot.sh DASHBOARD PNG
set -euo pipefail
"$1" >"$2.log" 2>&1 &
app=$!
trap 'kill $app 2>/dev/null || true' EXIT
window=
for _ in $(seq 150); do
    window=$(xdotool search --pid $app --name "^Kavrel Admin$" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.2
done
[ -n "$window" ] || { echo "the dashboard opened no window: $(cat "$2.log")"; exit 1; }
sleep 1
# No window manager on the display: clicks where the controls stand, from the window's corner
# (as scripts/run does).
eval "$(xdotool getwindowgeometry --shell "$window")"
click() { xdotool mousemove $((X + $1)) $((Y + $2)) click 1 mousemove 0 0; }
click 320 218 # Connect
sleep 6
click 312 458 # the System Monitor header
# Two metrics polls, so that the figures are the guest's of the moment.
sleep 12
xwd -root -silent | xwdtopnm 2>/dev/null |
    pnmcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" | pnmtopng >"$2"
