// pixchain: links the pixels of an edge map into ordered chains and keeps
// the chains worth keeping.
//
//   CharImage map = pixchain::read_pgm("map.pgm");                     // pgm.hpp
//   Chains chains = pixchain::trace(EdgeMapView::of(map));             // trace.hpp
//   DecisionLine line = pixchain::robust_decision_line(chains, 2.0f);  // threshold.hpp
//   Threshold job = pixchain::threshold(EdgeMapView::of(map));         // threshold.hpp
//   pixchain::write_chains(chains, options, sink);                     // formats.hpp
//
// Every failure is a pixchain::Fatal (error.hpp) with a kind, the message
// the programs print, and its stream. Photographs (photographs.hpp) and
// pixthresh's job (job.hpp) are there when PIXCHAIN_HAS_PHOTOGRAPHS
// (version.hpp) is 1.
#pragma once

#include "pixchain/version.hpp"

#include "pixchain/curves.hpp"
#include "pixchain/decision.hpp"
#include "pixchain/error.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/image.hpp"
#include "pixchain/options.hpp"
#if PIXCHAIN_HAS_PHOTOGRAPHS
#include "pixchain/job.hpp"
#endif
#include "pixchain/output.hpp"
#include "pixchain/pgm.hpp"
#if PIXCHAIN_HAS_PHOTOGRAPHS
#include "pixchain/photographs.hpp"
#endif
#include "pixchain/threshold.hpp"
#include "pixchain/trace.hpp"
