#!/usr/bin/env bash
# scripts/package for real, once with the owner's own release key and once without updates,
# with the owner's values on loopback (nothing the programs start reaches further):
# - each run leaves exactly its packages: the Windows installer and the two .debs, and with
#   the owner's key the release ZIP and its signature, which the owner's public key verifies
#   (with openssl, as anyone checks it) for this very ZIP and version;
# - the Windows program (from the ZIP) and the Linux one (from the .deb) carry the owner's
#   values and public key, the same in both; the build without updates none of that key,
#   though it comes from the same build trees right after;
# - each installer installs under Wine (installer.sh: files, shortcut, entry, uninstall), its
#   program starts from the shortcut and shows its window, and the owner's asks the feed
#   built into it (installed_shows.sh); the screen then is left in
#   build-package-windows/installed-{owner,plain}.png.
# Builds in the clone's build-package/ and build-package-windows/ (as scripts/package does)
# for some minutes: run by hand (ctest -L package_run), on a display.
# Usage: package_outputs.sh <source dir>
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
wine=$(command -v wine) wineboot=$(command -v wineboot) wineserver=$(command -v wineserver)
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES='winemenubuilder.exe,mscoree,mshtml=d'
trap '"$wineserver" -k 2>/dev/null; rm -rf "$work"' EXIT

failures=0
check() { # <description> <command...>
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}

version=$(sed -n 's/^project(KavrelAdmin VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
feed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
owner=kavrel-test-owner
values=(--brain-url http://127.0.0.1:9 --fallback-url http://127.0.0.2:9 --mac 02-00-5E-10-00-01
    --broadcast 127.255.255.255 --wol-port 4009)
mkdir -m 700 "$work/keys"
key=$work/keys/release-key.pem

package() { # <out dir> <options...>
    local out=$1
    shift
    "$source_dir/scripts/package" "${values[@]}" "$@" --out "$out" >"$out.log" 2>&1 ||
        { tail -40 "$out.log" >&2; return 1; }
    grep -E '^== ([0-9]+ s$|The Windows and Linux|.*\.sig: )' "$out.log"
}
leaves() { # <dir> <file names...>
    local expected actual
    expected=$(printf '%s\n' "${@:2}" | LC_ALL=C sort)
    actual=$(cd "$1" && LC_ALL=C ls -A)
    [ "$expected" = "$actual" ] || { diff <(echo "$expected") <(echo "$actual") >&2; return 1; }
}
# The built-in settings are UTF-16 string literals in both programs (grep reads to the end:
# strings cut short would fail the pipe).
carries() { strings -el "$1" | grep -xF "$2" >/dev/null; }
lacks() { ! carries "$@"; }
installs() { # <out dir> <release folder> <feed port or ->
    KAVREL_SCREENSHOT=$source_dir/build-package-windows/installed-${1##*/}.png bash "$source_dir/tests/wine/installer.sh" "$wine" \
        "$wineboot" "$wineserver" "$1/kavrel-admin-$version-setup.exe" "$2" \
        bash "$source_dir/tests/wine/installed_shows.sh" "$wine" "$wineserver" "$3"
}

echo "== with the owner's release key"
owned=$work/owner
check "scripts/package --release-owner ends with 0" package "$owned" --release-owner "$owner" \
    --release-host "127.0.0.1:$feed_port" --release-key "$key"
zip=$owned/kavrel-admin-$version-windows.zip
check "its packages" leaves "$owned" "kavrel-admin-$version-setup.exe" "${zip##*/}" "${zip##*/}.sig" \
    "kavrel-admin_${version}_amd64.deb" "kavrel-brain_${version}_amd64.deb"
check "the owner's key made, mode 600" test "$(stat -c %a "$key")" = 600
public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -v -tx1 | tr -d ' \n')
openssl pkey -in "$key" -pubout -out "$work/public.pem"
head -n 4 "$zip.sig" >"$work/statement"
sed -n 's/^ed25519: //p' "$zip.sig" | base64 -d >"$work/signature"
verified() {
    openssl pkeyutl -verify -pubin -inkey "$work/public.pem" -rawin -in "$work/statement" \
        -sigfile "$work/signature"
}
check "the owner's public key verifies the signature" verified
check "the signature is for this ZIP" grep -qx "sha256: $(sha256sum "$zip" | cut -d' ' -f1)" "$work/statement"
check "the signature is for version $version" grep -qx "version: $version" "$work/statement"

mkdir "$work/release" "$work/deb"
unzip -q "$zip" -d "$work/release"
dpkg-deb -x "$owned/kavrel-admin_${version}_amd64.deb" "$work/deb"
for program in "$work/release/kavrel-admin.exe" "$work/deb/usr/bin/kavrel-admin"; do
    for value in "$public" "$owner" "127.0.0.1:$feed_port" http://127.0.0.1:9 http://127.0.0.2:9 \
        02-00-5E-10-00-01 127.255.255.255; do
        check "${program#"$work"/} carries $value" carries "$program" "$value"
    done
done
check "its installer installs the ZIP's files; the program asks the owner's feed" \
    installs "$owned" "$work/release" "$feed_port"

echo "== without updates"
plain=$work/plain
check "scripts/package --no-updates ends with 0" package "$plain" --no-updates
check "its packages" leaves "$plain" "kavrel-admin-$version-setup.exe" \
    "kavrel-admin_${version}_amd64.deb" "kavrel-brain_${version}_amd64.deb"
rm -rf "$work/deb" && mkdir "$work/deb"
dpkg-deb -x "$plain/kavrel-admin_${version}_amd64.deb" "$work/deb"
release=$source_dir/build-package-windows/release/kavrel-admin
for program in "$release/kavrel-admin.exe" "$work/deb/usr/bin/kavrel-admin"; do
    check "${program##*/} without the owner's key" lacks "$program" "$public"
    check "${program##*/} carries the Brain PC's address" carries "$program" http://127.0.0.1:9
done
check "its installer installs; the program starts" installs "$plain" "$release" -

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all packages as expected"
