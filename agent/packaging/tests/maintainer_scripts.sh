#!/bin/sh
# The package's maintainer scripts through an install, upgrades and a purge, in a fake root
# (DPKG_ROOT, as dpkg --root gives it) with deb-systemd-helper, systemd-sysusers, chown and
# systemctl as stubs that record what they are asked. Nothing reaches this machine's /etc or
# its systemd.
# Usage: maintainer_scripts.sh <agent/packaging>
set -eu
scripts=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
DPKG_ROOT=$work/root
CALLS=$work/calls
export DPKG_ROOT CALLS
mkdir -p "$DPKG_ROOT/etc/kavrel-brain" "$DPKG_ROOT/var/lib/kavrel-brain" "$work/bin" \
    "$DPKG_ROOT/etc/polkit-1/rules.d"
# The account as the owner left it: in docker and systemd-journal beside another member.
echo 'kavrel-brain:x:996:996:Kavrel Brain API:/nonexistent:/usr/sbin/nologin' >"$DPKG_ROOT/etc/passwd"
printf 'docker:x:990:alice,kavrel-brain\nsystemd-journal:x:101:kavrel-brain\nkavrel-brain:x:996:\nusers:x:100:alice\n' \
    >"$DPKG_ROOT/etc/group"

# deb-systemd-helper keeps whether the owner has the unit enabled: never seen counts as
# enabled, so that a first install enables it.
cat >"$work/bin/deb-systemd-helper" <<'STUB'
#!/bin/sh
echo "deb-systemd-helper $*" >>"$CALLS"
state=$DPKG_ROOT/../enabled
case "$*" in
--quiet\ was-enabled\ *) [ "$(cat "$state" 2>/dev/null || echo yes)" = yes ] ;;
enable\ *) echo yes >"$state" ;;
esac
STUB
# The token must be unreadable by others already when it gets its group.
cat >"$work/bin/chown" <<'STUB'
#!/bin/sh
echo "chown $1 $(basename "$2") mode $(stat -c %a "$2")" >>"$CALLS"
STUB
# The accounts as the fake root holds them.
cat >"$work/bin/getent" <<'STUB'
#!/bin/sh
if [ -n "${2:-}" ]; then grep "^$2:" "$DPKG_ROOT/etc/$1"; else cat "$DPKG_ROOT/etc/$1"; fi
STUB
for stub in systemd-sysusers systemctl deb-systemd-invoke gpasswd; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\n' "$stub" >"$work/bin/$stub"
done
chmod +x "$work/bin/"*
PATH=$work/bin:$PATH

token=$DPKG_ROOT/etc/kavrel-brain/token
failures=0
fail() {
    echo "FAIL: $step: $*"
    failures=$((failures + 1))
}

# step | before it | maintainer script and arguments | deb-systemd-helper's orders | the token
# | what it says (a pattern of its output, every line of which must be there)
while IFS='|' read -r step before command orders expected says; do
    : >"$CALLS"
    case $before in
    disable) echo no >"$work/enabled" ;;
    remove-token) rm -f "$token" ;;
    polkit-rule) echo 'polkit.addRule(function() {});' >"$DPKG_ROOT/etc/polkit-1/rules.d/50-kavrel-brain.rules" ;;
    esac
    previous=$(cat "$token" 2>/dev/null || true)
    # shellcheck disable=SC2086 # the arguments are words
    sh -e "$scripts/"$command >"$work/output" 2>&1 || fail "exit status $?: $(cat "$work/output")"
    got=$(sed -n 's/^deb-systemd-helper \(--quiet \)\{0,1\}\([a-z-]*\) .*/\2/p' "$CALLS" |
        grep -v '^was-enabled$' | tr '\n' ' ' | sed 's/ $//')
    [ "$got" = "$orders" ] || fail "deb-systemd-helper was told \"$got\", not \"$orders\""
    ! grep -q '^systemctl' "$CALLS" || fail "systemctl called: $(grep '^systemctl' "$CALLS")"
    for said in $says; do
        grep -qe "$(echo "$said" | tr + ' ')" "$work/output" || fail "does not say \"$said\": $(cat "$work/output")"
    done
    case $expected in
    new)
        [ "$(stat -c '%a %s' "$token")" = "640 64" ] || fail "token is $(stat -c '%a, %s bytes' "$token")"
        grep -Eq '^[0-9a-f]{64}$' "$token" || fail "token is not 64 hex digits"
        [ "$(cat "$token")" != "$previous" ] || fail "token not made anew"
        grep -qx 'chown root:kavrel-brain token.new mode 600' "$CALLS" ||
            fail "token's group given as: $(grep '^chown' "$CALLS" || echo never)"
        ;;
    kept)
        [ "$(cat "$token")" = "$previous" ] || fail "token replaced"
        [ "$(stat -c %a "$token")" = 640 ] || fail "token mode is $(stat -c %a "$token")"
        ;;
    gone)
        [ ! -e "$token" ] || fail "token left behind"
        [ ! -e "$DPKG_ROOT/etc/polkit-1/rules.d/50-kavrel-brain.rules" ] || fail "polkit rule left behind"
        [ "$(grep -c '^gpasswd' "$CALLS")" = 2 ] && grep -q "^gpasswd --root $DPKG_ROOT -d kavrel-brain docker$" "$CALLS" &&
            grep -q "^gpasswd --root $DPKG_ROOT -d kavrel-brain systemd-journal$" "$CALLS" ||
            fail "groups left: $(grep '^gpasswd' "$CALLS" || echo "gpasswd never called")"
        [ ! -e "$DPKG_ROOT/var/lib/kavrel-brain" ] || fail "history left behind"
        [ ! -e "$DPKG_ROOT/etc/kavrel-brain" ] || fail "/etc/kavrel-brain left behind"
        ;;
    esac
    echo "done: $step"
done <<'TABLE'
first install||postinst configure|enable|new|/etc/kavrel-brain/kavrel-brain.conf /etc/kavrel-brain/token --write-polkit-rule was+not+started
upgrade||postinst configure 1.0.0|enable|kept|was+not+started
upgrade after the owner disabled the service|disable|postinst configure 1.0.0|update-state|kept|
upgrade after the owner removed the token|remove-token|postinst configure 1.0.0|update-state|new|
remove||postrm remove|mask|kept|
purge|polkit-rule|postrm purge|purge unmask|gone|out+of+the+groups:+docker+systemd-journal account+kavrel-brain+is+kept
TABLE
[ "$failures" -eq 0 ] || exit 1
