# The shipped settings on a machine without the Pi's pins (the simulated board): the service
# stays up, fed by its real-time threads, and the journal takes no line per pin operation.
. /payload/lib.sh
use_board simulated
before=$(restarts)
since=$(date '+%Y-%m-%d %H:%M:%S')
sleep 8  # the watchdog's limit is 1 s: eight of them with nothing wrong
service_active || fail "the service is not active"
[ "$(restarts)" = "$before" ] || fail "the service restarted $(($(restarts) - before)) times"
journalctl -u tiltor --since "$since" --no-pager | grep -q "Result: watchdog" \
    && fail "the watchdog ended the service"
lines=$(journalctl -u tiltor --since "$since" --no-pager -o cat | wc -l)
figure "journal lines in 8 s: $lines"
[ "$lines" -lt 100 ] || fail "the journal took $lines lines in 8 s"
