#!/usr/bin/env bash
# The Windows release under Wine against the simulator, as docs/windows-wine-machine-figures.png
# and docs/windows-wine-alerts.png show it: connected, the System Monitor open, and an alert
# fired while it runs (the card's line and the tray's balloon). Run by hand, loopback only and
# on a display tall enough for the window:
#
#   source scripts/lib.sh; loopback_only xvfb-run -a -s "-screen 0 1280x4200x24" \
#       tests/wine/screenshots.sh build build-windows OUT
#
# Driven with the mouse: Wine's windows on Xvfb (no window manager) get keys only now and then.
# Wheel steps scroll by amounts of Qt Quick's choosing, so the figures are shot without
# scrolling, from a window as tall as the screen, and the alerts at the page's end.
set -euo pipefail
build=$(realpath "$1") windows=$(realpath "$2") out=$(realpath -m "$3")
source "$build/dev-addresses.sh"
mkdir -p "$out"
exe=$windows/release/kavrel-admin/kavrel-admin.exe
export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES='winemenubuilder.exe,mscoree,mshtml=d'
bash "$(dirname "$0")/prefix.sh" setup wineboot wineserver wine >/dev/null 2>&1
shot() { xwd -root -silent | xwdtopnm 2>/dev/null | pnmdepth 255 >"$out/$1.pnm"; }
# A part of the last shot, in 128 colours: small files that keep the text sharp.
keep() { # <shot> <top> <height> <file>
    pnmcut -left 0 -top "$2" -width 1208 -height "$3" "$out/$1.pnm" >"$out/part.pnm"
    pnmquant 128 "$out/part.pnm" 2>/dev/null | pnmtopng -compression 9 >"$out/$4"
}
sim_log=$out/brain-sim.log
# No certificate: no release feed, so no update dialog over the page.
"$build/tools/brain-sim/brain-sim" --port "$KAVREL_DEV_API_PORT" --control-port "$KAVREL_DEV_CONTROL_PORT" \
    --wol-address "$KAVREL_DEV_WOL_BROADCAST" --wol-port "$KAVREL_DEV_WOL_PORT" \
    --tls-certificate /dev/null >"$sim_log" 2>&1 &
sim=$!
"$(command -v wine64 || echo /usr/lib/wine/wine64)" "$exe" >"$out/kavrel-admin.log" 2>&1 &
app=$!
trap 'kill $app $sim 2>/dev/null; wineserver -k 2>/dev/null || true' EXIT
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kavrel Admin$' | head -n 1)
height=$(($(xdpyinfo | sed -n 's/ *dimensions: *[0-9]*x\([0-9]*\) .*/\1/p') - 100))
xdotool windowsize "$window" 1200 "$height"
sleep 3
xdotool mousemove --window "$window" 300 215 click 1 # Connect
sleep 12
xdotool mousemove --window "$window" 596 515 click 1 # the System Monitor's header
sleep 8
shot figures
keep figures 2062 1758 windows-wine-machine-figures.png

# The page's end, then an alert fired: the card's line at the next read, the balloon shortly after.
xdotool windowsize "$window" 1200 1980
sleep 2
xdotool mousemove --window "$window" 600 600
for _ in $(seq 12); do xdotool click --repeat 5 5; sleep 1; done
mark=$(wc -l <"$sim_log")
curl -s -X POST "127.0.0.1:$KAVREL_DEV_CONTROL_PORT/alerts/fire" \
    -d '{"rule":"disk","subject":"/srv","message":"disk /srv 96%"}' >/dev/null
for _ in $(seq 200); do
    tail -n +"$((mark + 1))" "$sim_log" | grep -q "GET /alerts" && break
    sleep 0.1
done
sleep 3
shot alerts
keep alerts 0 2005 windows-wine-alerts.png
echo "$out/windows-wine-machine-figures.png $out/windows-wine-alerts.png"
