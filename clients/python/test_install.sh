#!/usr/bin/env bash
# The client installs with pip into a fresh virtual environment, offline (Debian's setuptools
# and wheel build it), typed, and imports from anywhere.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
environment=$(mktemp -d)
trap 'rm -rf "$environment"' EXIT
# From a copy: building writes into the tree it builds.
mkdir "$environment/source"
cp -r "$here/pyproject.toml" "$here/tiltor" "$environment/source/"
/usr/bin/python3 -m venv --system-site-packages "$environment/venv"
"$environment/venv/bin/pip" install -q --no-build-isolation --no-index "$environment/source"
cd / && "$environment/venv/bin/python" -c '
import importlib.resources, tiltor
assert importlib.resources.files("tiltor").joinpath("py.typed").is_file()
assert tiltor.Machine(runtime_dir="/x").command_socket == "/x/S.tiltor_driver"
print("installed:", tiltor.__file__)'
