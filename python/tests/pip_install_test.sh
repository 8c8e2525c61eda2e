#!/bin/sh
# Installs the module with pip into a fresh virtual environment (offline,
# Debian's packages only), from a copy of the sources so that the tree stays
# clean, and runs the module's tests against the installed module from
# outside the sources.
#   pip_install_test.sh PYTHON SOURCE_DIR BUILD_DIR
set -eu
python=$1 source=$2 build=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$source" --exclude='./build*' --exclude=./.git --exclude='./fuzz/runs' --exclude='./bench/work' -cf - . | tar -C "$work" -xf -
mv "$work" "$work.src" && mkdir "$work" && mv "$work.src" "$work/src"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install -q --no-build-isolation --no-index "$work/src" >"$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
cd "$work"
env -u PYTHONPATH PIX_BUILD_DIR="$build" PIX_SOURCE_DIR="$source" \
  "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$source/python/tests"
"$work/venv/bin/python" -c 'import pixchain, sys; sys.exit(0 if pixchain.__file__.startswith(sys.prefix) else "not the installed module: " + pixchain.__file__)'
