# A transfer that hangs (a held clock) ends at the server's short adapter timeout, not the
# adapter's 1 s, and a coil whose off it holds up is met by a bus fault within the coil's guard:
# every output of the bus off.
. /payload/lib.sh
use_board gpiod
model mark
echo 32 > "$model/hang"
hung() { model hangs | grep -q .; }
# A pulse whose on and off are both stated while the owner sits in a hung transfer (the
# Knocker's 20 ms is the adapter's timeout) never reaches the wire and is rightly no fault: the
# Knocker is fired again until one's on is tried on the hung chip.
fired_into_fault() { bus_fault || { ask "solenoids/Knocker/trigger" > /dev/null || true; false; }; }
ask "solenoids/Knocker/trigger" > /dev/null || true
wait_until 10 "a transfer hung" hung
wait_until 30 "a bus fault while the coils' chip hangs" fired_into_fault
echo -1 > "$model/hang"
timeout=$(model hangs | sort -n | tail -1)
figure "the adapter's timeout on the hung transfers: $timeout ms"
[ "$timeout" -le 50 ] || fail "a hung transfer waited $timeout ms (I2C_TIMEOUT not set short)"
