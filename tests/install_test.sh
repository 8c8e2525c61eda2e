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
# From a photograph: the kept curves of pixthresh -e.
"$work/example/photo_curves" "$source/samples/coffee.png" "$work/kept.pgm" >/dev/null
"$build/pixthresh" -q -e "$source/samples/coffee.png" "$work/thresh"
cmp "$work/kept.pgm" "$work/thresh/coffee.kept.pgm"
# Only the API leaves the library: every symbol it exports is pixchain's.
library=$(find "$work/prefix" -name 'libpixchain.so.3' | head -1)
# The headers installed: the API's, photographs and the job with them
# (this build has the image libraries), each whole by itself.
(cd "$work/prefix/include/pixchain" && ls) >"$work/headers"
printf '%s\n' curves.hpp decision.hpp error.hpp export.hpp formats.hpp image.hpp job.hpp options.hpp output.hpp pgm.hpp photographs.hpp \
  pixchain.hpp threshold.hpp trace.hpp version.hpp | diff -u - "$work/headers"
grep -q '^#define PIXCHAIN_HAS_PHOTOGRAPHS 1$' "$work/prefix/include/pixchain/version.hpp"
for header in "$work"/prefix/include/pixchain/*.hpp; do
  echo "#include <pixchain/$(basename "$header")>" | c++ -std=c++20 -fsyntax-only -I"$work/prefix/include" -x c++ - ||
    { echo "not whole by itself: $header"; exit 1; }
done
if command -v nm >/dev/null 2>&1; then
  # Every export by its demangled name is in the committed list (x86-64
  # GNU/Linux, GCC): one that appears or goes is a change of the API.
  nm -D --defined-only -C "$library" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' | LC_ALL=C sort -u >"$work/exported"
  diff -u "$source/tests/exported_symbols.txt" "$work/exported" ||
    { echo "the library's exports differ from tests/exported_symbols.txt (above: - listed, + exported)"; exit 1; }
  others=$(nm -D --defined-only -C "$library" | awk '$2 != "A" { $1 = ""; $2 = ""; sub(/^  /, ""); print }' |
           grep -v -e '^pixchain::' -e '^typeinfo for pixchain::' -e '^typeinfo name for pixchain::' -e '^vtable for pixchain::' || true)
  [ -z "$others" ] || { echo "exported beyond the API:"; echo "$others"; exit 1; }
  # A caller catches Fatal and looks through the sinks' vtables with the
  # library's own type information.
  for type in 'typeinfo for pixchain::Fatal' 'typeinfo for pixchain::OutputFile'; do
    nm -D --defined-only -C "$library" | grep -qF "$type" || { echo "not exported: $type"; exit 1; }
  done
  for internal in parse_command_line link_and_save 'pixchain::format(' 'pixchain::sort('; do
    if nm -D --defined-only -C "$library" | grep -qF "$internal"; then echo "exported: $internal"; exit 1; fi
  done
fi
if command -v pkg-config >/dev/null 2>&1; then
  PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name pixchain.pc)")
  export PKG_CONFIG_PATH
  # shellcheck disable=SC2046,SC2086
  c++ $flags "$source/examples/trace_map/main.cpp" -o "$work/by_pkg_config" $(pkg-config --cflags --libs pixchain)
  LD_LIBRARY_PATH=$(dirname "$library") "$work/by_pkg_config" "$source/samples/camera.pgm" "$work/pkg.super" >/dev/null
  cmp "$work/pkg.super" "$work/pixchain.super"
  # With the library's folder in its RPATH, as the README says, the
  # program finds it by itself.
  # shellcheck disable=SC2046,SC2086
  c++ $flags "$source/examples/trace_map/main.cpp" -o "$work/by_rpath" $(pkg-config --cflags --libs pixchain) \
    -Wl,-rpath,"$(pkg-config --variable=libdir pixchain)"
  env -u LD_LIBRARY_PATH "$work/by_rpath" "$source/samples/camera.pgm" "$work/rpath.super" >/dev/null
  cmp "$work/rpath.super" "$work/pixchain.super"
  # Under an older standard the headers stop at one clear error, not a
  # page about std::span.
  if c++ -std=c++17 -fsyntax-only -I"$(pkg-config --variable=includedir pixchain)" "$source/examples/trace_map/main.cpp" 2>"$work/cxx17"; then
    echo "compiled as C++17"; exit 1
  fi
  grep -q '#error "pixchain needs C++20' "$work/cxx17" && ! grep -q span "$work/cxx17" || { cat "$work/cxx17"; exit 1; }
fi
echo "installed library: found, linked and traced the sample alike"
