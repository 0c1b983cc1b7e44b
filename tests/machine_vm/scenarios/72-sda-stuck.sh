# SDA held low: every ACK looks given and every byte reads 0. Reads that cannot be true are a bus
# fault (outputs low, told once), not a chip "set up again" over and over.
. /payload/lib.sh
use_board gpiod
since=$(date '+%Y-%m-%d %H:%M:%S')
echo 1 > "$model/sda_stuck"
sleep 2  # what is counted: how often the journal says "set up again" in 2 s of a stuck SDA
echo 0 > "$model/sda_stuck"
again=$(journalctl -u tiltor --since "$since" --no-pager | grep -c "set up again" || true)
figure "\"set up again\" lines in 2 s: $again"
[ "$again" -le 2 ] || fail "the journal said \"set up again\" $again times in 2 s"
bus_fault || fail "no bus fault while SDA was stuck low"
