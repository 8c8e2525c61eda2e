// Stage timings in-process, so that a regression shows where it comes from.
// The map is PIX_BENCH_MAP, or the bundled sample.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "image/pgm.hpp"
#include "pixchain/formats.hpp"
#include "chain/prepare.hpp"
#include "chain/run.hpp"
#include "chain/trace.hpp"

namespace {

std::string map_path() {
  const char* path = std::getenv("PIX_BENCH_MAP");
  return path ? path : PIX_SOURCE_DIR "/samples/camera.pgm";
}

const pixchain::CharImage& raw_map() {
  static const pixchain::CharImage map = pixchain::read_pgm(map_path());
  return map;
}

const pixchain::CharImage& prepared_map() {
  static const pixchain::CharImage map = [] {
    pixchain::CharImage m = raw_map();
    pixchain::clean(m);
    return m;
  }();
  return map;
}

struct Count final : pixchain::ChainSink {
  int64_t pixels = 0;
  void take(const pixchain::Chain& chain) override { pixels += chain.length; }
};

void set_rate(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(raw_map().pixels.size()));
}

void Read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pixchain::read_pgm(map_path()).pixels.data());
  set_rate(state);
}

template <void (*Stage)(pixchain::CharImage&)>
void Prepare(benchmark::State& state, const pixchain::CharImage& input) {
  for (auto _ : state) {
    state.PauseTiming();
    pixchain::CharImage map = input;
    state.ResumeTiming();
    Stage(map);
    benchmark::DoNotOptimize(map.pixels.data());
  }
  set_rate(state);
}

// The map as the open pass leaves it, which is where the run calls
// remove_isolated.
const pixchain::CharImage& after_open_map() {
  static const pixchain::CharImage map = [] {
    pixchain::CharImage m = prepared_map();
    pixchain::Tracer t;
    Count c;
    pixchain::link_open(m, t, c);
    return m;
  }();
  return map;
}

void Clean(benchmark::State& state) { Prepare<pixchain::clean>(state, raw_map()); }
void RemoveIsolated(benchmark::State& state) { Prepare<pixchain::remove_isolated>(state, after_open_map()); }

void LinkOpen(benchmark::State& state) {
  pixchain::Tracer tracer;
  Count sink;
  for (auto _ : state) {
    state.PauseTiming();
    pixchain::CharImage map = prepared_map();
    state.ResumeTiming();
    pixchain::link_open(map, tracer, sink);
  }
  set_rate(state);
}

void LinkClosed(benchmark::State& state) {
  pixchain::Tracer tracer;
  Count sink;
  static const pixchain::CharImage after_open = [] {
    pixchain::CharImage m = after_open_map();
    pixchain::remove_isolated(m);
    return m;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    pixchain::CharImage map = after_open;
    state.ResumeTiming();
    pixchain::link_closed(map, tracer, sink);
  }
  set_rate(state);
}

// The whole run after reading, writing to /dev/null: summary, and -d with a
// line that keeps every list (every traced pixel written as text).
void Writing(benchmark::State& state) {
  pixchain::Settings settings;
  settings.file_out = "/dev/null";
  if (state.range(0) == 1) {
    settings.mode = pixchain::Mode::linear;
    settings.slope = 0;
    settings.intercept = 0;
  }
  for (auto _ : state) {
    state.PauseTiming();
    pixchain::CharImage map = raw_map();
    state.ResumeTiming();
    pixchain::link_and_save_image(map, settings);
  }
  set_rate(state);
}

BENCHMARK(Read)->Unit(benchmark::kMillisecond);
BENCHMARK(Clean)->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveIsolated)->Unit(benchmark::kMillisecond);
BENCHMARK(LinkOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(LinkClosed)->Unit(benchmark::kMillisecond);
BENCHMARK(Writing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
