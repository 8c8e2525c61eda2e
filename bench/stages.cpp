// Stage timings in-process, so that a regression shows where it comes from.
// The map is PIX_BENCH_MAP, or the bundled sample.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "image/pgm.hpp"
#include "pixchain/list_writer.hpp"
#include "pixchain/prepare.hpp"
#include "pixchain/run.hpp"
#include "pixchain/trace.hpp"

namespace {

std::string map_path() {
  const char* path = std::getenv("PIX_BENCH_MAP");
  return path ? path : PIX_SOURCE_DIR "/samples/camera.pgm";
}

const pix::CharImage& raw_map() {
  static const pix::CharImage map = pix::read_pgm(map_path());
  return map;
}

const pix::CharImage& prepared_map() {
  static const pix::CharImage map = [] {
    pix::CharImage m = raw_map();
    pix::clean(m);
    return m;
  }();
  return map;
}

struct Count final : pix::ChainSink {
  int64_t pixels = 0;
  void take(const pix::Chain& chain) override { pixels += chain.length; }
};

void set_rate(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(raw_map().pixels.size()));
}

void Read(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pix::read_pgm(map_path()).pixels.data());
  set_rate(state);
}

template <void (*Stage)(pix::CharImage&)>
void Prepare(benchmark::State& state, const pix::CharImage& input) {
  for (auto _ : state) {
    state.PauseTiming();
    pix::CharImage map = input;
    state.ResumeTiming();
    Stage(map);
    benchmark::DoNotOptimize(map.pixels.data());
  }
  set_rate(state);
}

// The map as the open pass leaves it, which is where the run calls
// remove_isolated.
const pix::CharImage& after_open_map() {
  static const pix::CharImage map = [] {
    pix::CharImage m = prepared_map();
    pix::Tracer t;
    Count c;
    pix::link_open(m, t, c);
    return m;
  }();
  return map;
}

void Clean(benchmark::State& state) { Prepare<pix::clean>(state, raw_map()); }
void RemoveIsolated(benchmark::State& state) { Prepare<pix::remove_isolated>(state, after_open_map()); }

void LinkOpen(benchmark::State& state) {
  pix::Tracer tracer;
  Count sink;
  for (auto _ : state) {
    state.PauseTiming();
    pix::CharImage map = prepared_map();
    state.ResumeTiming();
    pix::link_open(map, tracer, sink);
  }
  set_rate(state);
}

void LinkClosed(benchmark::State& state) {
  pix::Tracer tracer;
  Count sink;
  static const pix::CharImage after_open = [] {
    pix::CharImage m = after_open_map();
    pix::remove_isolated(m);
    return m;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    pix::CharImage map = after_open;
    state.ResumeTiming();
    pix::link_closed(map, tracer, sink);
  }
  set_rate(state);
}

// The whole run after reading, writing to /dev/null: summary, and -d with a
// line that keeps every list (every traced pixel written as text).
void Writing(benchmark::State& state) {
  pix::Settings settings;
  settings.file_out = "/dev/null";
  if (state.range(0) == 1) {
    settings.mode = pix::Mode::linear;
    settings.slope = 0;
    settings.intercept = 0;
  }
  for (auto _ : state) {
    state.PauseTiming();
    pix::CharImage map = raw_map();
    state.ResumeTiming();
    pix::link_and_save_image(map, settings);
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
