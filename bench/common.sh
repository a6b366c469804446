# What the benchmark scripts share (sourced).
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
mb() { awk -v kb="$1" 'BEGIN { printf "%.0f", kb / 1024 }'; }
kb_of() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/${3:-status}"; }

# Where the System Monitor's header is clicked, in the dashboard's window (1200×860): below the
# first row, which the Connection card's pairing link makes 515 px high once connected.
monitor_header=(596 515)

# Waits until a line of the simulator's log ($sim_log) after line $1 matches $2; else the
# caller's fail.
wait_for_request() {
    local from=$1 pattern=$2
    for _ in $(seq 150); do
        tail -n +"$((from + 1))" "$sim_log" | grep -q -- "$pattern" && return 0
        sleep 0.1
    done
    fail "no request matching '$pattern' in the simulator's log"
}
