#!/usr/bin/env bash
# The dashboard program as built, on the display it is given: paired with the code, it connects
# where its built-in address points (the run forwards the guest's service there) and leaves a
# screenshot of its window, the guest's services and containers on it.
# Usage: dashboard-shot.sh DASHBOARD PNG CODE
#   CODE  the pairing code `kavrel-brain pair` printed on the Brain PC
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
# Pairing as the README says: "Pair with Brain PC", the code, Enter; the dashboard then
# connects over TLS by itself. Then two polls of the lists: the guest's services and
# containers are on the page.
click 320 337 # Pair with Brain PC
sleep 1
xdotool type --delay 2 "$3"
xdotool key Return
sleep 14
xwd -root -silent | xwdtopnm 2>/dev/null |
    pnmcut -left "$X" -top "$Y" -width "$WIDTH" -height "$HEIGHT" | pnmtopng >"$2"
