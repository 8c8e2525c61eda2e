#!/bin/sh
# The boundary model retrains to the same bytes: bench/train_boundaries.py
# on a fixed subset of the train split (its first 4 photographs by name and
# 4 synthetic scenes) gives tests/fixtures/boundary_model_subset.hpp, made
# by the same command with --out alone. The whole run, which must give
# src/detect/boundary_model.hpp, takes minutes: `--check` by hand (README).
#
#   boundary_model_test.sh PYTHON SOURCE_DIR BUILD_DIR
# Exit 77 (skipped) without numpy and PIL, or without the data set
# (PIXCHAIN_BSDS, by default SOURCE_DIR/../shared/data/bsds).
set -eu
python=$1 source=$2 build=$3
data=${PIXCHAIN_BSDS:-$source/../shared/data/bsds}

if ! "$python" -c "import numpy, PIL" 2>/dev/null; then
  echo "skipped: $python cannot import numpy and PIL (Debian: python3-numpy python3-pil)"
  exit 77
fi
if ! ls "$data"/train/*.jpg >/dev/null 2>&1; then
  echo "skipped: no photographs in $data/train (the Berkeley data set, README: bench/prepare_bsds.py)"
  exit 77
fi
exec "$python" "$source/bench/train_boundaries.py" --build "$build" --data "$data" --photos 4 --synthetic 4 --jobs 2 \
  --check --out "$source/tests/fixtures/boundary_model_subset.hpp"
