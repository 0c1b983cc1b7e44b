# group: pulse-lengths
# A solenoid pulse lasts its configured length at the chip (from the latch's on to its off, in
# kernel time), whether a command or a rule fires it: never shorter, by more than the 0.5 ms
# the benchmarks allow.
. /payload/lib.sh
use_board gpiod
shortest() {  # WHAT CONFIGURED_MS BIT FIRE...: five pulses; fails on one too short
    local what=$1 configured=$2 bit=$3 length
    shift 3
    for round in 1 2 3 4 5; do
        model mark
        "$@"
        wait_until 10 "a whole $what pulse" pulse_ms 32 0 "$bit"
        switch_closed 8 0
        length=$(pulse_ms 32 0 "$bit")
        figure "$what pulse $round: $length ms (configured $configured)"
        awk -v l="$length" -v c="$configured" 'BEGIN { exit !(l >= c - 0.5) }' \
            || fail "a $what pulse lasted $length ms of its $configured"
        sleep 0.2  # the coil's rest (twice its pulse) before the next is allowed
    done
}
knocker() { ask "solenoids/Knocker/trigger" > /dev/null; }
sling() { switch_closed 8 1; }  # opened again once its pulse is seen
shortest Knocker 20 4 knocker
shortest "Left Slingshot (by its rule)" 40 1 sling
