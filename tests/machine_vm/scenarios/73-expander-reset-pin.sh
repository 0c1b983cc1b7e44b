# group: bus-faults
# expander-reset-pin wired as the README says (RESET pulled down: the chips are in reset until
# the server releases it): the server starts; a coil that cannot be switched off puts the chips
# back in reset.
. /payload/lib.sh
echo 17 > "$model/reset_line"  # wiringPi 0 is GPIO17
trap 'echo -1 > "$model/reset_line"' EXIT
use_board gpiod expander-reset-pin=0
service_active || fail "the service did not start with the reset pin wired"
(cd /etc/tiltor && runuser -u tiltor -- tiltor_server --check --board=gpiod --expander-reset-pin=0 >/dev/null) \
    || fail "--check fails with the reset pin wired"
model mark
echo "32 300" > "$model/nak_after_on"
ask "solenoids/Knocker/trigger" > /dev/null
reset_low() { [ "$(line_level 17)" = 0 ]; }
wait_until 5 "the chips put in reset (GPIO17 low) after the coil-off fault" reset_low
systemctl stop tiltor
use_board gpiod expander-reset-pin=-1
