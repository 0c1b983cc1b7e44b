# expander-reset-pin wired as the README says (RESET pulled down: the chips are in reset until
# the server releases it): the server starts; a coil that cannot be switched off puts the chips
# back in reset.
. /payload/lib.sh
echo 17 > "$model/reset_line"  # wiringPi 0 is GPIO17
trap 'echo -1 > "$model/reset_line"' EXIT
use_board gpiod expander-reset-pin=0
service_active || fail "the service did not start with the reset pin wired"
# --check takes the lines itself: with the service stopped (and its safe state holding RESET low).
systemctl stop tiltor
said=$(cd /etc/tiltor && runuser -u tiltor -- tiltor_server --check --board=gpiod --expander-reset-pin=0 2>&1) \
    || fail "--check fails with the reset pin wired"
! grep -q "could not leave the outputs low" <<< "$said" || fail "--check's end wrote to chips held in reset"
systemctl start tiltor || fail "the service did not start again with the reset pin wired"
model mark
echo "32 300" > "$model/nak_after_on"
ask "solenoids/Knocker/trigger" > /dev/null
reset_low() { [ "$(line_level 17)" = 0 ]; }
wait_until 5 "the chips put in reset (GPIO17 low) after the coil-off fault" reset_low
systemctl stop tiltor
# Unwired first: with the pin no longer driven by anyone the chips would stay in reset.
echo -1 > "$model/reset_line"
use_board gpiod expander-reset-pin=-1
