# Whatever ends the server, the machine ends safe: SIGKILL mid-pulse with a relay held (the
# unit's ExecStopPost), SIGSTOP (systemd's watchdog, SIGABRT, then a restart), SIGTERM during a
# storm of commands (the server's own switching off).
. /payload/lib.sh
use_board gpiod
safe_within() {  # WHAT SINCE: every output safe at some kernel time after SINCE; prints the ms
    local at
    at=$(model safe-after "$2" 30) || fail "30 s after $1 an output was still on"
    figure "$1: every output safe $(((at - $2) / 1000000)) ms later (kernel time)"
}

# SIGKILL while the Outhole Kicker's 40 ms pulse is on and the Left Flipper relay is held.
ask "flippers/Left%20Flipper/activate" > /dev/null
wait_until 10 "the relay on" pin_high 32 1 0
model mark
ask "solenoids/Outhole%20Kicker/trigger" > /dev/null
killed=$(python3 - "$(main_pid)" << 'PY'
import os, sys, time
pid = int(sys.argv[1])
deadline = time.monotonic() + 10
while time.monotonic() < deadline:
    with open("/sys/kernel/debug/machine_model/state") as state:
        olat_a = next(row for row in state if row.startswith("chip 32 ")).split(" olat=")[1][:2]
    if int(olat_a, 16) & 1:
        break
time_ns = time.monotonic_ns()
os.kill(pid, 9)
print(time_ns)
PY
)
safe_within "SIGKILL mid-pulse, relay held" "$killed"
wait_until 30 "the service restarted after SIGKILL" service_active

# SIGSTOP: nothing feeds the watchdog; systemd aborts the server, the safe state runs, it restarts.
ask "flippers/Left%20Flipper/activate" > /dev/null
before=$(restarts)
model mark
stopped=$(model now)
kill -STOP "$(main_pid)"
safe_within "SIGSTOP" "$stopped"
wait_until 60 "a restart after the watchdog" restarted_since "$before"
journalctl -u tiltor --no-pager | grep -q "Watchdog timeout" || fail "the journal names no watchdog timeout"
wait_until 30 "the service active again" service_active

# SIGTERM while commands arrive: the server switches everything off before it ends.
python3 - << 'PY' &
import socket, time
paths = ["/lamps/Shoot%20Again/activate", "/flippers/Left%20Flipper/activate",
         "/solenoids/Knocker/trigger", "/lamps/Shoot%20Again/deactivate"]
deadline = time.monotonic() + 8
while time.monotonic() < deadline:
    for path in paths:
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(2)
                s.connect("/run/tiltor/S.tiltor_driver")
                s.sendall(f"GET {path} HTTP/1.0\r\n\r\n".encode())
                s.recv(4096)
        except OSError:
            pass
PY
storm=$!
sleep 1  # let the storm begin: what is measured is the end, whenever it comes
model mark
termed=$(model now)
systemctl stop tiltor
model safe || fail "an output is still on after systemctl stop during a command storm"
safe_within "SIGTERM during a command storm" "$termed"
wait "$storm" || true
