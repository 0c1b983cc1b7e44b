#!/usr/bin/env bash
# Runs every fuzz target of a build directory for a number of seconds each, from a copy of its
# seed corpus. A finding stops the run with the target's status; libFuzzer writes the input
# that caused it into fuzz/findings/ (keep it in the corpus once mended).
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$here/findings"
for corpus in "$here"/corpus/*/; do
    target=$(basename "$corpus")
    binary=$(realpath "$build/fuzz/${target}_fuzz")
    work=$(mktemp -d)
    cp "$corpus"* "$work/"
    echo "=== fuzzing $target for $seconds s"
    # The driver logs to standard output and driver.log: keep both out of the way; libFuzzer's
    # progress goes to a log whose end is shown (its last line has the figures, or the finding).
    if ! (cd "$work" && "$binary" -max_total_time="$seconds" -timeout=10 \
            -artifact_prefix="$here/findings/${target}-" "$work" > /dev/null 2> "$work/log"); then
        tail -n 60 "$work/log"
        exit 1
    fi
    grep -E "DONE|^Done" "$work/log" || true
    rm -rf "$work"
done
