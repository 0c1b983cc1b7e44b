#!/usr/bin/env bash
# The example game on the simulated board: the server in the background, the game in front,
# the panel to play it by clicking. Ctrl-C ends both.
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
TILTOR_GPIO_LOG=0 "$build/tiltor_server" > "${TMPDIR:-/tmp}/tiltor-demo-server.log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true' EXIT
runtime=${XDG_RUNTIME_DIR:-/tmp/tiltor_driver-runtime}
for _ in $(seq 100); do
    [ -S "$runtime/S.tiltor_driver" ] && grep -q "Server running!" "${TMPDIR:-/tmp}/tiltor-demo-server.log" && break
    kill -0 $server 2>/dev/null || { cat "${TMPDIR:-/tmp}/tiltor-demo-server.log"; exit 1; }
    sleep 0.1
done
echo "Server running (log: ${TMPDIR:-/tmp}/tiltor-demo-server.log)."
echo "Open the panel at http://127.0.0.1:9982/ and click \"Start Button\" to play;"
echo "click Outhole to drain a ball. Ctrl-C ends the demo."
/usr/bin/python3 game/game.py --high-score-file "${TMPDIR:-/tmp}/tiltor-demo-high-score.json"
