# An expander that resets (a brown-out: every register to its power-on value) is found and set
# up again: a lamp that was on is on again.
. /payload/lib.sh
use_board gpiod
ask "lamps/Shoot%20Again/activate" > /dev/null
lamp_on() { [ "$(register 34 iodir 0)" = fe ] && [ $((0x$(register 34 olat 0) & 1)) = 1 ]; }
wait_until 10 "the Shoot Again lamp on" lamp_on
echo 34 > "$model/reset"
wait_until 20 "the reset chip set up again with its lamp on" lamp_on
ask "lamps/Shoot%20Again/deactivate" > /dev/null
