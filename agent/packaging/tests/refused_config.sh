#!/bin/sh
# A config the service refuses must stop the unit for good: the program's exit status for it
# is the one the unit's RestartPreventExitStatus= names, and its message names the line. A
# start that fails for another reason (the port taken) keeps an ordinary failure, which
# Restart= retries.
# Usage: refused_config.sh <kavrel-brain> <kavrel-brain.service>
set -u
brain=$1
unit=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

prevent=$(sed -n 's/^RestartPreventExitStatus=//p' "$unit")
[ -n "$prevent" ] || fail "the unit names no RestartPreventExitStatus="

printf 'cpu_threshold = 90\nsample_interval = soon\n' >"$work/bad.conf"
"$brain" --config "$work/bad.conf" >"$work/out" 2>&1
status=$?
[ "$status" = "$prevent" ] || fail "a bad line: status $status, the unit prevents restarts on $prevent"
grep -q 'line 2' "$work/out" || fail "the message does not name the line: $(cat "$work/out")"

"$brain" --config "$work/bad.conf" --write-polkit-rule >"$work/out" 2>&1
status=$?
[ "$status" != 0 ] && grep -q 'line 2' "$work/out" ||
    fail "--write-polkit-rule from a bad config: status $status: $(cat "$work/out")"

"$brain" --config "$work/missing.conf" >"$work/out" 2>&1
status=$?
[ "$status" = "$prevent" ] || fail "a missing config: status $status"

# Port taken: a listener holds it while the service tries it.
mkfifo "$work/port"
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen()
print(s.getsockname()[1], flush=True); time.sleep(30)' >"$work/port" &
holder=$!
read -r port <"$work/port"
printf 'listen = 127.0.0.1:%s\ndatabase = %s/h.db\n' "$port" "$work" >"$work/taken.conf"
"$brain" --config "$work/taken.conf" >"$work/out" 2>&1
status=$?
kill "$holder"
[ "$status" != 0 ] && [ "$status" != "$prevent" ] ||
    fail "a port taken: status $status (it must fail, and be retried)"

[ "$failures" -eq 0 ] && echo "refused config: status $prevent, no restart; other failures retried"
[ "$failures" -eq 0 ]
