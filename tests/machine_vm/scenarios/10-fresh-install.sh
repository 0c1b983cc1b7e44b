# A fresh install on a plain Debian 12, as an operator does it: the devices belong to the gpio
# and i2c groups and i2c-dev is loaded without a reboot; --check as the service's user passes.
. /payload/lib.sh
installed && fail "the package was installed before the fresh install"
lsmod | grep -q '^i2c_dev' && fail "i2c-dev was loaded before the install"
# Installed as apt does it, unpacked then configured, with a device event in between (any
# device's, at any time: here made certain) that has udevd read the rules just unpacked.
began=$SECONDS
dpkg --unpack /payload/tiltor.deb > /tmp/install.log 2>&1 || { cat /tmp/install.log; fail "dpkg --unpack failed"; }
udevadm trigger --subsystem-match=gpio && udevadm settle --timeout=30
dpkg --configure tiltor >> /tmp/install.log 2>&1 || { cat /tmp/install.log; fail "dpkg --configure failed"; }
figure "install (unpack, a device event, configure): $((SECONDS - began)) s"
# Each is told: one install shows every fault it has.
problems=()
journalctl -b -u systemd-udevd --no-pager | grep -i "unknown group" \
    && problems+=("udevd ignored the package's rule")
lsmod | grep -q '^i2c_dev' || problems+=("i2c-dev is not loaded after the install")
for device in /dev/gpiochip* /dev/i2c-*; do
    [ -e "$device" ] || { problems+=("no $device"); continue; }
    group=$(stat -c %G "$device")
    case $device in /dev/gpiochip*) wanted=gpio ;; *) wanted=i2c ;; esac
    [ "$group" = "$wanted" ] || problems+=("$device belongs to $group, not $wanted")
done
(cd /etc/tiltor && runuser -u tiltor -- tiltor_server --check --board=gpiod) \
    || problems+=("tiltor_server --check --board=gpiod failed as the service's user")
exposure=$(systemd-analyze security tiltor.service 2>&1 \
           | sed -n 's/^.*Overall exposure level for tiltor.service: \([0-9.]*\).*$/\1/p')
figure "the unit's exposure: ${exposure:-none}"
awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.5) }' || problems+=("the unit's exposure is ${exposure:-unknown}")
[ ${#problems[@]} -eq 0 ] || fail "$(printf '%s; ' "${problems[@]}")"
