# group: bus-faults
# A transfer that hangs (a held clock) ends at the server's short adapter timeout, not the
# adapter's 1 s, and a coil it strands is met by a bus fault: every output of the bus off.
. /payload/lib.sh
use_board gpiod
model mark
ask "flippers/Left%20Flipper/activate" > /dev/null
echo 32 > "$model/hang"
ask "flippers/Left%20Flipper/deactivate" > /dev/null || true
hung() { model hangs | grep -q .; }
wait_until 10 "a transfer hung" hung
echo -1 > "$model/hang"
timeout=$(model hangs | sort -n | tail -1)
figure "the adapter's timeout on the hung transfers: $timeout ms"
[ "$timeout" -le 50 ] || fail "a hung transfer waited $timeout ms (I2C_TIMEOUT not set short)"
bus_fault || fail "no bus fault after a hung transfer stranded a relay"
