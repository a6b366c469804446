#!/bin/sh
# prefix.sh setup|cleanup <wineboot> <wineserver>
# Creates, or removes, the throw-away Wine prefix ($WINEPREFIX) that the Wine tests run in.
set -eu
: "${WINEPREFIX:?}"
"$3" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
if [ "$1" = setup ]; then
    "$2" -i
    # wineboot returns while the services it started still run; waiting for the server to
    # end leaves a settled prefix and no process holding this test's output open.
    timeout 120 "$3" -w
fi
