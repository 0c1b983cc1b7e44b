# group: real-time
# The heartbeat pin toggles while the machine is healthy, scores on the displays included, and
# stops, low, on a stall (a transfer that hangs holds the bus owner).
. /payload/lib.sh
since=$(date '+%Y-%m-%d %H:%M:%S')
use_board gpiod heartbeat-pin=1  # wiringPi 1 is GPIO18
told() { journalctl -u tiltor --since "$since" --no-pager -o cat | grep -i "heartbeat\|progress" | tail -5; }
trap 'told; use_board gpiod heartbeat-pin=-1' EXIT
for display in 1 2 3 4 5; do ask "displays/$display/write_score/$((display * 1111111))" > /dev/null; done
model mark
sleep 4  # four seconds of a healthy machine, measured in the model's log
edges=$(model edges 18 | wc -l)
figure "heartbeat edges in 4 s: $edges"
model edges 18 | awk 'NR > 1 && $1 - last > worst { worst = $1 - last } { last = $1 }
    END { printf "figure longest gap between edges: %.1f ms\n", worst / 1e6 }'
[ "$edges" -ge 400 ] || fail "the heartbeat toggled $edges times in 4 s"
ask status | grep -q heartbeat || fail "/status tells nothing of the heartbeat"
model mark
echo 32 > "$model/hang"
sleep 1.5
echo -1 > "$model/hang"
last=$(model edges 18 | tail -1)
[ "$(line_level 18)" = 0 ] || fail "the heartbeat pin is not low after a stall"
figure "last edge after the stall began: ${last:-none}"
