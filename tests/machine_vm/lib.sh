# What every scenario uses: the package, the board, the service, the kernel model.
# shellcheck shell=bash
set -euo pipefail
model=/sys/module/machine_model/parameters
model_state=/sys/kernel/debug/machine_model/state
config=/etc/tiltor/server_config.json
socket=/run/tiltor/S.tiltor_driver

fail() { echo "FAILED: $*"; exit 1; }
skip() { echo "$*"; exit 77; }
figure() { echo "figure $*"; }  # a measurement, reported whatever the outcome

# Polls COMMAND until it succeeds, for at most SECONDS.
wait_until() {  # SECONDS WHAT COMMAND...
    local seconds=$1 what=$2 until=$(($(date +%s) + $1))
    shift 2
    until "$@" > /dev/null 2>&1; do
        [ "$(date +%s)" -lt "$until" ] || fail "after ${seconds} s still not: $what"
        sleep 0.05
    done
}

installed() { dpkg-query -W -f='${Status}' tiltor 2>/dev/null | grep -q "install ok installed"; }
need_package() {
    installed || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /payload/tiltor.deb > /dev/null
}

# The board the service drives, as its owner would set it; restarts the service.
use_board() {  # gpiod|simulated [KEY=JSON...]
    local board=$1
    shift
    need_package
    python3 - "$config" "$board" "$@" << 'PY'
import json, sys
path, board = sys.argv[1], sys.argv[2]
document = json.load(open(path))
document["board"] = board
for setting in sys.argv[3:]:
    key, value = setting.split("=", 1)
    document[key] = json.loads(value)
json.dump(document, open(path, "w"), indent=2)
PY
    systemctl reset-failed tiltor 2> /dev/null || true
    systemctl restart tiltor || fail "the service did not start on the $board board"
}

ask() { curl -sS --max-time 10 --unix-socket "$socket" "http://localhost/$1"; }
main_pid() { systemctl show -p MainPID --value tiltor; }
restarts() { systemctl show -p NRestarts --value tiltor; }

switch_closed() {  # ADDRESS 1|0
    local mask
    mask=$(cat "$model/closed")
    if [ "$2" = 1 ]; then mask=$((mask | (1 << $1))); else mask=$((mask & ~(1 << $1))); fi
    printf '%u\n' "$mask" > "$model/closed"  # bit 63 too
}

# A register of a chip: register ADDRESS NAME PORT(0 A, 1 B) → hex byte.
register() {
    sed -n "s/^chip $1 .* $2=\([0-9a-f]*\),\([0-9a-f]*\) .*/\1 \2/p" "$model_state" \
        | cut -d' ' -f$(($3 + 1))
}
# Whether a pin of an expander drives high now: pin_high CHIP PORT BIT.
pin_high() {
    [ $(((0x$(register "$1" olat "$2") & ~0x$(register "$1" iodir "$2")) >> $3 & 1)) = 1 ]
}
pin_low() { ! pin_high "$@"; }
# The level of a line of the Pi now.
line_level() { sed -n "s/^line $1 [a-z]* \([01]\) .*/\1/p" "$model_state"; }
service_active() { [ "$(systemctl is-active tiltor)" = active ]; }
restarted_since() { [ "$(restarts)" -gt "$1" ]; }  # RESTARTS: more restarts than that
bus_fault() {
    ask status | python3 -c 'import json, sys; sys.exit(not json.load(sys.stdin)["buses"][0]["fault"])'
}

# The kernel model's log, read by model.py: mark, then ask what happened since.
model() { python3 /payload/model.py "$@"; }
# The length in ms of the one pulse since mark on an expander pin: pulse_ms CHIP PORT BIT.
pulse_ms() {
    model pulses "$@" | awk 'NR == 1 { printf "%.2f", ($2 - $1) / 1e6 } END { exit NR != 1 }'
}
