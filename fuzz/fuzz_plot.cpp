// pixplot's picture from super text: the reader, then the SVG with a fuzzed
// decision and kept flags. The first bytes choose the decision.
#include <cstdint>
#include <string>

#include "fuzz/input.hpp"
#include "io/fatal.hpp"
#include "pixchain/decision.hpp"
#include "pixchain/formats.hpp"
#include "plot/plot.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  const float xx1 = input.number(), yy1 = input.number(), xx2 = input.number(), yy2 = input.number(), fact = input.number();
  pixchain::Decision decision;
  if (flags % 3 == 1) decision = pixchain::Decision::linear(xx1, yy1, xx2, yy2);
  else if (flags % 3 == 2) decision = pixchain::Decision::significance(xx2, yy2, fact);
  const size_t used = size < 21 ? size : 21;
  const std::string text(reinterpret_cast<const char*>(data) + used, size - used);
  try {
    const pixchain::SuperRecords records = pixchain::read_super(text, pixchain::kNoRecordLimit);
    std::vector<pixchain::PlotRecord> dots;
    std::vector<uint8_t> kept;
    for (size_t i = 0; i < records.lengths.size(); ++i) {
      dots.push_back({records.lengths[i], records.means[i]});
      if (flags & 4) kept.push_back(static_cast<uint8_t>((records.lengths[i] ^ records.means[i]) & 1));
    }
    // With flag 8 the records are repeated past the density threshold, each
    // copy a little longer: the binned picture, bounded whatever the count.
    if ((flags & 8) && !dots.empty()) {
      const size_t original = dots.size();
      for (int32_t copy = 1; dots.size() <= pixchain::kDensityAbove; ++copy)
        for (size_t i = 0; i < original; ++i) {
          dots.push_back({static_cast<int32_t>(static_cast<uint32_t>(dots[i].length) + static_cast<uint32_t>(copy)), dots[i].mean});
          if (!kept.empty()) kept.push_back(kept[i]);
        }
    }
    const std::string svg = pixchain::plot_svg(dots, kept, decision, {"fuzz"});
    const size_t bound = dots.size() > pixchain::kDensityAbove ? 16384 + 2 * 160 * 100 * 100 : 16384 + 64 * dots.size();
    if (svg.size() > bound) __builtin_trap();  // the size follows the records (or the bins), never their values
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
