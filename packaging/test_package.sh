#!/usr/bin/env bash
# Checks a built .deb: its file list and conffiles, the unit (systemd-analyze verify and its
# hardening score), and that it installs with apt-get and its server answers --help in
# /etc/tiltor and --version anywhere.
# Installs the package on this machine and removes it again (needs root).
set -euo pipefail
deb=$(realpath "$1")
fail() { echo "package test: $*" >&2; exit 1; }

contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/tiltor_server ./usr/bin/display_exerciser \
            ./usr/share/doc/tiltor/examples/server_config.json \
            ./usr/share/doc/tiltor/examples/game/game.py \
            ./etc/tiltor/server_config.json ./etc/tiltor/matrix_config.json \
            ./lib/systemd/system/tiltor.service ./lib/udev/rules.d/60-tiltor.rules \
            ./usr/lib/modules-load.d/tiltor.conf \
            ./usr/lib/python3/dist-packages/tiltor/__init__.py \
            ./usr/share/doc/tiltor/examples/game/demo.sh; do
    grep -q " $path\$" <<< "$contents" || fail "$path is not in the package"
done
dpkg-deb -I "$deb" conffiles | grep -qx /etc/tiltor/server_config.json \
    || fail "/etc/tiltor/server_config.json is not a conffile"
dpkg-deb -f "$deb" Depends | grep -q libpoco || fail "no dependency on Poco was computed"

installed=$(DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb")
grep -q "tiltor_server --check" <<< "$installed" || fail "the installation names no next steps"
trap 'DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tiltor > /dev/null' EXIT
getent passwd tiltor > /dev/null || fail "the tiltor user was not created"
for group in gpio i2c; do
    id -nG tiltor | tr ' ' '\n' | grep -qx "$group" || fail "the tiltor user is not in $group"
done
grep -q '^ExecStopPost=/usr/bin/tiltor_server --safe-state$' /lib/systemd/system/tiltor.service \
    || fail "the unit does not make the outputs safe after the server ends"
systemd-analyze verify /lib/systemd/system/tiltor.service || fail "the unit does not verify"
# Hardening: systemd's own exposure score, 0 (closed) to 10 (open); 2.5 at most.
exposure=$(systemd-analyze security --offline=true /lib/systemd/system/tiltor.service 2>&1 \
           | sed -n 's/^.*Overall exposure level for tiltor.service: \([0-9.]*\).*$/\1/p')
[ -n "$exposure" ] || fail "systemd-analyze gave no exposure score"
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.5) }' || fail "the unit's exposure is $exposure (over 2.5)"
echo "package test: the unit's exposure is $exposure"
# As the service runs it: its user, its directory.
(cd /etc/tiltor && runuser -u tiltor -- tiltor_server --help > /dev/null) \
    || fail "tiltor_server --help failed in /etc/tiltor"
(cd / && tiltor_server --version) || fail "tiltor_server --version failed"
# What ExecStopPost runs, as it runs it.
(cd /etc/tiltor && runuser -u tiltor -- tiltor_server --safe-state > /dev/null) \
    || fail "tiltor_server --safe-state failed in /etc/tiltor"
# The client for the system's python3, and the demo from the installed files alone: the game
# runs until stopped (timeout's 124), its server started.
(cd / && /usr/bin/python3 -c 'import tiltor, tiltor.aio; print("client:", tiltor.__file__)') \
    || fail "the system's python3 cannot import the client"
demo=$(cd / && XDG_RUNTIME_DIR=$(mktemp -d) timeout 20 /usr/share/doc/tiltor/examples/game/demo.sh \
       < /dev/null 2>&1) && status=0 || status=$?
[ "$status" -eq 124 ] && grep -q "Server running (log:" <<< "$demo" \
    || fail "the installed demo does not run (status $status): $demo"
echo "package test: $(basename "$deb") passed"
