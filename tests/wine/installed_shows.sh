#!/usr/bin/env bash
# installed_shows.sh <wine> <wineserver> <feed port or -> <shortcut> <setup.exe> <installed folder>
# The start check of installer.sh for a package's dashboard (tests/package_outputs.sh), which
# trusts no development CA and so cannot be served the simulator's feed: opens the Start-menu
# shortcut and passes once the started dashboard shows its window and, given a port, once it
# has begun a TLS handshake with the release feed built into it, there on 127.0.0.1 (its first
# request, at every start). Then ends the program. With $KAVREL_SCREENSHOT, the display as
# the window is shown goes there (PNG).
set -euo pipefail
wine=$1 wineserver=$2 port=$3 shortcut=$4
work=$(mktemp -d)
listener=
trap '[ -z "$listener" ] || kill $listener 2>/dev/null; "$wineserver" -k 2>/dev/null || true; rm -rf "$work"' EXIT

if [ "$port" != - ]; then
    # What the first connection sends: a TLS record of the handshake type starts 16 03.
    python3 -u - "$port" >"$work/feed" 2>&1 <<'EOF' &
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(4)
server.settimeout(150)
print("listening")
connection, _ = server.accept()
connection.settimeout(10)
head = connection.recv(5)
print("tls handshake" if head[:2] == b"\x16\x03" else "not a TLS handshake: " + head.hex())
EOF
    listener=$!
    for _ in $(seq 50); do grep -q listening "$work/feed" && break; sleep 0.1; done
    grep -q listening "$work/feed" || { echo "no listener on 127.0.0.1:$port" >&2; cat "$work/feed" >&2; exit 1; }
fi

"$wine" start /unix "$shortcut"
# A cold Wine prefix and Qt's first start take a while.
shown=
for _ in $(seq 1200); do
    shown=$(xdotool search --onlyvisible --name '^Kavrel Admin$' 2>/dev/null | head -1) && [ -n "$shown" ] && break
    sleep 0.1
done
[ -n "$shown" ] || { echo "the installed dashboard showed no window in 120 s" >&2; exit 1; }
echo "the installed dashboard shows its window"
if [ -n "${KAVREL_SCREENSHOT:-}" ]; then
    sleep 5 # its first frame drawn
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >"$KAVREL_SCREENSHOT"
fi

if [ -n "$listener" ]; then
    wait $listener || true
    listener=
    if ! grep -qx 'tls handshake' "$work/feed"; then
        echo "the installed dashboard did not begin a TLS handshake with its feed on 127.0.0.1:$port" >&2
        cat "$work/feed" >&2
        exit 1
    fi
    echo "the installed dashboard asked its feed on 127.0.0.1:$port (a TLS handshake)"
fi
