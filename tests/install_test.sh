#!/bin/sh
# Installs the built tree into a fresh prefix, builds examples/trace_map
# against it as an outside project would (CMake package, then pkg-config),
# and checks that the example writes pixchain's own summary of the sample.
#   install_test.sh BUILD_DIR SOURCE_DIR CMAKE [CXXFLAGS]
set -eu
build=$1 source=$2 cmake=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$cmake" --install "$build" --prefix "$work/prefix" >/dev/null
"$cmake" -S "$source/examples/trace_map" -B "$work/example" -DCMAKE_PREFIX_PATH="$work/prefix" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
"$cmake" --build "$work/example" >/dev/null
"$work/example/trace_map" "$source/samples/camera.pgm" "$work/example.super" >"$work/printed"
"$build/pixchain" -i "$source/samples/camera.pgm" -o "$work/pixchain.super"
cmp "$work/example.super" "$work/pixchain.super"
grep -q "^1191 chains, 451 kept by 0.000000 12.000000 8.000000 9.000000$" "$work/printed" || { cat "$work/printed"; exit 1; }
if command -v pkg-config >/dev/null 2>&1; then
  PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name pixchain.pc)")
  export PKG_CONFIG_PATH
  # shellcheck disable=SC2046,SC2086
  c++ $flags "$source/examples/trace_map/main.cpp" -o "$work/by_pkg_config" $(pkg-config --cflags --libs pixchain)
  "$work/by_pkg_config" "$source/samples/camera.pgm" "$work/pkg.super" >/dev/null
  cmp "$work/pkg.super" "$work/pixchain.super"
fi
echo "installed library: found, linked and traced the sample alike"
