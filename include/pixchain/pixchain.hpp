// pixchain: links the pixels of an edge map into ordered chains and keeps
// the chains worth keeping.
//
//   CharImage map = pixchain::read_pgm("map.pgm");             // pgm.hpp
//   Chains chains = pixchain::trace(EdgeMapView::of(map));     // trace.hpp
//   DecisionLine line = pixchain::robust_decision_line(...);   // decision.hpp
//   Threshold job = pixchain::threshold(map);                  // threshold.hpp
//   pixchain::write_chains(chains, options, sink);             // formats.hpp
//
// Every failure is a pixchain::Fatal (error.hpp) with a kind, the message
// the programs print, and its stream.
#pragma once

#include "pixchain/curves.hpp"
#include "pixchain/decision.hpp"
#include "pixchain/error.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/image.hpp"
#include "pixchain/options.hpp"
#include "pixchain/output.hpp"
#include "pixchain/pgm.hpp"
#include "pixchain/photographs.hpp"
#include "pixchain/threshold.hpp"
#include "pixchain/trace.hpp"
#include "pixchain/version.hpp"
