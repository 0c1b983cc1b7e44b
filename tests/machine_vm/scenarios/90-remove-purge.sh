# apt remove stops the service and takes the device rule; purge leaves nothing of the package.
. /payload/lib.sh
use_board gpiod
began=$SECONDS
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tiltor > /dev/null || fail "apt-get remove failed"
figure "apt-get remove: $((SECONDS - began)) s"
pgrep -x tiltor_server && fail "a server still runs after apt remove"
[ -e /lib/udev/rules.d/60-tiltor.rules ] && fail "the device rule stayed after apt remove"
model safe || fail "an output stayed on after apt remove"
began=$SECONDS
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tiltor > /dev/null || fail "apt-get purge failed"
figure "apt-get purge: $((SECONDS - began)) s"
pgrep -x tiltor_server && fail "a server still runs after apt purge"
[ -e /etc/tiltor ] && fail "/etc/tiltor stayed after purge"
getent passwd tiltor && fail "the tiltor user stayed after purge"
systemctl list-unit-files tiltor.service --no-legend | grep -q tiltor && fail "the unit stayed"
true
