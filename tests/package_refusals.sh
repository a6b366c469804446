#!/usr/bin/env bash
# scripts/package refuses what it cannot build a sound dashboard from: each row's options
# give a non-zero exit and the row's message, and nothing is made: no output directory (made
# just before the build) and no release key. The values reach the checks only; a refused run
# connects to nothing, and a run wrongly let through meets a cmake that will not configure.
# Then a -D of the same value stops a configure in the same words.
# Usage: package_refusals.sh <source dir>
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config # where a key would be made, never the user's own

mkdir -p "$work/bin"
real_cmake=$(command -v cmake)
cat >"$work/bin/cmake" <<EOF
#!/bin/sh
case " \$* " in *" -P "*) exec "$real_cmake" "\$@" ;; esac
echo "would configure and build: cmake \$*" >&2
exit 99
EOF
chmod +x "$work/bin/cmake"

mkdir -m 700 "$work/keys" && mkdir -m 777 "$work/shared"
openssl genpkey -algorithm ed25519 -out "$work/keys/readable.pem" 2>/dev/null &&
    chmod 644 "$work/keys/readable.pem"
(umask 077 && openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -out "$work/keys/ec.pem" 2>/dev/null)

good="--brain-url http://192.168.1.50:8080 --mac A8-A1-59-3C-7E-21 --broadcast 192.168.1.255"
failures=0
# message | options (a later option overrides the same one in $good)
while IFS='|' read -r message options; do
    [ -n "$message" ] || continue
    output=$(eval "PATH=\"\$work/bin:\$PATH\" \"\$source_dir/scripts/package\" $options" \
        '--out "$work/out"' 2>&1)
    status=$?
    if [ $status -eq 0 ] || [[ $output != *"$message"* ]] || [ -e "$work/out" ] ||
        [ -e "$work/config" ] || [ -n "$(ls -A "$work/shared")" ]; then
        printf 'FAIL: %s\n  wanted a refusal with: %s\n  got (exit %s):\n%s\n' \
            "$options" "$message" "$status" "$output"
        failures=$((failures + 1))
        rm -rf "$work/out" "$work/config" "$work/shared"/*
    fi
done <<EOF
unknown option "--preset"|--preset lan-release
--mac needs a value|--brain-url http://brain:8080 --mac
the dashboard needs these as well: --mac --broadcast|--brain-url http://brain:8080 --no-updates
pick how the dashboard is updated|$good
--release-owner and --no-updates exclude each other|$good --no-updates --release-owner me
--release-key goes with --release-owner|$good --no-updates --release-key k.pem
(KAVREL_BRAIN_DEFAULT_URL, --brain-url) is "ftp://brain": it must begin with http:// or https://.|$good --no-updates --brain-url ftp://brain
is "brain:8080": it must begin with http:// or https://.|$good --no-updates --brain-url brain:8080
is "http://me:pw@brain:8080": it must not carry a user name or password|$good --no-updates --brain-url http://me:pw@brain:8080
is "http://brain:8080/api": it must end after host[:port], with no path, / or query.|$good --no-updates --brain-url http://brain:8080/api
is "http://brain:8080/": it must end after host[:port]|$good --no-updates --brain-url http://brain:8080/
is "http://brain?x=1": it must end after host[:port]|$good --no-updates --brain-url http://brain?x=1
is "http://brain:99999": port "99999" is not a number from 1 to 65535.|$good --no-updates --brain-url http://brain:99999
is "http://bad_name:8080": host "bad_name" is not a host name|$good --no-updates --brain-url http://bad_name:8080
is "http://192.168.1.300": not an IPv4 address: 300 is above 255.|$good --no-updates --brain-url http://192.168.1.300
(KAVREL_BRAIN_FALLBACK_URL, --fallback-url) is "https://": host "" is not a host name|$good --no-updates --fallback-url https://
(KAVREL_BRAIN_MAC, --mac) is "A8:A1:59:3C:7E:21": not six two-digit hex groups separated by -|$good --no-updates --mac A8:A1:59:3C:7E:21
is "A8-A1-59-3C-7E": not six two-digit hex groups|$good --no-updates --mac A8-A1-59-3C-7E
is "A8-A1-59-3C-7E-2G": not six two-digit hex groups|$good --no-updates --mac A8-A1-59-3C-7E-2G
(KAVREL_WOL_BROADCAST, --broadcast) is "192.168.1": not an IPv4 address|$good --no-updates --broadcast 192.168.1
is "192.168.1.256": not an IPv4 address: 256 is above 255.|$good --no-updates --broadcast 192.168.1.256
is "brain.local": not an IPv4 address|$good --no-updates --broadcast brain.local
(KAVREL_WOL_PORT, --wol-port) is "0": port "0" is not a number from 1 to 65535.|$good --no-updates --wol-port 0
is "nine": port "nine" is not a number|$good --no-updates --wol-port nine
(KAVREL_RELEASE_OWNER, --release-owner) is "me/other": not an account name|$good --release-owner me/other
(KAVREL_RELEASE_HOST, --release-host) is "api.github.com/x": host "api.github.com/x" is not a host name|$good --release-owner me --release-host api.github.com/x
is "192.168.1.255:0": port "0" is not|$good --release-owner me --release-host 192.168.1.255:0
(KAVREL_WOL_BROADCAST, --broadcast) is "bad": not an IPv4 address|$good --no-updates --mac bad --broadcast bad
can be read by other users (mode 644): chmod 600 it|$good --release-owner me --release-key "$work/keys/readable.pem"
is not an Ed25519 private key in PEM form|$good --release-owner me --release-key "$work/keys/ec.pem"
shared is not yours alone to change|$good --release-owner me --release-key "$work/shared/release-key.pem"
EOF

# The configure's own check, as a -D gives the value.
output=$(cmake -S "$source_dir" -B "$work/build" -DKAVREL_BRAIN_MAC=A8:A1:59:3C:7E:21 2>&1)
message='(KAVREL_BRAIN_MAC, --mac) is "A8:A1:59:3C:7E:21": not six two-digit hex groups separated by -'
if [ -z "$output" ] || [[ $output != *"$message"* ]] || [[ $output == *"Generating done"* ]]; then
    printf 'FAIL: cmake -DKAVREL_BRAIN_MAC=A8:A1:59:3C:7E:21\n  wanted: %s\n  got:\n%s\n' \
        "$message" "$output"
    failures=$((failures + 1))
fi

[ $failures -eq 0 ] && echo "all refused"
exit $((failures > 0))
