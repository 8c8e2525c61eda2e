// One run of pixchain: read the edge map, prepare it, create the output,
// trace both passes through the list writer, close.
//
// The output file is created only after the map was read in full and
// prepared, so a run that fails on its input leaves an existing output
// untouched (and -i and -o may name the same file).
#pragma once

#include <functional>

#include "chain/bands.hpp"
#include "chain/settings.hpp"
#include "image/image.hpp"

namespace pixchain {

// The whole run sequence. Returns 0; every failure throws Fatal:
// cannot_create for the output, the PGM reader's failures, or
// write_error(path) when a write or the close fails.
// `threads` as TraceOptions::threads.
int link_and_save(const Settings& settings, int threads = 1);

// The stages after reading, on a map already in memory: prepare, open the
// output, trace, close. `check_input` runs once the map has been read for
// the last time, before the output takes its name (it throws to fail the
// run). Exposed for the fuzzer and the tests.
void link_and_save_image(const EdgeMapView& map, const Settings& settings, int threads = 1, const std::function<void()>& check_input = {},
    const ValuesDone& values_done = {});

}  // namespace pixchain
