#!/usr/bin/env bash
# The driver's one front door: the server, the benchmarks and the tools see the library through
# include/tiltor/ only. Their include paths hold no src/ (CMake); this catches the ways around
# that: a path climbing out of its folder, or one naming src/ or a header that lives there.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
while IFS=: read -r file line include; do
    header=$(sed 's/.*#include "\([^"]*\)".*/\1/' <<<"$include")
    if [[ $header == *../* || $header == src/* || -e src/$header ]]; then
        echo "$file:$line: reaches into the library's inside: \"$header\" (use include/tiltor/)"
        status=1
    fi
done < <(git grep -n '#include "' -- server bench tools)
exit $status
