#!/usr/bin/env bash
# The project's own C++ in the house style (.clang-format): `format.sh` rewrites the files,
# `format.sh check` names each file that differs and fails.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh format
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = check ]; then
    clang-format --dry-run -Werror "${files[@]}"
else
    clang-format -i "${files[@]}"
fi
