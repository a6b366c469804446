#!/bin/sh
# prefix.sh setup|cleanup <wineboot> <wineserver> [<wine>]
# Creates, or removes, the throw-away Wine prefix ($WINEPREFIX) that the Wine tests run in.
set -eu
: "${WINEPREFIX:?}"
"$3" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
if [ "$1" = setup ]; then
    "$2" -i
    # Windows' dialog font is Tahoma on Wine, which Debian's Wine leaves out: Qt would draw
    # in the first face it lists, a serif one. The host's DejaVu Sans stands in, bold too.
    if [ -n "${4:-}" ]; then
        for font in "MS Shell Dlg" "MS Shell Dlg 2"; do
            "$4" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
                /v "$font" /d "DejaVu Sans" /f >/dev/null 2>&1
        done
    fi
    # wineboot returns while the services it started still run; waiting for the server to
    # end leaves a settled prefix and no process holding this test's output open.
    timeout 120 "$3" -w
fi
