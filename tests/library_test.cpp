// The public API: views with strides, the flat chains, decisions as values,
// the formats in memory, error kinds, and the whole job in one call. Each
// is checked against what the programs write.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>

#include "pixchain/pixchain.hpp"
#include "robust/statistics.hpp"
#include "tests/support.hpp"

namespace {

const std::string kCamera = std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm";

// The map inside a larger buffer: rows `pad` bytes apart beyond the width,
// the margin filled with set pixels that must never be read; upside down,
// the rows are stored last first and the view walks them with a negative
// stride, which gives the same map again.
struct Padded {
  std::vector<uint8_t> bytes;
  // Points into the heap storage of bytes. Moving a Padded keeps that storage and the view valid;
  // a copy's view would still point into the original.
  pixchain::EdgeMapView view;
};

Padded padded(const pixchain::CharImage& map, int pad, bool upside_down) {
  Padded p;
  const ptrdiff_t stride = map.width + pad;
  // The fill is nonzero, so a margin byte read by mistake would look like an edge pixel and change
  // the chains.
  p.bytes.assign(static_cast<size_t>(stride * map.height), 0xee);
  for (int y = 0; y < map.height; ++y) {
    const int target = upside_down ? map.height - 1 - y : y;
    std::copy_n(map.row(y), map.width, p.bytes.data() + target * stride);
  }
  p.view = {p.bytes.data(), map.width, map.height, stride};
  // The view starts at the last stored row, which holds row 0 of the map, and each step goes back
  // one stride. With 3 rows and a stride of 5, row 0 is at byte 10, row 1 at 5 and row 2 at 0.
  if (upside_down) p.view = {p.bytes.data() + (map.height - 1) * stride, map.width, map.height, -stride};
  return p;
}

// Compares every flat array of the two results, so chains with the same points but another order,
// numbering or pass are not alike.
bool same_chains(const pixchain::Chains& a, const pixchain::Chains& b) {
  auto points = [](const pixchain::Chains& c) {
    std::vector<std::pair<int, int>> v;
    for (const pixchain::Point& p : c.points()) v.push_back({p.x, p.row});
    return v;
  };
  // Compares the lengths as well as the elements, so a result that is only the beginning of the
  // other does not pass.
  const auto same = [](auto x, auto y) { return std::ranges::equal(x, y); };
  return points(a) == points(b) && same(a.offsets(), b.offsets()) && same(a.numbers(), b.numbers()) && same(a.passes(), b.passes()) &&
         same(a.lengths(), b.lengths()) && same(a.sums(), b.sums()) && same(a.means(), b.means());
}

TEST(Library, ViewsWithAnyStrideTraceAlikeAndStayUnchanged) {
  const pixchain::CharImage map = pixchain::read_pgm(kCamera);
  const pixchain::Chains plain = pixchain::trace(pixchain::EdgeMapView::of(map));
  // Pins the count for this picture, so the comparisons below cannot pass on an empty or shortened
  // trace.
  ASSERT_EQ(plain.size(), 1191u);
  // The three layouts are a margin alone, reversed rows without a gap, and both together.
  for (auto [pad, upside_down] : {std::pair{13, false}, {0, true}, {64, true}}) {
    Padded p = padded(map, pad, upside_down);
    // The copy includes the margins, so a write beside the map is noticed as well as one inside
    // it.
    const std::vector<uint8_t> before = p.bytes;
    pixchain::Chains chains = pixchain::trace(p.view);
    EXPECT_EQ(p.bytes, before) << "the view was written";
    EXPECT_TRUE(same_chains(chains, plain)) << pad << (upside_down ? " upside down" : "");
  }
}

TEST(Library, FlatChainsHoldEveryChainInOrder) {
  const pixchain::CharImage map = pixchain::read_pgm(kCamera);
  const pixchain::Chains all = pixchain::trace(pixchain::EdgeMapView::of(map));
  const pixchain::Chains closed = pixchain::trace(pixchain::EdgeMapView::of(map), {.closed_only = true});
  // There is one more offset than chains: chain i owns the points from offsets[i] up to, but not
  // including, offsets[i + 1]. The last offset closes the last chain and equals the number of
  // points.
  ASSERT_EQ(all.offsets().size(), all.size() + 1);
  EXPECT_EQ(all.offsets().back(), static_cast<int64_t>(all.points().size()));
  for (size_t i = 0; i < all.size(); ++i) {
    // Numbers start at 1 while the indexes start at 0.
    EXPECT_EQ(all.numbers()[i], static_cast<int64_t>(i) + 1);
    EXPECT_EQ(all.offsets()[i + 1] - all.offsets()[i], all.lengths()[i]);
    EXPECT_EQ(all.means()[i], all.sums()[i] / all.lengths()[i]);
    int64_t sum = 0;
    // Sums the map's values again under the chain's points, independently of the stored sum.
    // Points hold x and row, but the map is addressed by row first.
    for (const pixchain::Point& p : all.points_of(i)) sum += map.at(p.row, p.x);
    ASSERT_EQ(sum, all.sums()[i]) << i;
  }
  size_t closed_in_all = 0;
  // Each comparison adds 0 or 1, which counts the closed chains of the full trace. The trace
  // restricted to closed chains must find exactly as many.
  for (pixchain::Pass pass : all.passes()) closed_in_all += pass == pixchain::Pass::closed;
  EXPECT_EQ(closed.size(), closed_in_all);
  EXPECT_TRUE(std::all_of(closed.passes().begin(), closed.passes().end(), [](pixchain::Pass p) { return p == pixchain::Pass::closed; }));
}

// Each format written to memory from the flat chains, against the file
// pixchain writes in the same mode.
TEST(Library, WritersGiveThePixchainFiles) {
  const pixchain::CharImage map = pixchain::read_pgm(kCamera);
  // Each row states one mode twice, as arguments for the program and as options for the library,
  // and the two must be changed together. The argument -c has two counterparts: a flag in the
  // options and closed_only for the trace.
  const struct {
    const char* name;
    std::vector<std::string> args;
    pixchain::OutputOptions options;
    bool closed_only;
  } modes[] = {
      {"summary", {}, {}, false},
      {"stats", {"-n"}, {pixchain::Format::stats, {}, false, false, 1.0f}, false},
      {"linear", {"-d", "0", "12", "8", "9"}, {pixchain::Format::pixel_list, pixchain::Decision::linear(0, 12, 8, 9), false, false, 1.0f}, false},
      {"significance -f -a 2", {"-f", "-a", "2", "-D", "40", "10"},
          {pixchain::Format::pixel_list, pixchain::Decision::significance(40, 10), false, true, 2.0f}, false},
      {"closed only", {"-c", "-d", "0", "0", "1", "0"}, {pixchain::Format::pixel_list, pixchain::Decision::linear(0, 0, 1, 0), true, false, 1.0f},
          true},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    // A new directory for each mode, so that an output left by the mode before cannot be taken for
    // this one's.
    test::TempDir dir;
    std::vector<std::string> args = {"-i", kCamera, "-o", "out"};
    args.insert(args.end(), mode.args.begin(), mode.args.end());
    // The program runs inside the temporary directory, so the relative name "out" lands there and
    // is read back from there.
    ASSERT_EQ(test::run(test::program_path("pixchain"), args, dir.path().string()).status, 0);
    pixchain::MemorySink memory;
    // Traces again for each mode, because closed_only acts during the trace and not in the writer.
    pixchain::write_chains(pixchain::trace(pixchain::EdgeMapView::of(map), {.closed_only = mode.closed_only}), mode.options, memory);
    EXPECT_TRUE(test::same_text(dir.read("out"), memory.bytes()));
  }
}

TEST(Library, ReadersTakeBackWhatTheWritersWrote) {
  const pixchain::CharImage map = pixchain::read_pgm(kCamera);
  const pixchain::Chains chains = pixchain::trace(pixchain::EdgeMapView::of(map));
  // The default options write the super format. The two later writes change only the format, so
  // all three sinks describe the same chains and can be compared index by index.
  pixchain::OutputOptions options;
  pixchain::MemorySink super, stats, lists;
  pixchain::write_chains(chains, options, super);
  options.format = pixchain::Format::stats;
  pixchain::write_chains(chains, options, stats);
  options.format = pixchain::Format::pixel_list;
  pixchain::write_chains(chains, options, lists);

  const pixchain::SuperRecords records = pixchain::read_super(super.bytes(), pixchain::kNoRecordLimit);
  const pixchain::StatsRecords lines = pixchain::read_stats(stats.bytes(), "stats");
  const pixchain::PixelListFile file = pixchain::read_pixel_lists(lists.bytes(), "lists");
  // The sizes are asserted before the loop, which indexes all three results by the chain's number.
  ASSERT_EQ(records.lengths.size(), chains.size());
  ASSERT_EQ(lines.lengths.size(), chains.size());
  ASSERT_EQ(file.lists.size(), chains.size());
  for (size_t i = 0; i < chains.size(); ++i) {
    EXPECT_EQ(records.lengths[i], chains.lengths()[i]);
    EXPECT_EQ(records.means[i], chains.means()[i]);
    EXPECT_EQ(lines.lengths[i], chains.lengths()[i]);
    EXPECT_EQ(lines.means[i], chains.means()[i]);
    EXPECT_EQ(file.lists[i].number, chains.numbers()[i]);
    ASSERT_EQ(file.lists[i].points.size(), static_cast<size_t>(chains.lengths()[i]));
    // A chain's point calls its second coordinate row, a point read from a file calls it y; the
    // values must agree.
    const pixchain::Point first = chains.points_of(i)[0];
    EXPECT_EQ(file.lists[i].points[0].x, first.x);
    EXPECT_EQ(file.lists[i].points[0].y, first.row);
  }
  // Numbers need no fixed width: a single digit, four digits and leading zeros are all read.
  EXPECT_EQ(pixchain::read_stats("7 8\n1234 005\n", "s").lengths, (std::vector<int64_t>{7, 1234}));
  // The faults are a missing newline at the end, a negative mean, two spaces between the numbers,
  // and no number at all. Each is on the first line, hence the 1 in the message.
  for (const char* bad : {"007 008", "007 -08\n", "007  008\n", "x\n"}) {
    try {
      pixchain::read_stats(bad, "s");
      ADD_FAILURE() << bad;
    } catch (const pixchain::Fatal& f) {
      EXPECT_EQ(f.kind(), pixchain::ErrorKind::bad_input);
      EXPECT_EQ(test::line_of(f), "s:1: not a statistics line \"LENGTH MEAN\"\n") << bad;
    }
  }
}

TEST(Library, DecisionValuesAndTheRobustLine) {
  const pixchain::Decision linear = pixchain::Decision::linear(0, 10, 100, 60);
  // The line runs through (0, 10) and (100, 60), so its slope is (60 - 10) / (100 - 0) = 0.5.
  EXPECT_EQ(linear.slope(), 0.5f);
  EXPECT_EQ(linear.intercept(), 10.0f);
  // The arguments are a chain's length and its sum. At length 20 the line stands at 10 + 0.5 x 20
  // = 20, and 400 / 20 is exactly 20: on the line is not kept. The sum 401 gives 20.05 and is.
  EXPECT_FALSE(linear.keeps(20, 400));
  EXPECT_TRUE(linear.keeps(20, 401));
  // The mean 240 / 4 = 60 equals 50 + 2 x 10 / sqrt(4) and is not kept, while 241 / 4 = 60.25 is.
  // The comparison is strict here too.
  EXPECT_FALSE(pixchain::Decision::significance(50, 10).keeps(4, 240));
  EXPECT_TRUE(pixchain::Decision::significance(50, 10).keeps(4, 241));
  // A default decision keeps even the smallest chain: one pixel of value 1.
  EXPECT_TRUE(pixchain::Decision{}.keeps(1, 1));
  // The numbers a kind does not use read as the header says: 0, and a factor of 2.
  const pixchain::Decision significance = pixchain::Decision::significance(50, 10, 3);
  for (const pixchain::Decision& d : {pixchain::Decision{}, significance}) {
    EXPECT_EQ(d.slope(), 0.0f);
    EXPECT_EQ(d.intercept(), 0.0f);
  }
  for (const pixchain::Decision& d : {pixchain::Decision{}, linear}) {
    EXPECT_EQ(d.med_mag(), 0.0f);
    EXPECT_EQ(d.dev(), 0.0f);
    EXPECT_EQ(d.fact(), 2.0f);
  }
  EXPECT_EQ(significance.med_mag(), 50.0f);
  EXPECT_EQ(significance.dev(), 10.0f);
  EXPECT_EQ(significance.fact(), 3.0f);

  // The numbers as pixchain reads cutline's printed line: 100.300003 back
  // to float is the float next to 100.3, not 100.3's own rounding.
  const std::vector<int32_t> lengths = {10, 20, 30, 40}, means = {97, 100, 103, 110};
  const pixchain::DecisionLine line = pixchain::read_back(pixchain::decision_line(lengths, means, 0.1f));
  // Printing the values that were read back gives the same digits again, so another round through
  // text changes nothing.
  EXPECT_EQ(pixchain::format_decision_line(line), "0.000000 100.300003 21.000000 100.150002\n");
  // The expected value goes from text to double and then to float, and the comparison is exact.
  EXPECT_EQ(line.yy1, static_cast<float>(std::atof("100.300003")));
  EXPECT_EQ(line.yy2, static_cast<float>(std::atof("100.150002")));
}

TEST(Library, ErrorsCarryAKind) {
  // Returns the kind of the Fatal that the call throws. Without one the test has already failed at
  // ADD_FAILURE; the value returned after it only completes the function.
  auto kind_of = [](auto&& call) {
    try {
      call();
    } catch (const pixchain::Fatal& f) {
      return f.kind();
    }
    ADD_FAILURE() << "no error";
    return pixchain::ErrorKind::usage;
  };
  EXPECT_EQ(kind_of([] { pixchain::read_pgm("/nonexistent/map.pgm"); }), pixchain::ErrorKind::not_found);
  // A directory exists but cannot be read as a map, so the kind differs from that of a missing
  // file.
  EXPECT_EQ(kind_of([] { pixchain::read_pgm("/"); }), pixchain::ErrorKind::cannot_open);
  EXPECT_EQ(kind_of([] { pixchain::read_pgm_bytes("P6 1 1 255\nx", "m"); }), pixchain::ErrorKind::not_pgm);
  EXPECT_EQ(kind_of([] { pixchain::read_pgm_bytes("P5 1 -1 255\n", "m"); }), pixchain::ErrorKind::bad_size);
  EXPECT_EQ(kind_of([] { pixchain::read_pgm_bytes("", "m"); }), pixchain::ErrorKind::header_ended);
  EXPECT_EQ(kind_of([] { pixchain::read_pixel_lists("super\n", "l"); }), pixchain::ErrorKind::bad_input);
  // The size is negative and the pointer null at once; either way the caller is at fault, so the
  // kind is usage and not one of the file kinds.
  EXPECT_EQ(kind_of([] { pixchain::trace(pixchain::EdgeMapView{nullptr, -1, 2, 0}); }), pixchain::ErrorKind::usage);
  EXPECT_EQ(kind_of([] { pixchain::threshold(pixchain::EdgeMapView{nullptr, 2, -1, 0}); }), pixchain::ErrorKind::usage);
  EXPECT_EQ(kind_of([] { pixchain::read_super_file("/nonexistent", 0); }), pixchain::ErrorKind::not_found);
  // The counterpart of the refused headers: two pixels announced and two bytes present are
  // accepted.
  EXPECT_EQ(pixchain::read_pgm_bytes("P5 2 1 255\nab", "m").pixels.size(), 2u);
}

// A caller's mistake that would read or write beyond a buffer is a Fatal
// of kind usage, before anything is read.
TEST(Library, MisuseIsAFatal) {
  const pixchain::CharImage map = pixchain::read_pgm(kCamera);
  pixchain::TraceOptions with_values;
  // Without the values, the kept_map cases below would meet the refusal for missing values instead
  // of their own.
  with_values.record_values = true;
  const pixchain::Chains chains = pixchain::trace(pixchain::EdgeMapView::of(map), with_values);
  // One case passes two flags, which is a misuse only if there are more than two chains.
  ASSERT_GT(chains.size(), 2u);
  const std::vector<uint8_t> all(chains.size(), 1);
  // A canvas of 2 x 1 pixels, smaller than the area the chains cover.
  pixchain::CharImage small = pixchain::read_pgm_bytes("P5 2 1 255\nab", "m");
  // prepare_and_trace needs a sink to be called at all; this one discards what it is given.
  struct Sink final : pixchain::ChainSink {
    void take(const pixchain::Chain&) override {}
  } sink;
  const struct {
    const char* name;
    // Plain function pointers, so the lambdas cannot capture anything: whatever a case needs comes
    // in through the parameters, in this order.
    void (*call)(const pixchain::CharImage&, const pixchain::Chains&, const std::vector<uint8_t>&, pixchain::CharImage&, pixchain::ChainSink&);
    // A message ending in a newline is compared whole. Without one it is only the beginning, as in
    // "kept_map: chain ", where the rest depends on the chain.
    std::string message;
  } cases[] = {
      {"trace of a null pointer",
          [](auto&, auto&, auto&, auto&, auto&) {
            pixchain::trace({nullptr, 10, 10, 10});
          },
          "edge map of 10 x 10 pixels at a null pointer\n"},
      {"threshold of a null pointer",
          [](auto&, auto&, auto&, auto&, auto&) {
            pixchain::threshold({nullptr, 3, 1, 3});
          },
          "edge map of 3 x 1 pixels at a null pointer\n"},
      {"prepare_and_trace of a null pointer",
          [](auto&, auto&, auto&, auto&, pixchain::ChainSink& s) {
            pixchain::prepare_and_trace({nullptr, 1, 1, 1}, s);
          },
          "edge map of 1 x 1 pixels at a null pointer\n"},
      {"kept_map of too few flags",
          [](auto& m, auto& c, auto&, auto&, auto&) { pixchain::kept_map(c, std::vector<uint8_t>(2, 1), m.width, m.height); },
          "kept_map: 2 flags for " + std::to_string(chains.size()) + " chains\n"},
      {"kept_map smaller than the chains", [](auto& m, auto& c, auto& k, auto&, auto&) { pixchain::kept_map(c, k, m.width / 2, m.height); },
          "kept_map: chain "},
      {"kept_map of chains without values",
          [](auto& m, auto&, auto&, auto&, auto&) {
            // A fresh trace with default options, which records no values; the flags match its
            // size, so the missing values are the only fault.
            const pixchain::Chains plain = pixchain::trace(pixchain::EdgeMapView::of(m));
            pixchain::kept_map(plain, std::vector<uint8_t>(plain.size(), 1), m.width, m.height);
          },
          "kept_map: chains traced without their values (TraceOptions::record_values)\n"},
      {"draw_kept on a smaller canvas", [](auto&, auto& c, auto& k, auto& canvas, auto&) { pixchain::draw_kept(c, k, canvas); }, "draw_kept: chain "},
      {"draw_kept on a canvas short of its size",
          [](auto& m, auto& c, auto& k, auto&, auto&) {
            pixchain::CharImage canvas = m;
            // The height now promises 513 rows while the pixels still hold 512 x 512 = 262144, so
            // the stated size alone cannot be relied on for bounds.
            canvas.height += 1;
            pixchain::draw_kept(c, k, canvas);
          },
          "draw_kept: a canvas of 512 x 513 pixels holding 262144\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call(map, chains, all, small, sink);
      ADD_FAILURE() << "no error";
    } catch (const pixchain::Fatal& failure) {
      EXPECT_EQ(failure.kind(), pixchain::ErrorKind::usage);
      if (c.message.back() == '\n') {
        EXPECT_EQ(test::line_of(failure), c.message);
      } else {
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(test::line_of(failure).rfind(c.message, 0), 0u) << test::line_of(failure);
      }
    }
  }
}

// A map without rows or columns has a kept map of its size: nothing to
// draw is no misuse.
TEST(Library, KeptMapsOfNoPixels) {
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{5, 0}, std::pair{0, 3}}) {
    // No chains with no flags is a matching pair, so the check on the number of flags passes.
    const pixchain::CharImage map = pixchain::kept_map(pixchain::Chains{}, {}, width, height);
    EXPECT_EQ(map.width, width);
    EXPECT_EQ(map.height, height);
    EXPECT_TRUE(map.pixels.empty());
  }
}

// Memory running out in the library is a Fatal of its kind, with one
// thread or many, and whatever the stage: a caller that catches Fatal
// never aborts. Each call runs in a child under an address-space limit
// a little above what it already holds; a child started afresh, so that no
// free memory the earlier tests left in the heap counts as room.
TEST(Library, OutOfMemoryIsAFatal) {
#ifdef PIX_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocator ignores the address-space limit";
#endif
  // In this style the child runs the test binary again and repeats this test up to its own
  // EXPECT_EXIT, so the map below is built anew in each child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  pixchain::CharImage map{4096, 4096, pixchain::Pixels<uint8_t>(4096 * 4096, 0)};
  // Setting every other column gives 2048 x 4096 = 8,388,608 pixels. Even 4 bytes for each would
  // take 32 MiB, more than the 24 MiB the limit leaves.
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; x += 2) map.at(y, x) = 9;
  const pixchain::EdgeMapView view = pixchain::EdgeMapView::of(map);
  // Runs the call under the limit and ends the process in every case, so it may only be used
  // inside EXPECT_EXIT. The exit status tells the outcomes apart: 0 for the expected Fatal, 1 for
  // another one, 2 if the call returned.
  const auto under_limit = [](auto&& call) {
    size_t pages = 0;
    // The first number in statm is the size of the process's address space in pages, the quantity
    // that RLIMIT_AS bounds.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (24 << 20);
    // The soft and the hard limit are both lowered, which an ordinary process cannot undo. That is
    // harmless, because only the child is limited.
    const rlimit address_space{limit, limit};
    setrlimit(RLIMIT_AS, &address_space);
    try {
      call();
    } catch (const pixchain::Fatal& f) {
      // Leaves without running destructors or exit handlers, which might need memory that is no
      // longer to be had.
      std::_Exit(f.kind() == pixchain::ErrorKind::out_of_memory && test::line_of(f) == "out of memory\n" ? 0 : 1);
    }
    std::_Exit(2);
  };
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    pixchain::TraceOptions trace_options;
    trace_options.threads = threads;
    EXPECT_EXIT(under_limit([&] { pixchain::trace(view, trace_options); }), ::testing::ExitedWithCode(0), "");
    const pixchain::ThresholdOptions options = pixchain::ThresholdOptions().set_threads(threads);
    EXPECT_EXIT(under_limit([&] { pixchain::threshold(view, options); }), ::testing::ExitedWithCode(0), "");
  }
}

// threshold() is pixthresh's job: the same counts, line and kept chains.
TEST(Library, ThresholdIsTheWholeJob) {
  const pixchain::CharImage map = pixchain::read_pgm(kCamera);
  const pixchain::Threshold job = pixchain::threshold(pixchain::EdgeMapView::of(map));
  EXPECT_EQ(job.lists_traced, 1191);
  EXPECT_EQ(job.pixels_traced, 12222);
  // The same line as the "linear" mode of the writer test above: from (0, 12) to (8, 9).
  EXPECT_EQ(job.line_text, "0.000000 12.000000 8.000000 9.000000\n");
  // kept holds one flag per traced chain, 1 for those above the line.
  EXPECT_EQ(std::count(job.kept.begin(), job.kept.end(), 1), 451);
  // Computing the line again from the chains with the factor 2 must print the same text, which
  // ties the job's result to the separate step.
  const pixchain::DecisionLine again = pixchain::robust_decision_line(job.chains, 2.0f);
  EXPECT_EQ(pixchain::format_decision_line(again), job.line_text);

  const pixchain::Chains kept = pixchain::select_chains(job.chains, job.kept);
  ASSERT_EQ(kept.size(), 451u);
  EXPECT_EQ(kept.points().size(), 9354u);
  // Read again from the file, so the drawn values are compared with the picture itself and not
  // with the map the job was given.
  const pixchain::CharImage original = pixchain::read_pgm(kCamera);
  const pixchain::CharImage drawn = pixchain::kept_map(job, original.width, original.height);
  // As many pixels are set as the kept chains have points, so no two of those points share a pixel
  // and none was drawn as zero.
  EXPECT_EQ(std::count_if(drawn.pixels.begin(), drawn.pixels.end(), [](uint8_t v) { return v != 0; }), 9354);
  for (size_t i = 0; i < kept.size(); ++i)
    for (const pixchain::Point& p : kept.points_of(i)) ASSERT_EQ(drawn.at(p.row, p.x), original.at(p.row, p.x));
  // Three flags cannot describe 1191 chains, so the selection is refused.
  EXPECT_THROW(pixchain::select_chains(job.chains, std::vector<uint8_t>(3, 1)), pixchain::Fatal);
}

}  // namespace

namespace {

// Projects the point onto the segment and clamps the position to its ends. For a segment from (0,
// 0) to (4, 0) and the point (6, 0), t is 1.5, cut to 1, and the distance is 2. When both ends
// coincide t is 0, which avoids a division by zero and gives the distance to that point.
double distance_to_segment(const pixchain::Point& p, const pixchain::Point& a, const pixchain::Point& b) {
  const double dx = b.x - a.x, dy = b.row - a.row, length2 = dx * dx + dy * dy;
  const double t = length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.row - a.row) * dy) / length2, 0.0, 1.0) : 0.0;
  return std::hypot(p.x - a.x - t * dx, p.row - a.row - t * dy);
}

}  // namespace

// Douglas-Peucker keeps the ends and a subsequence within the tolerance of
// every point; a straight run is its two ends, and a walk of a million
// steps (deep splits) costs no stack.
TEST(Library, SimplifiedLinesStayWithinTheTolerance) {
  // A fixed seed, so every run sees the same walks and a failure can be repeated.
  std::mt19937 random(7);
  for (const size_t length : {size_t{1}, size_t{2}, size_t{3}, size_t{40}, size_t{5000}, size_t{1000000}}) {
    std::vector<pixchain::Point> walk{{0, 0}};
    // Each step moves by -1, 0 or 1 in both directions. Walks longer than 40 points add 1 to the x
    // step, making it 0 to 2, so they drift to the right instead of staying near the start.
    while (walk.size() < length)
      walk.push_back(
          {walk.back().x + static_cast<int32_t>(random() % 3) - 1 + (length > 40), walk.back().row + static_cast<int32_t>(random() % 3) - 1});
    for (const double tolerance : {0.0, 0.7, 3.0}) {
      SCOPED_TRACE(testing::Message() << length << " points, tolerance " << tolerance);
      const std::vector<size_t> kept = pixchain::simplify_line(walk, tolerance);
      ASSERT_FALSE(kept.empty());
      // For a walk of one point the first and last index are both 0, and the check below demands
      // that it is listed only once.
      EXPECT_EQ(kept.front(), 0u);
      EXPECT_EQ(kept.back(), walk.size() - 1);
      // Sorted and without equal neighbours together mean strictly increasing.
      EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()) && std::adjacent_find(kept.begin(), kept.end()) == kept.end());
      if (length > 5000) continue;  // the quadratic check on the smaller walks
      // Measures each point, kept or dropped, against the segment between the kept points around
      // it. The small allowance covers rounding, which matters most at tolerance 0.
      for (size_t k = 0; k + 1 < kept.size(); ++k)
        for (size_t i = kept[k]; i <= kept[k + 1]; ++i)
          ASSERT_LE(distance_to_segment(walk[i], walk[kept[k]], walk[kept[k + 1]]), tolerance + 1e-9) << i;
    }
  }
  // From the chord between (0, 0) and (5, 1) the point (3, 3) is farthest, at 12 / sqrt(26) =
  // 2.35, so index 3 is kept at tolerance 0.5. Indexes 1 and 2 then lie exactly on the line to it
  // and go.
  const std::vector<pixchain::Point> straight{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 1}};
  EXPECT_EQ(pixchain::simplify_line(straight, 0.5), (std::vector<size_t>{0, 3, 4}));
  // A distance of 0 does not exceed a tolerance of 0, so points exactly on the line are dropped
  // even then.
  EXPECT_EQ(pixchain::simplify_line(std::span(straight).first(4), 0.0), (std::vector<size_t>{0, 3}));
  // A long line in runs of 256 points, each run's ends kept.
  std::vector<pixchain::Point> long_straight;
  long_straight.reserve(600);
  for (int32_t x = 0; x < 600; ++x) long_straight.push_back({x, 7});
  // All points share one row, so the tolerance alone would leave only 0 and 599. Indexes 256 and
  // 512 are there as the shared ends of neighbouring runs, and the last run is shorter.
  EXPECT_EQ(pixchain::simplify_line(long_straight, 1.0), (std::vector<size_t>{0, 256, 512, 599}));
}
