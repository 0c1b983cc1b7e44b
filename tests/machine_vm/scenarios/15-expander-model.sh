# The kernel model's MCP23017 as the datasheet has it, through /dev/i2c-1 as any program sees
# it (the service stopped): power-on values, both banks, sequential and byte mode, IPOL, and
# the NAKs of an absent or failing chip. What the other scenarios find rests on it.
. /payload/lib.sh
systemctl stop tiltor 2> /dev/null || true
modprobe i2c-dev
echo 0x23 > "$model/reset"
python3 - << 'PY' || fail "the expander model is not the datasheet's"
import errno, fcntl, os, sys

I2C_SLAVE_FORCE = 0x0706
bus = os.open("/dev/i2c-1", os.O_RDWR)


def at(address):
    fcntl.ioctl(bus, I2C_SLAVE_FORCE, address)


def write(*data):
    os.write(bus, bytes(data))


def read(register, count):
    write(register)
    return list(os.read(bus, count))


def expect(what, found, wanted):
    if found != wanted:
        sys.exit(f"{what}: {[hex(b) for b in found]}, not {[hex(b) for b in wanted]}")


def naks(what):
    try:
        write(0x00)
    except OSError as error:
        if error.errno == errno.ENXIO:
            return
        raise
    sys.exit(f"{what} acknowledged")


at(0x23)
expect("power-on, 0x00-0x15 in one read", read(0x00, 22), [0xFF, 0xFF] + [0] * 20)
write(0x14, 0xAA, 0xBB)  # OLATA, OLATB: the pointer moves on
expect("OLATB, then the pointer wraps to IODIRA", read(0x15, 2), [0xBB, 0xFF])
write(0x0A, 0x20)  # IOCON.SEQOP: byte mode, the pointer toggles within the A/B pair
expect("byte mode in bank 0", read(0x00, 4), [0xFF, 0xFF, 0xFF, 0xFF])
expect("byte mode on the latches", read(0x14, 3), [0xAA, 0xBB, 0xAA])
write(0x0A, 0x80)  # IOCON.BANK: port A at 0x00-0x0A, port B at 0x10-0x1A
expect("OLATA and OLATB in bank 1", read(0x0A, 1) + read(0x1A, 1), [0xAA, 0xBB])
expect("IOCON in bank 1", read(0x05, 1) + read(0x15, 1), [0x80, 0x80])
write(0x05, 0x00)  # back to bank 0 through bank 1's IOCON
expect("IOCON back in bank 0", read(0x0A, 2), [0x00, 0x00])
write(0x0C, 0x01)  # GPPUA: GPA0 pulled up, an input
write(0x02, 0x01)  # IPOLA: GPA0 read inverted
expect("GPIOA of a pulled-up input, inverted", read(0x12, 1), [0x00])
write(0x00, 0xFE, 0xFF)  # IODIRA: GPA0 an output, whose GPIO reads its latch, never inverted
write(0x14, 0x01)
expect("GPIOA of an output latched high", read(0x12, 1), [0x01])
at(0x27)
naks("an absent address")
at(0x23)
PY
echo "0x23 5000" > "$model/nak"
python3 - << 'PY' && fail "a chip told to NAK acknowledged"
import fcntl, os
bus = os.open("/dev/i2c-1", os.O_RDWR)
fcntl.ioctl(bus, 0x0706, 0x23)
os.write(bus, bytes([0x00]))
PY
echo "0x23 0" > "$model/nak"
echo 0x23 > "$model/reset"
