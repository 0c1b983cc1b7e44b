# group: bus-faults
# The coils' expander stops answering right after a coil went on (a loose SDA wire): the coil
# still goes off, or within 20 ms the bus is switched off and the fault is told; once the chip
# answers again, every latch of the bus is 0. Also for a pulse shorter than its own transfer.
. /payload/lib.sh
use_board gpiod
fault() { ask status | python3 -c 'import json, sys; sys.exit(not json.load(sys.stdin)["buses"][0]["fault"])'; }
for command in "solenoids/Knocker/trigger" "solenoids/Knocker/pulse/0"; do
    echo "-- $command"
    use_board gpiod
    model mark
    echo "32 300" > "$model/nak_after_on"
    ask "$command" > /dev/null
    wait_until 20 "the Knocker on" sh -c "python3 /payload/model.py pulses 32 0 4 | grep -q . || [ \$((0x$(register 32 olat 0) >> 4 & 1)) = 1 ]"
    wait_until 5 "a fault told while the Knocker could not be switched off" fault
    wait_until 20 "the Knocker off once the chip answers" sh -c "[ \$((0x\$(sed -n 's/^chip 32 .* olat=\([0-9a-f]*\),.*/\1/p' $model_state) >> 4 & 1)) = 0 ]"
    journalctl -u tiltor --no-pager | grep -q "did not take a coil's switching off within 20 ms" \
        || fail "the journal does not tell the coil-off fault"
done
