#!/usr/bin/env bash
# Runs every benchmark of a build directory: a readable table and BENCH lines.
set -euo pipefail
build=${1:-build-release}
"$build/bench/input_bench"
echo
"$build/bench/machine_bench"
echo
"$build/bench/server_bench"
echo
"$build/bench/full_bench"
echo
"$build/bench/lisy_bench"
echo
"$build/bench/safety_bench"
echo
"$build/tests/safe_state_bench"
echo
"$build/tests/tiltor_chaos" 60
echo
/usr/bin/python3 "$(dirname "$0")/mpf_benchmark.py" "$build"
echo
/usr/bin/python3 "$(dirname "$0")/mpf_show.py" "$build"
