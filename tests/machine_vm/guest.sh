#!/bin/bash
# In the booted machine, at every boot: loads the kernel model, then runs the selected scenarios
# from where the last boot left off (a scenario may ask for a reboot), reports each on ttyS1 and
# powers the machine off.
set -u
payload=/payload
state=/var/lib/machine-test
out=/dev/ttyS1
mkdir -p "$state"
report() { echo "$*" > "$out"; }
boots=$(($(cat "$state/boots" 2>/dev/null || echo 0) + 1))
echo "$boots" > "$state/boots"
report "report boot $boots: $(cut -d' ' -f1 /proc/uptime) s from the kernel to the scenarios"
if [ "$(cat "$state/next" 2> /dev/null)" = "done" ]; then systemctl poweroff; exit 0; fi

grep -q '^machine_model ' /proc/modules || insmod "$payload/machine_model.ko" \
    || report "FAIL machine: the kernel model does not load: $(dmesg | tail -3)"

selection=$(cat "$payload/selection")
selected() {  # FILE
    local name group
    name=$(basename "$1" .sh)
    name=${name#*-}
    group=$(sed -n 's/^# group: //p' "$1")
    group=${group:-default}
    for word in $selection; do
        [ "$word" = all ] || [ "$word" = "$group" ] || [ "$word" = "$name" ] && return 0
    done
    return 1
}

next=$(cat "$state/next" 2>/dev/null || echo 0)
index=0
for file in "$payload"/scenarios/*.sh; do
    index=$((index + 1))
    [ "$index" -lt "$next" ] && continue
    selected "$file" || continue
    name=$(basename "$file" .sh)
    name=${name#*-}
    echo "$index" > "$state/next"
    phase=$(cat "$state/phase" 2>/dev/null || echo first)
    rm -f "$state/phase"
    began=$(date +%s.%N)
    MACHINE_PHASE=$phase timeout --signal=KILL 240 bash "$file" >> "$state/$name.log" 2>&1
    result=$?
    if [ "$result" -eq 100 ]; then
        echo after-reboot > "$state/phase"
        sync
        systemctl reboot
        exit 0
    fi
    took=$(awk -v a="$began" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    case $result in
        0) report "ok $name (${took} s)" ;;
        77) report "skip $name: $(tail -1 "$state/$name.log")" ;;
        *)
            report "FAIL $name (${took} s, status $result)"
            {
                tail -25 "$state/$name.log"
                echo "-- the service's journal:"
                journalctl -u tiltor --no-pager -n 25 -o short-monotonic 2>&1
                echo "-- the kernel:"
                dmesg | tail -8
            } | sed 's/^/    /' > "$out"
            ;;
    esac
    sed -n "s/^figure /report $name: /p" "$state/$name.log" > "$out"
done
echo "done" > "$state/next"
report finished
sync
systemctl poweroff
