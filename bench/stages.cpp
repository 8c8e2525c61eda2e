// Stage timings in-process, so that a regression shows where it comes from.
// The map is PIX_BENCH_MAP, or the bundled sample.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "codec/pgm.hpp"
#include "pixchain/formats.hpp"
#include "chain/bitmap.hpp"
#include "chain/prepare.hpp"
#include "chain/run.hpp"
#include "chain/trace.hpp"

namespace {

// Times the steps of a run one by one, and then the run as a whole, over a single map.
// Function-local statics build each stage's input once, from the result of the stage before: the
// map is read, packed, cleaned, taken through the open pass and then rid of isolated pixels.
// Stages that change their bits in place get a new copy in each iteration, made while the clock is
// paused.
std::string map_path() {
  const char* path = std::getenv("PIX_BENCH_MAP");
  return path ? path : PIX_SOURCE_DIR "/samples/camera.pgm";
}

const pixchain::CharImage& raw_map() {
  static const pixchain::CharImage map = pixchain::read_pgm(map_path());
  return map;
}

pixchain::EdgeMapView values() { return pixchain::EdgeMapView::of(raw_map()); }

const pixchain::BitMap& prepared_bits() {
  static const pixchain::BitMap bits = [] {
    pixchain::BitMap b = pixchain::pack_set_pixels(values());
    pixchain::clean(b);
    return b;
  }();
  return bits;
}

// Only adds up chain lengths, so the link passes are timed without the cost of writing lists.
struct Count final : pixchain::ChainSink {
  int64_t pixels = 0;
  void take(const pixchain::Chain& chain) override { pixels += chain.length; }
};

// Items are map pixels, whatever the stage touches, so rates compare across stages: 100 iterations
// on a 512 x 512 map count 26,214,400 items.
void set_rate(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(raw_map().pixels.size())); }

void Read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pixchain::read_pgm(map_path()).pixels.data());
  set_rate(state);
}

void Pack(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pixchain::pack_set_pixels(values()).storage.data());
  set_rate(state);
}

template <void (*Stage)(pixchain::BitMap&)>
void Prepare(benchmark::State& state, const pixchain::BitMap& input) {
  for (auto _ : state) {
    state.PauseTiming();
    // Stage works in place; without a new copy, every iteration after the first would time bits
    // already processed.
    pixchain::BitMap bits = input;
    state.ResumeTiming();
    Stage(bits);
    benchmark::DoNotOptimize(bits.storage.data());
  }
  set_rate(state);
}

// The bits as the open pass leaves them, which is where the run calls
// remove_isolated.
const pixchain::BitMap& after_open_bits() {
  static const pixchain::BitMap bits = [] {
    // A copy, because link_open changes the bits it is given and LinkOpen still starts from
    // prepared_bits().
    pixchain::BitMap b = prepared_bits();
    pixchain::Tracer t;
    Count c;
    pixchain::link_open(b, values(), t, c);
    return b;
  }();
  return bits;
}

void Clean(benchmark::State& state) {
  static const pixchain::BitMap packed = pixchain::pack_set_pixels(values());
  Prepare<pixchain::clean>(state, packed);
}
// Prepare's template argument must be exactly a void(BitMap&) function, and this wrapper has that
// type.
void remove_isolated_everywhere(pixchain::BitMap& bits) { pixchain::remove_isolated(bits); }
void RemoveIsolated(benchmark::State& state) { Prepare<remove_isolated_everywhere>(state, after_open_bits()); }

void LinkOpen(benchmark::State& state) {
  pixchain::Tracer tracer;
  Count sink;
  for (auto _ : state) {
    state.PauseTiming();
    pixchain::BitMap bits = prepared_bits();
    state.ResumeTiming();
    pixchain::link_open(bits, values(), tracer, sink);
  }
  set_rate(state);
}

void LinkClosed(benchmark::State& state) {
  pixchain::Tracer tracer;
  Count sink;
  // Built before the loop, so neither the open pass nor the removal counts towards the closed
  // pass.
  static const pixchain::BitMap after_isolated = [] {
    pixchain::BitMap b = after_open_bits();
    pixchain::remove_isolated(b);
    return b;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    pixchain::BitMap bits = after_isolated;
    state.ResumeTiming();
    pixchain::link_closed(bits, values(), tracer, sink);
  }
  set_rate(state);
}

// The whole run after reading, writing to /dev/null: summary, and -d with a
// line that keeps every list (every traced pixel written as text).
void Writing(benchmark::State& state) {
  pixchain::Settings settings;
  settings.file_out = "/dev/null";
  // The argument comes from Arg() at registration: 0 keeps the default settings, 1 selects the
  // linear mode.
  if (state.range(0) == 1) {
    settings.mode = pixchain::Mode::linear;
    settings.xx2 = 1;  // the line from (0, 0) to (1, 0): slope 0, intercept 0
  }
  for (auto _ : state) pixchain::link_and_save_image(values(), settings);
  set_rate(state);
}

BENCHMARK(Read)->Unit(benchmark::kMillisecond);
BENCHMARK(Pack)->Unit(benchmark::kMillisecond);
BENCHMARK(Clean)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveIsolated)->Unit(benchmark::kMillisecond);
BENCHMARK(LinkOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(LinkClosed)->Unit(benchmark::kMillisecond);
BENCHMARK(Writing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
