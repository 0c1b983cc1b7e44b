# The service on the gpiod board: ready, a closure on the event stream, a lamp and a flipper
# relay on the latches, a solenoid pulse (its length in kernel time), a rule firing a coil with
# no client, LISY answering.
. /payload/lib.sh
use_board gpiod
service_active || fail "the service is not active after its start"
journalctl -u tiltor --no-pager | grep -q "Result: watchdog" && fail "the watchdog ended the service"
# The select lines are requested as outputs pulled down (low when released to an input).
for line in $(cut -d, -f1-6 "$model/matrix" | tr , ' '); do
    grep -q "^line $line out [01] bias=down$" "$model_state" \
        || fail "select line $line: $(grep "^line $line " "$model_state")"
done

# A closure reaches a client of the event stream (the Tilt switch, matrix address 7).
python3 - << 'PY' || fail "the Tilt closure did not reach the event stream"
import json, socket, subprocess, time
with socket.create_connection(("127.0.0.1", 9980), timeout=20) as stream:
    stream.sendall(b'{"ping":1}')
    received = b""
    while b"pong" not in received:
        received += stream.recv(4096)
    subprocess.run(["bash", "-c", ". /payload/lib.sh; switch_closed 7 1"], check=True)
    while b"Tilt" not in received:
        received += stream.recv(4096)
    print("event:", received.decode().strip().splitlines()[-1])
PY
switch_closed 7 0

ask "lamps/Shoot%20Again/activate" > /dev/null
wait_until 10 "the Shoot Again lamp (0x22 GPA0) on" pin_high 34 0 0
ask "lamps/Shoot%20Again/deactivate" > /dev/null
wait_until 10 "the Shoot Again lamp off" pin_low 34 0 0
ask "flippers/Left%20Flipper/activate" > /dev/null
wait_until 10 "the Left Flipper relay (0x20 GPB0) on" pin_high 32 1 0
ask "flippers/Left%20Flipper/deactivate" > /dev/null
wait_until 10 "the Left Flipper relay off" pin_low 32 1 0

# The Knocker (0x20 GPA4, 20 ms): one pulse, its length at the chip reported (the promise of its
# length is the whole-pulses scenario's).
model mark
ask "solenoids/Knocker/trigger" > /dev/null
wait_until 10 "a whole Knocker pulse" pulse_ms 32 0 4
figure "Knocker pulse: $(pulse_ms 32 0 4) ms (configured 20)"

# The left sling's rule fires its coil (0x20 GPA1, 40 ms) with no client connected.
model mark
switch_closed 8 1
wait_until 10 "the Left Slingshot fired by its rule" pulse_ms 32 0 1
switch_closed 8 0
figure "Left Slingshot pulse by its rule: $(pulse_ms 32 0 1) ms (configured 40)"

# LISY: MPF's first question (the connected hardware) is answered.
python3 - << 'PY' || fail "LISY did not answer"
import socket
with socket.create_connection(("127.0.0.1", 5963), timeout=20) as lisy:
    lisy.sendall(bytes([0]))
    answer = b""
    while not answer.endswith(b"\0"):
        chunk = lisy.recv(64)
        if not chunk:
            raise SystemExit("LISY closed the connection")
        answer += chunk
    print("LISY hardware:", answer[:-1].decode())
PY
