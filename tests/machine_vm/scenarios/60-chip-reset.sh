# An expander that resets (a brown-out: every register to its power-on value) is found and set
# up again: a lamp that was on is on again.
. /payload/lib.sh
use_board gpiod
ask "lamps/Shoot%20Again/activate" > /dev/null
wait_until 10 "the Shoot Again lamp on" pin_high 34 0 0
echo 34 > "$model/reset"
wait_until 20 "the reset chip set up again with its lamp on" pin_high 34 0 0
ask "lamps/Shoot%20Again/deactivate" > /dev/null
