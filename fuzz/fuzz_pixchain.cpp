// The whole pixchain run on a fuzzed map of up to 512 x 512 with fuzzed
// settings: the first bytes choose the mode, -c, -f, the size, the aspect
// ratio and the decision numbers (any float: NaN, infinities, huge values),
// the rest is the map.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "chain/bands.hpp"
#include "chain/prepare.hpp"
#include "chain/run.hpp"
#include "chain/settings.hpp"
#include "fuzz/input.hpp"
#include "io/fatal.hpp"
#include "pixchain/decision.hpp"
#include "pixchain/trace.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  pixchain::Settings settings;
  settings.mode = static_cast<pixchain::Mode>(flags % 4);
  settings.closed_only = flags & 4;
  settings.floating_point = flags & 8;
  const int width = input.size_up_to(512), height = input.size_up_to(512);
  if (!(flags & 16)) settings.aspect_ratio = input.number();
  settings.fact = input.number();
  settings.xx1 = input.number();
  settings.yy1 = input.number();
  settings.xx2 = input.number();
  settings.yy2 = input.number();
  settings.med_mag = settings.xx2;
  settings.dev = settings.yy2;
  settings.file_out = "/dev/null";

  const pixchain::CharImage image = input.map(width, height);
  const pixchain::EdgeMapView view = pixchain::EdgeMapView::of(image);
  try {
    pixchain::link_and_save_image(view, settings);
  } catch (const pixchain::Fatal&) {
  }
  // Every traced pixel is a set pixel of the map, traced once, its value
  // in the list's weight.
  const pixchain::Chains chains = pixchain::trace(view);
  std::vector<uint8_t> seen(image.pixels.size(), 0);
  for (size_t i = 0; i < chains.size(); ++i) {
    int64_t weight = 0;
    for (const pixchain::Point& p : chains.points_of(i)) {
      const size_t at = static_cast<size_t>(p.row) * static_cast<size_t>(image.width) + static_cast<size_t>(p.x);
      if (p.x <= 0 || p.row <= 0 || p.x >= image.width - 1 || p.row >= image.height - 1) __builtin_trap();
      if (image.pixels[at] == 0 || seen[at]++) __builtin_trap();
      weight += image.pixels[at];
    }
    if (weight != chains.sums()[i]) __builtin_trap();
  }
  // Bands of a few rows give the chains of one thread, or give up and
  // leave the bits as they were.
  struct Flat final : pixchain::ChainSink {
    std::vector<int64_t> numbers;
    void take(const pixchain::Chain& chain) override {
      numbers.insert(numbers.end(), {chain.number, chain.length, chain.sum, chain.start.x, chain.start.row});
      for (const pixchain::Point& p : chain.points) numbers.insert(numbers.end(), {p.x, p.row});
    }
  };
  Flat one, banded;
  pixchain::prepare_and_trace(view, one);
  pixchain::BitMap bits = pixchain::pack_set_pixels(view);
  pixchain::clean(bits);
  pixchain::TraceOptions options;
  options.threads = 2 + flags % 3;
  // Bands as thin as the small map allows, many cuts for its components.
  const int min_rows = 1 + (flags >> 5);
  const pixchain::BandLimits limits{0, min_rows, size_t{1} << (flags & 3 ? 20 : 4), min_rows};
  const pixchain::BitMap prepared = bits;
  // Blocks of a few rows swept at once, from guesses right and wrong, give
  // the bits of one sweep.
  if (pixchain::pack_and_clean(view, options.threads, {0, min_rows, flags & 32 ? 0 : 16}).storage != prepared.storage) __builtin_trap();
  if (!pixchain::trace_in_bands(bits, view, banded, options, limits)) {
    if (bits.storage != prepared.storage) __builtin_trap();
    pixchain::prepare_and_trace(view, banded);
  }
  if (banded.numbers != one.numbers) __builtin_trap();
  // A collector filled by the bands at once holds what trace() gives.
  pixchain::BitMap again = prepared;
  pixchain::ChainCollector collector;
  if (pixchain::trace_in_bands(again, view, collector, options, limits)) {
    const pixchain::Chains placed = collector.take_chains();
    const auto same_points = [](pixchain::Point p, pixchain::Point q) { return p.x == q.x && p.row == q.row; };
    if (!std::ranges::equal(placed.points(), chains.points(), same_points) || !std::ranges::equal(placed.offsets(), chains.offsets()) ||
        !std::ranges::equal(placed.numbers(), chains.numbers()) || !std::ranges::equal(placed.sums(), chains.sums()))
      __builtin_trap();
  }
  return 0;
}
