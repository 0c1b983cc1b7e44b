# The output record (StateDirectory) outlives a reboot, as the expanders' latches would: after
# the reboot --safe-state finds it and switches the recorded expanders off.
. /payload/lib.sh
record=/var/lib/tiltor/outputs.json
if [ "$MACHINE_PHASE" = first ]; then
    use_board gpiod
    wait_until 10 "the output record written" test -s "$record"
    cp "$record" /var/lib/machine-test/record-before
    systemctl disable --now tiltor 2> /dev/null || systemctl stop tiltor
    exit 100
fi
[ -s "$record" ] || fail "no output record after the reboot"
cmp -s "$record" /var/lib/machine-test/record-before || fail "the output record changed across the reboot"
# The model's chips came back at their power-on values; set a latch as if the Pi alone rebooted.
python3 - << 'PY'
import fcntl, os
I2C_SLAVE = 0x0703
bus = os.open("/dev/i2c-1", os.O_RDWR)
fcntl.ioctl(bus, I2C_SLAVE, 0x20)
os.write(bus, bytes([0x00, 0x00]))  # IODIRA: outputs
os.write(bus, bytes([0x14, 0x01]))  # OLATA: the Outhole Kicker on
PY
model safe && fail "the model did not take the latch"
(cd /etc/tiltor && runuser -u tiltor -- tiltor_server --safe-state) || fail "--safe-state failed"
model safe || fail "--safe-state after the reboot left an output on"
