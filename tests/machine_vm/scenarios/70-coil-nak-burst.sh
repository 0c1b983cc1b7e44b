# The coils' expander stops answering right after a coil went on (a loose SDA wire): the coil
# goes off, or the bus is switched off and the fault told, within 20 ms (generous here: the
# machine is emulated); once the chip answers again the coil is off. Also for a pulse shorter
# than its own transfer, whose off is posted while the on is on the wire.
. /payload/lib.sh
for command in "solenoids/Knocker/trigger" "solenoids/Knocker/pulse/0"; do
    echo "-- $command"
    use_board gpiod
    model mark
    echo "32 300" > "$model/nak_after_on"
    ask "$command" > /dev/null
    if [ "$command" = "solenoids/Knocker/pulse/0" ]; then
        sleep 1  # the bus's owner has had its turn
        if [ -z "$(model pulses 32 0 4)" ] && pin_low 32 0 4; then
            # Its off came before the bus's turn: the coil never went on, nothing to guard.
            echo "32 0" > "$model/nak_after_on"
            echo "the pulse's on and off met before the bus's turn: the coil never went on"
            continue
        fi
    fi
    wait_until 5 "the coil-off fault told while the Knocker could not be switched off" bus_fault
    wait_until 20 "the Knocker off once the chip answers" pin_low 32 0 4
    journalctl -u tiltor --no-pager | grep -q "did not take a coil's switching off within 20 ms" \
        || fail "the journal does not tell the coil-off fault"
done
