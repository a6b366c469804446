#!/usr/bin/env bash
# installer.sh <wine> <wineboot> <wineserver> <setup.exe> <release folder> [<start check...>]
# The Windows installer under Wine, in a throw-away prefix of its own ($WINEPREFIX):
# a silent install puts exactly the release folder (and the uninstaller) into
# %LOCALAPPDATA%\Programs\Kavrel Admin, a Start-menu shortcut and the "Apps & features"
# entry; installing again over it keeps the same files; the program starts from the
# shortcut; the quiet uninstall command as registered removes all of that and what an
# update added (named by the list the release carries), and nothing else: neither a file
# put into the folder later, nor one outside it that the list names, nor the user's own
# %APPDATA%\Kavrel Admin files.
# A start check is a command that opens the shortcut and judges the program's start itself
# (installed_starts.sh; given the shortcut, the installer and the installed folder as its
# last arguments); without one, the shortcut is opened here
# and the program must end with 0 and leave "started.txt" beside itself
# (tests/wine/started_marker.cpp does).
set -euo pipefail
wine=$1 wineboot=$2 wineserver=$3 setup=$4 release=$5
shift 5
: "${WINEPREFIX:?}"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() { # <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

"$wineserver" -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
trap '"$wineserver" -k 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
"$wineboot" -i >/dev/null 2>&1
# Each step ends with every process of the prefix, and so with the registry on disk.
settle() { timeout 120 "$wineserver" -w; }
settle

windows_var() { "$wine" cmd /c "echo %$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { "$wine" winepath -u "$1" 2>/dev/null | tr -d '\r'; }
local_appdata=$(unix_path "$(windows_var LOCALAPPDATA)")
appdata=$(unix_path "$(windows_var APPDATA)")
installed="$local_appdata/Programs/Kavrel Admin"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Kavrel Admin.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\KavrelAdmin'

# The user's own file, there before the program and after it.
mkdir -p "$appdata/Kavrel Admin"
token=4b6176726c41646d696e20746f6b656e206f6620746865207573657220697421
printf '%s\n' "$token" >"$appdata/Kavrel Admin/brain-token"

# "name<TAB>type<TAB>value" of each value of the uninstall key, empty when there is none.
registry() {
    { "$wine" reg query "$key" 2>/dev/null || true; } | tr -d '\r' |
        awk '/^    [^ ]/ { sub(/^    /, ""); n = split($0, f, /    /); v = f[3]; for (i = 4; i <= n; i++) v = v "    " f[i]; print f[1] "\t" f[2] "\t" v }'
}
value_is() { # <name> <type> <value>
    grep -qxF "$1"$'\t'"$2"$'\t'"$3" <<<"$entries" || { echo "  $1: $(grep "^$1"$'\t' <<<"$entries" || echo missing)" >&2; return 1; }
}

# The installed folder holds the release folder's files, the same bytes, and the uninstaller.
same_files() {
    local expected actual
    expected=$( (cd "$release" && find . -type f | sort; echo ./uninstall.exe) | sort)
    actual=$(cd "$installed" && find . -type f | sort)
    [ "$expected" = "$actual" ] || { diff <(echo "$expected") <(echo "$actual") >&2; return 1; }
    (cd "$release" && find . -type f -print0) | while IFS= read -r -d '' f; do
        cmp -s "$release/$f" "$installed/$f" || { echo "  differs: $f" >&2; return 1; }
    done
}

install_silently() {
    "$wine" "$setup" /S
    local status=$?
    settle
    return $status
}

check "silent install ends with 0" install_silently
check "installed folder is the release folder and the uninstaller" same_files
check "Start-menu shortcut" test -f "$shortcut"
# Wine's own list of installed programs, read from the same key as "Apps & features".
listed() { "$wine" uninstaller --list 2>/dev/null | tr -d '\r' | grep -qxF 'KavrelAdmin|||Kavrel Admin'; }
check "listed as an installed program" listed
entries=$(registry)
windows_installed=$(windows_var LOCALAPPDATA)'\Programs\Kavrel Admin'
check "DisplayName" value_is DisplayName REG_SZ "Kavrel Admin"
check "DisplayVersion" grep -qE $'^DisplayVersion\tREG_SZ\t[0-9]+\\.[0-9]+\\.[0-9]+' <<<"$entries"
check "Publisher" grep -qE $'^Publisher\tREG_SZ\t.' <<<"$entries"
check "InstallLocation" value_is InstallLocation REG_SZ "$windows_installed"
check "UninstallString" value_is UninstallString REG_SZ "\"$windows_installed\\uninstall.exe\""
check "QuietUninstallString" value_is QuietUninstallString REG_SZ "\"$windows_installed\\uninstall.exe\" /S"
check "NoModify" value_is NoModify REG_DWORD 0x1
check "NoRepair" value_is NoRepair REG_DWORD 0x1
# Kilobytes, about the release folder's size.
release_kb=$(du -sk "$release" | cut -f1)
estimated=$(awk -F'\t' '$1 == "EstimatedSize" { print $3 }' <<<"$entries")
check "EstimatedSize ($estimated against ${release_kb} KB)" \
    awk -v e="$((estimated))" -v r="$release_kb" 'BEGIN { exit !(e > r / 2 && e < r * 2) }'

check "installing again over it ends with 0" install_silently
check "installed folder unchanged by the second install" same_files

opened() {
    if [ $# -gt 0 ]; then
        "$@" "$shortcut" "$setup" "$installed" && settle
    else
        "$wine" start /wait /unix "$shortcut" && settle &&
            [ -f "$installed/started.txt" ] && rm "$installed/started.txt"
    fi
}
check "the program starts from the Start-menu shortcut" opened "$@"

# Something the installer did not put there stays, and only that.
printf 'not the program\n' >"$installed/notes.txt"
# An update's own file and folder, which the release's list names (its last lines), and
# lines a list in a folder the user writes to must not act on: a name outside the folder by
# "..", by a drive or from the root, and a wildcard.
mkdir -p "$installed/update-only"
printf 'from an update\n' >"$installed/update-only/added.txt"
outside="$local_appdata/Programs/outside.txt"
printf 'not the program either\n' >"$outside"
windows_outside="$(windows_var LOCALAPPDATA)\Programs\outside.txt"
printf '%s\r\n' 'update-only\added.txt' 'update-only\' '..\outside.txt' "$windows_outside" \
    "${windows_outside#?:}" '*' '*.txt' >>"$installed/kavrel-admin-files.txt"

# The quiet uninstall command exactly as registered; its copy in %TEMP% runs on after the
# registered one returns, so the prefix settles before anything is looked at.
uninstall() {
    local command
    command=$(awk -F'\t' '$1 == "QuietUninstallString" { print $3 }' <<<"$entries")
    # As Windows starts a command line: the quoted program, then its arguments.
    [[ $command =~ ^\"([^\"]+)\"\ (.*)$ ]] || return 1
    local arguments
    read -r -a arguments <<<"${BASH_REMATCH[2]}"
    "$wine" "${BASH_REMATCH[1]}" "${arguments[@]}" && settle
}
check "quiet uninstall ends with 0" uninstall
left_over() { [ "$(cd "$installed" && find . | sort | tr '\n' ' ')" = ". ./notes.txt " ]; }
check "every installed file and folder gone, the update's too, the file put there later kept" left_over
check "nothing outside the folder removed" test -f "$outside"
rm -f "$outside"
check "Start-menu shortcut gone" test ! -e "$shortcut"
check "uninstall key gone" test -z "$(registry)"
unlisted() { ! listed; }
check "no longer listed" unlisted
check "the user's own file kept" grep -qx "$token" "$appdata/Kavrel Admin/brain-token"

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
