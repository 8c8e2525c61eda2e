// pixplot's picture from super text: the reader, then the SVG with a fuzzed
// decision and kept flags. The first bytes choose the decision.
#include <cstdint>
#include <string>

#include "fuzz/input.hpp"
#include "image/fatal.hpp"
#include "pixchain/decision.hpp"
#include "pixchain/formats.hpp"
#include "plot/plot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  pixchain::PlotDecision decision;
  decision.kind = static_cast<pixchain::PlotDecision::Kind>(flags % 3);
  const float xx1 = input.number(), yy1 = input.number(), xx2 = input.number(), yy2 = input.number();
  decision.slope = pixchain::decision_slope(xx1, yy1, xx2, yy2);
  decision.intercept = yy1;
  decision.med_mag = xx2;
  decision.dev = yy2;
  decision.fact = input.number();
  const size_t used = size < 21 ? size : 21;
  const std::string text(reinterpret_cast<const char*>(data) + used, size - used);
  std::string notes;
  try {
    const pixchain::SuperRecords records = pixchain::read_super(text, pixchain::kNoRecordLimit, notes);
    std::vector<pixchain::PlotRecord> dots;
    std::vector<bool> kept;
    for (size_t i = 0; i < records.lengths.size(); ++i) {
      dots.push_back({records.lengths[i], records.magnitudes[i]});
      if (flags & 4) kept.push_back((records.lengths[i] ^ records.magnitudes[i]) & 1);
    }
    const std::string svg = pixchain::plot_svg(dots, kept, decision);
    if (svg.size() > 16384 + 64 * dots.size()) __builtin_trap();  // the size follows the records, not their values
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
