#!/usr/bin/env bash
# The example game on the simulated board: the server in the background, the game in front,
# the panel to play it by clicking. Ctrl-C ends both. The server is the build folder's given as
# the argument (make demo), else the installed tiltor_server; the example machine's documents
# are copied to a folder of the demo's own (an installed copy lies where no one may write).
set -euo pipefail
examples=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -gt 0 ]; then
    server_program=$(realpath "$1")/tiltor_server
else
    server_program=$(command -v tiltor_server) ||
        { echo "demo: no tiltor_server installed; give the build folder (demo.sh build)"; exit 1; }
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/tiltor-demo.XXXXXX")
cp "$examples"/*.json "$work/"
log=${TMPDIR:-/tmp}/tiltor-demo-server.log
(cd "$work" && TILTOR_GPIO_LOG=0 exec "$server_program") > "$log" 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null || true; rm -rf "$work"' EXIT
runtime=${XDG_RUNTIME_DIR:-/tmp/tiltor_driver-runtime}
for _ in $(seq 100); do
    [ -S "$runtime/S.tiltor_driver" ] && grep -q "Server running!" "$log" && break
    kill -0 $server 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.1
done
echo "Server running (log: $log)."
echo "Open the panel at http://127.0.0.1:9982/ and click \"Start Button\" to play;"
echo "click Outhole to drain a ball. Ctrl-C ends the demo."
/usr/bin/python3 "$examples/game/game.py" --high-score-file "${TMPDIR:-/tmp}/tiltor-demo-high-score.json"
