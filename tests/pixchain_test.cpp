// pixchain's stages in-process: command line, preparation, tracing,
// decisions and record bytes.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>

#include "io/fatal.hpp"
#include "codec/pgm.hpp"
#include "pixchain/decision.hpp"
#include "pixchain/formats.hpp"
#include "chain/bands.hpp"
#include "util/parallel.hpp"
#include "chain/prepare.hpp"
#include "formats/records.hpp"
#include "chain/settings.hpp"
#include "cli/pixchain_line.hpp"
#include "chain/trace.hpp"
#include "tests/support.hpp"

namespace {

// A random map: its width, its height and its density (one set pixel in
// so many, each of a random value) each drawn from a range.
struct Range {  // least .. least + spread - 1
  int least, spread;
  // The remainder needs a spread of at least 1. A range of {0, 40} gives 0 to 39 and {1, 4} gives
  // 1 to 4, so the second number is a count and not an upper end.
  int pick(std::mt19937& random) const { return least + static_cast<int>(random() % static_cast<unsigned>(spread)); }
};

// The draws come in a fixed order: width, height, density, then the pixels. Adding or moving a
// draw changes every map that follows from the same seed.
pixchain::CharImage random_map(std::mt19937& random, Range width, Range height, Range one_in) {
  const int w = width.pick(random);
  const int h = height.pick(random);
  pixchain::CharImage map = pixchain::malloc_char_image(w, h);
  const auto density = static_cast<unsigned>(one_in.pick(random));
  // A density of 1 sets every pixel, since any number leaves remainder 0. The value is drawn from
  // 1 to 255, so a pixel picked as set cannot turn out clear, and this second draw is made for set
  // pixels alone.
  for (uint8_t& v : map.pixels) v = random() % density == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
  return map;
}

// One generator runs through all the maps, so each map depends on the seed and on the ones before
// it. A failing map is reached again by the same seed and ranges, not by its index alone.
std::vector<pixchain::CharImage> random_maps(uint32_t seed, int count, Range width, Range height, Range one_in) {
  std::mt19937 random(seed);
  std::vector<pixchain::CharImage> maps;
  maps.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) maps.push_back(random_map(random, width, height, one_in));
  return maps;
}

// The first row gives the width, so there must be at least one row and the others must be as long.
// Any character but a dot becomes a pixel of value 100.
pixchain::CharImage image_from_art(const std::vector<std::string>& rows) {
  pixchain::CharImage image = pixchain::malloc_char_image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) image.at(static_cast<int>(y), static_cast<int>(x)) = rows[y][x] == '.' ? 0 : 100;
  return image;
}

// The passes work on a map's bits; these run them on an edge map and clear
// the pixels whose bits they cleared.
void clean_map(pixchain::CharImage& image) {
  pixchain::BitMap bits = pixchain::pack_set_pixels(pixchain::EdgeMapView::of(image));
  pixchain::clean(bits);
  // The bits tell which pixels survive and nothing of their values. Clearing by them leaves the
  // surviving values as they were, and the weights traced later are sums of those.
  pixchain::clear_unset_pixels(bits, image);
}

void remove_isolated_map(pixchain::CharImage& image) {
  pixchain::BitMap bits = pixchain::pack_set_pixels(pixchain::EdgeMapView::of(image));
  pixchain::remove_isolated(bits);
  pixchain::clear_unset_pixels(bits, image);
}

// The way back from image_from_art keeps set or clear alone: every non-zero value becomes the same
// mark. A test that cares for the values has to read the pixels themselves.
std::vector<std::string> art_from_image(const pixchain::CharImage& image) {
  std::vector<std::string> rows;
  for (int y = 0; y < image.height; ++y) {
    std::string row;
    for (int x = 0; x < image.width; ++x) row.push_back(image.at(y, x) ? '#' : '.');
    rows.push_back(row);
  }
  return rows;
}

struct ArtCase {
  const char* name;
  std::vector<std::string> before, after;
};

// Tasks run together wait for one another: each here waits for the next
// to start, which only ends if every one has a thread; the failure told is
// the first in task order, whichever thread threw first.
TEST(Parallel, TasksRunTogetherEachOnAThread) {
  constexpr int kTasks = 6;
  std::atomic<int> started[kTasks] = {};
  const bool ran = pixchain::run_together(kTasks, [&](int task) {
    started[task].store(1);
    started[task].notify_all();
    // Waiting for a value other than 0 returns at once if the next task has already stored its 1,
    // so a start before the wait is not missed. The last task waits for nobody and lets the test
    // end. If one thread ran the tasks in turn, task 0 would block for good, as task 1 could not
    // begin.
    if (task + 1 < kTasks) started[task + 1].wait(0);
  });
  EXPECT_TRUE(ran);
  for (const std::atomic<int>& s : started) EXPECT_EQ(s.load(), 1);
  try {
    pixchain::run_together(3, [](int task) {
      // Tasks 1 and 2 both throw while task 0 ends normally, so two failures compete and the one
      // of the lower task number has to come out.
      if (task > 0) throw std::runtime_error("task " + std::to_string(task));
    });
    ADD_FAILURE() << "nothing thrown";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "task 1");
  }
}

// Helpers started apart start each on a processor of their own, then take
// on the caller's mask: none is left bound to one processor, whatever the
// mask.
TEST(Parallel, HelpersMayRunWhereverTheCallerMay) {
  cpu_set_t all;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof all, &all), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
  std::vector<cpu_set_t> masks{all};
  // A narrower mask is added only if it leaves out some allowed processor. With two processors
  // allowed, the mask of one is tried and the mask of two is not, being the full mask again.
  for (size_t count : {size_t{1}, size_t{2}})
    if (allowed.size() > count) {
      cpu_set_t some;
      CPU_ZERO(&some);
      for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &some);
      masks.push_back(some);
    }
  for (const cpu_set_t& mask : masks) {
    ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof mask, &mask), 0);
    constexpr int kTasks = 6;
    std::vector<cpu_set_t> seen(kTasks);
    // Each task writes the element of its own number, so the threads share the vector without a
    // lock. It must have its full size before they start.
    const auto record = [&](int task) { pthread_getaffinity_np(pthread_self(), sizeof seen[0], &seen[static_cast<size_t>(task)]); };
    pixchain::run_parallel(kTasks, kTasks, record, pixchain::Start::apart);
    for (const cpu_set_t& task_mask : seen) EXPECT_TRUE(CPU_EQUAL(&task_mask, &mask)) << CPU_COUNT(&mask) << " processors";
    // The second way of starting gets the same check as run_parallel. Six tasks may be more than
    // the mask has processors, as with the mask of one, and each must still see exactly the
    // caller's mask.
    ASSERT_TRUE(pixchain::run_together(kTasks, record, pixchain::Start::apart));
    for (const cpu_set_t& task_mask : seen) EXPECT_TRUE(CPU_EQUAL(&task_mask, &mask)) << CPU_COUNT(&mask) << " processors";
  }
  // The mask belongs to the thread that runs the tests, so the narrowed one would stay on for the
  // tests after this.
  pthread_setaffinity_np(pthread_self(), sizeof all, &all);
}

TEST(Clean, CornerSweepWorksInPlaceInItsOrder) {
  // In the staircase the sweep meets the second pixel of the top step first, finds left and below
  // set, and clears it. The pixel under it has now lost its upper neighbour and keeps only the
  // right one, so it stays. Judged on the untouched map it would have gone too. The expected
  // pictures hold for this order, left to right and top to bottom, and for changes made in place.
  const ArtCase cases[] = {
      {"straight lines", {".......", ".#####.", ".......", ".#.....", "..#....", "...#...", "......."},
          {".......", ".#####.", ".......", ".#.....", "..#....", "...#...", "......."}},
      {"L corner", {".....", ".##..", "..#..", "..#..", "....."}, {".....", ".#...", "..#..", "..#..", "....."}},
      {"staircase", {"......", ".##...", "..##..", "...##.", "......"}, {"......", ".#....", "..#...", "...##.", "......"}},
      {"2x2 block keeps the anti-diagonal", {"....", ".##.", ".##.", "...."}, {"....", "..#.", ".#..", "...."}},
      {"plus sign keeps its ring", {".....", "..#..", ".###.", "..#..", "....."}, {".....", "..#..", ".#.#.", "..#..", "....."}},
      {"T loses its junction", {".......", ".#####.", "...#...", "...#...", "......."}, {".......", ".##.##.", "...#...", "...#...", "......."}},
      {"border cleared", {"#####", "#...#", "#.#.#", "#...#", "#####"}, {".....", ".....", "..#..", ".....", "....."}},
  };
  for (const ArtCase& c : cases) {
    pixchain::CharImage image = image_from_art(c.before);
    clean_map(image);
    EXPECT_EQ(art_from_image(image), c.after) << c.name;
  }
}

// The sweep as its definition reads, pixel by pixel, against the word-wise one.
void plain_clean(pixchain::CharImage& m) {
  // An empty map has no first or last column, and the next lines would index one at width - 1.
  if (m.width <= 0 || m.height <= 0) return;
  // The border goes before the sweep starts, so inner pixels beside it are judged without it. It
  // also means that the four neighbours of each pixel swept below exist. With a width of 1 both
  // columns are the same one.
  for (int y = 0; y < m.height; ++y) m.at(y, 0) = m.at(y, m.width - 1) = 0;
  for (int x = 0; x < m.width; ++x) m.at(0, x) = m.at(m.height - 1, x) = 0;
  for (int y = 1; y < m.height - 1; ++y)
    for (int x = 1; x < m.width - 1; ++x) {
      if (!m.at(y, x)) continue;
      // When a pixel is reached, the ones above and to the left have already been swept, while
      // those below and to the right are still as they came in. Reading them from the map being
      // changed is what makes the order matter.
      const bool n = m.at(y - 1, x), s = m.at(y + 1, x), w = m.at(y, x - 1), e = m.at(y, x + 1);
      // Two set neighbours around a corner clear the pixel. Two opposite ones, above and below or
      // left and right, do not, so straight lines pass through whole.
      if ((n && w) || (w && s) || (s && e) || (e && n)) m.at(y, x) = 0;
    }
}

TEST(Clean, MatchesThePixelByPixelSweepOnRandomMaps) {
  std::mt19937 random(5);
  for (int i = 0; i < 400; ++i) {
    // Widths of 0 to 39 and heights of 0 to 11 bring in empty maps and maps that are all border,
    // along with ordinary ones. At density 1 the map is full and the sweep has the most to clear.
    pixchain::CharImage map = random_map(random, {0, 40}, {0, 12}, {1, 4});
    pixchain::CharImage expected = map;
    plain_clean(expected);
    clean_map(map);
    // The bytes are compared and not just set against clear, so a surviving pixel whose value
    // changed would fail too.
    ASSERT_EQ(map.pixels, expected.pixels) << map.width << "x" << map.height;
  }
}

// Blocks of a few rows packed and swept at once, each from a guess of the
// swept row above it: the bits of clean, also where the guess is wrong
// (made from no row or one) and is mended; and the count of each row's
// pixels as they end.
TEST(Clean, BlocksAtOnceGiveTheBitsOfOneSweep) {
  std::vector<pixchain::CharImage> maps = random_maps(17, 300, {0, 150}, {0, 90}, {1, 4});
  for (int width : {20, 70, 130}) {
    pixchain::CharImage stairs = pixchain::malloc_char_image(width, 80);
    // Two pixels of every three are set, moved over by one on each row, and each seventh column is
    // full. With so many corners, what is cleared in one row bears on the next, which puts the
    // guesses at the block edges to the test.
    for (int y = 0; y < 80; ++y)
      for (int x = 0; x < width; ++x) stairs.at(y, x) = (x + y) % 3 != 0 || (x % 7 == 0) ? 200 : 0;
    maps.push_back(stairs);
  }
  for (const pixchain::CharImage& map : maps) {
    const pixchain::EdgeMapView view = pixchain::EdgeMapView::of(map);
    // The reference is the single sweep over the whole map, the one that the pixel by pixel test
    // already holds to its definition.
    pixchain::BitMap one = pixchain::pack_set_pixels(view);
    pixchain::clean(one);
    std::vector<size_t> one_per_row;
    for (int y = 0; y < one.height; ++y) {
      size_t set = 0;
      // Counted after the sweep, bit by bit, so that the row counts of the blocks are checked
      // against something that does not use their code.
      for (int x = 0; x < one.width; ++x) set += one.test(x, y);
      one_per_row.push_back(set);
    }
    for (int threads : {1, 2, 3, 8})
      for (int rows : {1, 2, 5, 17})
        for (int guess_rows : {0, 1, 16}) {
          // The vector starts with a stale entry on purpose. The call has to replace what it
          // finds, not add to it: for a map of no rows the result must be empty.
          std::vector<size_t> per_row{7};
          const pixchain::BitMap blocks = pixchain::pack_and_clean(view, threads, {0, rows, guess_rows}, &per_row);
          // The raw storage is compared and not the pixels alone, so bits outside the width, if
          // there are any, have to agree as well.
          ASSERT_EQ(blocks.storage, one.storage) << map.width << "x" << map.height << " " << threads << " threads, " << rows << " rows";
          ASSERT_EQ(per_row, one_per_row) << map.width << "x" << map.height << " " << threads << " threads, " << rows << " rows";
        }
  }
}

TEST(Prepare, TinyAndEmptyMapsTouchNothingOutside) {
  for (auto [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}, {1, 1}, {2, 7}, {7, 2}, {3, 3}}) {
    pixchain::CharImage image = pixchain::malloc_char_image(w, h);
    std::fill(image.pixels.begin(), image.pixels.end(), 9);
    clean_map(image);
    remove_isolated_map(image);
    // Nothing can survive at these sizes. Up to a side of 2 every pixel is border. In the 3x3 map
    // the centre outlives the corner sweep, because the border is gone before it is judged, and
    // then falls to remove_isolated as a lone pixel.
    for (uint8_t v : image.pixels) EXPECT_EQ(v, 0) << w << "x" << h;
  }
}

TEST(RemoveIsolated, KeepsPixelsWithAnyNeighbourAndTheirValues) {
  // One lone pixel at the upper left and two pairs that touch by a corner alone. The pairs must
  // stay, so a diagonal neighbour counts as a neighbour.
  pixchain::CharImage image = image_from_art({"........", ".#......", "........", "....#...", ".....#..", "...#....", "..#.....", "........"});
  // Values other than the usual 100 are planted in the pairs, to show that a kept pixel keeps its
  // own value.
  image.at(3, 4) = 128;
  image.at(4, 5) = 128;
  image.at(5, 3) = 37;
  remove_isolated_map(image);
  EXPECT_EQ(art_from_image(image),
      (std::vector<std::string>{"........", "........", "........", "....#...", ".....#..", "...#....", "..#.....", "........"}));
  EXPECT_EQ(image.at(5, 3), 37);
  EXPECT_EQ(image.at(3, 4), 128);
}

// The defaulted comparison takes in number, pass, order of the points and weight, so two traces
// are equal only if the chains come in the same order and are walked in the same direction.
struct Traced {
  int64_t number;
  pixchain::Pass pass;
  std::vector<std::pair<int, int>> points;  // (x, row)
  int64_t weight;
  bool operator==(const Traced&) const = default;
};

struct Collect final : pixchain::ChainSink {
  std::vector<Traced> lists;
  void take(const pixchain::Chain& chain) override {
    Traced t{chain.number, chain.pass, {}, chain.sum};
    // The points are copied out while take runs, so the collected lists do not depend on how long
    // the chain's own storage lasts.
    for (const pixchain::Point& p : chain.points) t.points.push_back({p.x, p.row});
    lists.push_back(t);
  }
};

// Both passes as the run sequence calls them, on a map that is already prepared.
std::vector<Traced> trace_both(const pixchain::CharImage& image) {
  Collect sink;
  pixchain::Tracer tracer;
  // The image is read for its values and stays as it is. What has been traced or deleted is
  // recorded in the bits alone, which both passes use up.
  const pixchain::EdgeMapView values = pixchain::EdgeMapView::of(image);
  pixchain::BitMap bits = pixchain::pack_set_pixels(values);
  // The same tracer goes to both passes so that the numbers run on: if the open pass ends with
  // list 1, the first closed list is number 2.
  pixchain::link_open(bits, values, tracer, sink);
  // An open walk can leave a single pixel behind at a junction. It has to go before the closed
  // pass, which would otherwise make a list of that one point.
  pixchain::remove_isolated(bits);
  pixchain::link_closed(bits, values, tracer, sink);
  // Each pixel has either been put in a list or been deleted as isolated, so no bit may be left.
  EXPECT_EQ(pixchain::count_set_bits(bits), 0u);
  return sink.lists;
}

// The map is 9 wide and 7 high, and the points used stay off its border, so each has all eight
// neighbours inside. This relies on a fresh image being clear. Each pixel is worth 10, so a weight
// is ten times the number of points.
pixchain::CharImage map_with(const std::vector<std::pair<int, int>>& points) {
  pixchain::CharImage image = pixchain::malloc_char_image(9, 7);
  for (auto [x, y] : points) image.at(y, x) = 10;
  return image;
}

TEST(Trace, WorkedExamples) {
  using P = std::vector<std::pair<int, int>>;
  const auto open = pixchain::Pass::open, closed = pixchain::Pass::closed;
  // The junction shows the rule for ends. At first (6,4) touches both (5,3) and (7,5) and is no
  // end. The walk from (3,1) takes (5,3) and goes on to (4,4), since the left column is tried
  // first. When the scan reaches (6,4), one neighbour is left and it starts list 2. In the ring no
  // pixel has a single neighbour, so it waits for the closed pass and is walked from its top pixel
  // down the left side.
  struct Case {
    const char* name;
    P pixels;
    std::vector<Traced> lists;
  } cases[] = {
      {"run", {{2, 2}, {3, 2}, {4, 2}, {5, 2}}, {{1, open, {{2, 2}, {3, 2}, {4, 2}, {5, 2}}, 40}}},
      {"V", {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 1}}, {{1, open, {{1, 1}, {2, 2}, {3, 3}, {4, 2}, {5, 1}}, 50}}},
      {"wedge", {{3, 1}, {2, 2}, {4, 2}, {1, 3}, {5, 3}}, {{1, open, {{1, 3}, {2, 2}, {3, 1}, {4, 2}, {5, 3}}, 50}}},
      {"junction", {{3, 1}, {4, 2}, {5, 3}, {4, 4}, {3, 5}, {6, 4}, {7, 5}},
          {{1, open, {{3, 1}, {4, 2}, {5, 3}, {4, 4}, {3, 5}}, 50}, {2, open, {{6, 4}, {7, 5}}, 20}}},
      {"junction with a stub left isolated", {{3, 1}, {4, 2}, {5, 3}, {4, 4}, {3, 5}, {6, 4}},
          {{1, open, {{3, 1}, {4, 2}, {5, 3}, {4, 4}, {3, 5}}, 50}}},
      {"diamond ring", {{3, 1}, {2, 2}, {4, 2}, {1, 3}, {5, 3}, {2, 4}, {4, 4}, {3, 5}},
          {{1, closed, {{3, 1}, {2, 2}, {1, 3}, {2, 4}, {3, 5}, {4, 4}, {5, 3}, {4, 2}}, 80}}},
      {"open then closed numbering", {{1, 1}, {2, 1}, {5, 2}, {4, 3}, {6, 3}, {5, 4}},
          {{1, open, {{1, 1}, {2, 1}}, 20}, {2, closed, {{5, 2}, {4, 3}, {5, 4}, {6, 3}}, 40}}},
      {"empty map", {}, {}},
  };
  for (const Case& c : cases) {
    pixchain::CharImage image = map_with(c.pixels);
    EXPECT_EQ(trace_both(image), c.lists) << c.name;
  }
}

TEST(Trace, ListsHaveNoLengthLimit) {
  // One open line of 50001 pixels, far beyond any fixed list capacity.
  pixchain::CharImage image = pixchain::malloc_char_image(50003, 3);
  // Columns 0 and 50002 and the rows above and below stay clear, so the line has two proper ends.
  // Each pixel is worth 1, which makes the weight equal to the length.
  for (int x = 1; x <= 50001; ++x) image.at(1, x) = 1;
  const std::vector<Traced> lists = trace_both(image);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].points.size(), 50001u);
  EXPECT_EQ(lists[0].weight, 50001);
}

TEST(Trace, Round2IsDefinedForEveryFloat) {
  // The largest float below one half. Adding 0.5 to it in float precision rounds to 1.0, so a
  // plain add and floor would give 1 where 0 is wanted.
  const float below_half = std::nextafter(0.5f, 0.0f);
  // Halves go up, towards plus infinity: 2.5 gives 3 and -2.5 gives -2. NaN gives 0 and values out
  // of range stop at the ends of int32. 2147483520 is the largest float below 2^31 and must come
  // through unchanged. The lowest int32 is written as a difference because 2147483648 does not fit
  // an int.
  const std::pair<float, int32_t> cases[] = {{2.5f, 3}, {3.5f, 4}, {-2.5f, -2}, {2.4999f, 2}, {below_half, 0}, {0.0f, 0}, {-0.0f, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0}, {std::numeric_limits<float>::infinity(), 2147483647},
      {-std::numeric_limits<float>::infinity(), -2147483647 - 1}, {3e9f, 2147483647}, {-3e9f, -2147483647 - 1}, {2147483520.0f, 2147483520},
      {-2147483648.0f, -2147483647 - 1}};
  for (auto [v, expected] : cases) EXPECT_EQ(pixchain::round2(v), expected) << v;
  // The row is divided by the aspect ratio. The open pass keeps the fraction, 5 / 2 = 2.5, and the
  // closed pass rounds it half up to 3. A row of 3 gives 1.5 and 2 in the same way.
  EXPECT_EQ(pixchain::traced_y(5, 2.0f, pixchain::Pass::open), 2.5f);
  EXPECT_EQ(pixchain::traced_y(5, 2.0f, pixchain::Pass::closed), 3.0f);
  EXPECT_EQ(pixchain::traced_y(3, 2.0f, pixchain::Pass::open), 1.5f);
  EXPECT_EQ(pixchain::traced_y(3, 2.0f, pixchain::Pass::closed), 2.0f);
}

TEST(Decision, StrictComparisonsInTheirPrecision) {
  const float slope = pixchain::decision_slope(0, 10, 100, 60);
  EXPECT_EQ(slope, 0.5f);
  EXPECT_EQ(pixchain::decision_slope(5, 10, 105, 60), 0.5f);
  // The line allows 0.5 * 20 + 10 = 20 at length 20. A sum of 400 has a mean of exactly 20 and
  // fails, while 401 has 20.05 and passes: equal is not enough.
  EXPECT_FALSE(pixchain::passes_linear(20, 400, slope, 10));
  EXPECT_TRUE(pixchain::passes_linear(20, 401, slope, 10));
  // Two equal points give 0 / 0. Every ordering comparison with the NaN that results is false, so
  // no chain passes, however large its sum.
  const float nan_slope = pixchain::decision_slope(3, 7, 3, 7);
  EXPECT_TRUE(std::isnan(nan_slope));
  EXPECT_FALSE(pixchain::passes_linear(20, 5000, nan_slope, 0));
  // Over 4 pixels a sum of 240 is a mean of exactly 60, which is the bound here and is refused;
  // 241 gives 60.25 and passes.
  EXPECT_FALSE(pixchain::passes_significance(4, 240, 50, 10, 2));
  EXPECT_TRUE(pixchain::passes_significance(4, 241, 50, 10, 2));
  // 785 / 9 is about 87.2 and the integer mean drops the fraction.
  EXPECT_EQ(pixchain::integer_mean(785, 9), 87);
  EXPECT_EQ(pixchain::real_mean(401, 20), 20.05f);
  // Both in float32: a length beyond 2^24 is rounded before the division.
  EXPECT_EQ(pixchain::real_mean(83886085, 16777217), 0x1.400002p+2f);
  // Sum and length are each rounded to float first. In the case above, 83886085 becomes 83886088
  // and 16777217 becomes 16777216, so the quotient lands one step above 5 although the exact mean
  // is 5. Dividing in double would miss both expected values.
  EXPECT_EQ(pixchain::real_mean(123456789, 16777219), 0x1.d6f33ep+2f);
}

TEST(Records, BytesOfEachRecord) {
  char b[pixchain::records::kMaxRecord];
  // The record functions write into the buffer and return the number of bytes, with no need for a
  // closing zero here. Each call overwrites the record before it, so the string is made at once.
  auto s = [&](size_t n) { return std::string(b, n); };
  EXPECT_EQ(s(pixchain::records::line_record(b, 12, 87)), "line: 0.0 12 87 12 87\n");
  EXPECT_EQ(s(pixchain::records::stats_line(b, 7, 95)), "007 095\n");
  // Three digits are the least width, not the most: 7 is filled up to 007 and 1234 is written in
  // full.
  EXPECT_EQ(s(pixchain::records::stats_line(b, 1234, 5)), "1234 005\n");
  EXPECT_EQ(s(pixchain::records::list_head(b, 4)), "list:  4\n");
  EXPECT_EQ(s(pixchain::records::point_integer_form(b, 5, 3)), "   5    3\n");
  // A half goes to the even neighbour, as printf does it, so 2.5 is written as 2. This differs
  // from round2, which makes 3 of it.
  EXPECT_EQ(s(pixchain::records::point_integer_form(b, 17, 2.5f)), "  17    2\n");
  EXPECT_EQ(s(pixchain::records::point_real_form(b, 17, 20)), "17.000000 20.000000\n");
}

// A line record's pair comes from a table below 10000 and is copied: on
// both sides of each width, and past the table.
TEST(Records, LineRecordsAreThoseOfPrintf) {
  char b[pixchain::records::kMaxRecord], expected[128];
  // The list type is spelled out because the last length does not fit an int, and a list of mixed
  // types would not be deduced.
  for (int64_t length : std::initializer_list<int64_t>{1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 123456, 4294967296})
    for (int64_t mean : {0, 5, 10, 87, 100, 255, 9999, 10000, -1}) {
      const int n = std::snprintf(expected, sizeof expected, "line: 0.0 %lld %lld %lld %lld\n", static_cast<long long>(length),
          static_cast<long long>(mean), static_cast<long long>(length), static_cast<long long>(mean));
      // The function call is an argument, so it has filled the buffer before the string is built
      // from it, although the buffer is named first.
      ASSERT_EQ(std::string(b, pixchain::records::line_record(b, length, mean)), std::string(expected, static_cast<size_t>(n)))
          << length << " " << mean;
    }
}

// A list's point lines go a run at a time through the tables: a long
// chain across each width, past the tables and past a float's whole
// numbers, in both passes, gives the float form's lines.
TEST(Records, PointLinesOfAListAreThoseOfTheFloatForm) {
  std::vector<pixchain::Point> points;
  // Each start gives 300 points whose column moves over three neighbouring values, such as 9999,
  // 10000 and 10001, so single lines on both sides of a width alternate within one run. The rows
  // stay below 123457.
  for (int32_t x : {1, 9999, 10000, 99999, 100000, 16777215, 16777217, 2000000011, 5})
    for (int32_t i = 0; i < 300; ++i) points.push_back({x + i % 3, (x / 7 + i) % 123457});
  for (pixchain::Pass pass : {pixchain::Pass::open, pixchain::Pass::closed}) {
    pixchain::Chain chain;
    chain.length = static_cast<int64_t>(points.size());
    chain.number = 3;
    chain.pass = pass;
    chain.points = points;
    pixchain::OutputOptions options;
    options.format = pixchain::Format::pixel_list;
    pixchain::MemorySink sink;
    // The writer is a temporary that ends with this statement, so anything it might still write on
    // closing is in the sink before the bytes are compared.
    pixchain::ChainWriter(options, sink).take(chain);
    std::string expected = "pixel\nlist:  3\n";
    char line[64];
    // The column passes through a float before it is printed, so 16777217 is expected as 16777216.
    // The rows are small enough to be exact. The pass does not enter the expected text, so both
    // passes must give the same lines.
    for (const pixchain::Point& p : points)
      expected.append(line, static_cast<size_t>(std::snprintf(line, sizeof line, "%4.0f %4.0f\n", static_cast<double>(static_cast<float>(p.x)),
                                static_cast<double>(p.row))));
    EXPECT_EQ(sink.bytes(), expected);
  }
}

TEST(Records, WholeCoordinatesGiveTheFloatFormsBytes) {
  char a[pixchain::records::kMaxRecord], b[pixchain::records::kMaxRecord];
  // The values end at 2^24 - 1, inside the range where each whole number has an exact float. There
  // the whole form and the float form describe the same number and may be compared byte by byte.
  for (int32_t v : {0, 1, 9, 10, 999, 1000, 9999, 10000, 12345, 99999, 1234567, 16777215}) {
    for (int32_t u : {1, 17, 4096}) {
      const float fv = static_cast<float>(v), fu = static_cast<float>(u);
      EXPECT_EQ(std::string(a, pixchain::records::point_integer_form_whole(a, u, v)),
          std::string(b, pixchain::records::point_integer_form(b, fu, fv)));
      EXPECT_EQ(std::string(a, pixchain::records::point_real_form_whole(a, v, u)), std::string(b, pixchain::records::point_real_form(b, fv, fu)));
    }
  }
  // The inline form's tables, on both sides of each width.
  for (int32_t v = -3; v < 100004; ++v) {
    const int32_t u = (v * 7919) % 123457;
    ASSERT_EQ(std::string(a, pixchain::records::point_line_whole(a, u, v)),
        std::string(b, pixchain::records::point_integer_form(b, static_cast<float>(u), static_cast<float>(v))))
        << u << " " << v;
    // The same pair with its places changed, so that every value of the loop is tried as first and
    // as second coordinate.
    ASSERT_EQ(std::string(a, pixchain::records::point_line_whole(a, v, u)),
        std::string(b, pixchain::records::point_integer_form(b, static_cast<float>(v), static_cast<float>(u))))
        << v << " " << u;
  }
}

TEST(Records, NumbersAreExactlyPrintfs) {
  std::vector<float> values = {0.0f, -0.0f, 0.5f, 1.5f, 2.5f, -2.5f, 1e9f, 3e9f, -3e9f, 1e15f, 1e20f, 3.4e38f, std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::denorm_min(), 99999.5f, 16777217.0f};
  for (int i = -1000; i <= 20000; ++i) values.push_back(static_cast<float>(i));
  // Quotients of a row and an aspect ratio, with the long fractions and exact halves that such a
  // division gives: 5 / 2 is a tie for the form without decimals, and 1 / 3 has to be cut at six.
  for (int row = 0; row < 3000; ++row)
    for (float aspect : {2.0f, 3.0f, 0.7f, 1.3f, -2.0f, 0.1f}) values.push_back(static_cast<float>(row) / aspect);
  std::mt19937 random(7);
  for (int i = 0; i < 20000; ++i) {
    uint32_t bits = static_cast<uint32_t>(random());
    float v;
    // Random bits taken as a float reach all magnitudes, both signs, infinities and NaNs, where
    // random numbers from a range would not. Copying the bytes is the defined way to reinterpret
    // them.
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  // The longest text is the largest negative float with six decimals: a sign, 39 digits, a point
  // and 6 more, 47 characters. Both buffers have to hold that and the closing zero of snprintf.
  char ours[pixchain::records::kMaxRecord], theirs[pixchain::records::kMaxRecord];
  for (float v : values) {
    const double d = static_cast<double>(v);
    std::snprintf(theirs, sizeof theirs, "%4.0f", d);
    ASSERT_EQ(std::string(ours, pixchain::records::format_4_0f(ours, v)), theirs) << d;
    std::snprintf(theirs, sizeof theirs, "%f", d);
    ASSERT_EQ(std::string(ours, pixchain::records::format_f(ours, v)), theirs) << d;
  }
}

struct Parsed {
  std::vector<const char*> args;
  std::string error;  // empty: accepted
  std::string notes;
  // Cases that give {} here set the enumerator of value zero and not this initialiser. The mode is
  // compared for accepted lines alone.
  pixchain::Mode mode = pixchain::Mode::summary;
};

pixchain::Settings parse(std::vector<const char*> args, std::string& notes) {
  // Callers list the options alone. The program name goes in front because the parser takes a full
  // argument vector, and the argument is a copy so that it can be changed here.
  args.insert(args.begin(), "pixchain");
  return pixchain::parse_command_line(static_cast<int>(args.size()), args.data(), notes);
}

TEST(CommandLine, OptionWalk) {
  const std::string usage = pixchain::usage_text("pixchain", 2.0f);
  // Of -d, -D and -n, the one given last decides the mode. An option that takes a value takes
  // whatever comes next: in -i -o b the file name is -o, and b is then an unknown option. A
  // missing file name is reported as needed filenames, a missing number as a missing value with
  // the option as typed. The usage text shows the factor read so far, hence 3.0 after -F 3.
  const Parsed cases[] = {
      {{}, "ERROR: need filenames\n" + usage, "", {}},
      {{"-i", "a", "-o", "b"}, "", "", pixchain::Mode::summary},
      {{"-input", "a", "-output", "b", "-closed", "-f"}, "", "", pixchain::Mode::summary},
      {{"-i", "a", "-o", "b", "-d", "0", "10", "100", "60", "-n"}, "", "", pixchain::Mode::stats},
      {{"-i", "a", "-o", "b", "-n", "-D", "80", "5"}, "", "", pixchain::Mode::significance},
      {{"-i", "a", "-o", "b", "-n", "-d", "0", "10", "100", "60"}, "", "", pixchain::Mode::linear},
      {{"-a", "2", "-i", "a", "-o", "b", "-a", "0.1"}, "", "aspect ratio is: 2.000000\naspect ratio is: 0.100000\n", {}},
      {{"-x"}, "unknown option -x\n" + usage, "", {}},
      {{"-C"}, "unknown option -C\n" + usage, "", {}},
      {{"-"}, "unknown option -\n" + usage, "", {}},
      {{"--i"}, "unknown option --i\n" + usage, "", {}},
      {{"-i", "a", "map.pgm"}, "unknown option map.pgm\n" + usage, "", {}},
      {{"-i", "-o", "b"}, "unknown option b\n" + usage, "", {}},
      {{"-i", "a", "-o", "b", "-i"}, "ERROR: need filenames\n" + usage, "", {}},
      {{"-i", "a", "-o", "b", "-o"}, "ERROR: need filenames\n" + usage, "", {}},
      {{"-F", "3", "-q"}, "unknown option -q\n" + pixchain::usage_text("pixchain", 3.0f), "", {}},
      {{"-a", "2", "-z"}, "unknown option -z\n" + usage, "aspect ratio is: 2.000000\n", {}},
      {{"-i", "a", "-o", "b", "-d", "1", "2"}, "missing value for option -d\n" + usage, "", {}},
      {{"-i", "a", "-o", "b", "-Dx", "1"}, "missing value for option -Dx\n" + usage, "", {}},
      {{"-i", "a", "-o", "b", "-a"}, "missing value for option -a\n" + usage, "", {}},
      {{"-i", "a", "-o", "b", "-F"}, "missing value for option -F\n" + usage, "", {}},
  };
  for (const Parsed& c : cases) {
    std::string notes;
    std::string where;
    for (const char* a : c.args) where += std::string(a) + " ";
    try {
      const pixchain::Settings s = parse(c.args, notes);
      // Reached when the line was accepted. If the case expected an error, its text is not empty
      // and the comparison fails, so a missing exception is noticed.
      EXPECT_EQ(c.error, "") << where;
      EXPECT_EQ(s.mode, c.mode) << where;
    } catch (const pixchain::Fatal& f) {
      EXPECT_EQ(test::told(f).text, c.error) << where;
      EXPECT_EQ(test::told(f).stream, pixchain::cli::Stream::err) << where;
    }
    // Checked after both outcomes. The notes are filled through a reference and so outlast the
    // exception: an aspect ratio read before an unknown option is still reported.
    EXPECT_EQ(notes, c.notes) << where;
  }
}

TEST(CommandLine, ValuesAndTheirFloats) {
  std::string notes;
  // Numbers are read as far as they go: abc gives 0, and leading space and trailing letters around
  // 80.5 are passed over. The -5 after it is the second value of -D, not an option, because values
  // are taken without a look at their first character.
  pixchain::Settings s = parse({"-i", "-o", "-o", "out", "-d", "0", "10", "100", "60", "-F", "abc", "-D", " 80.5x", "-5"}, notes);
  EXPECT_EQ(*s.file_in, "-o");
  EXPECT_EQ(*s.file_out, "out");
  const pixchain::Decision line = pixchain::Decision::linear(s.xx1, s.yy1, s.xx2, s.yy2);
  EXPECT_EQ(line.slope(), 0.5f);
  EXPECT_EQ(line.intercept(), 10.0f);
  EXPECT_EQ(s.fact, 0.0f);
  EXPECT_EQ(s.med_mag, 80.5f);
  EXPECT_EQ(s.dev, -5.0f);
  // Both points have the same x, so the slope is 1 / 0, an infinity. The line is accepted as it
  // stands.
  s = parse({"-i", "a", "-o", "b", "-d", "3", "1", "3", "2", "-a", "0.1"}, notes);
  EXPECT_TRUE(std::isinf(s.output().decision.slope()));
  EXPECT_EQ(s.aspect_ratio, 0.1f);
  EXPECT_EQ(pixchain::usage_text("p", 2.0f),
      "usage: p [options]\n   -c    find closed lists only\n   -a    input aspect ratio (y/x)\n"
      "   -i    input image file name \n   -o    output file name\n"
      "   -f    floating point outputs (default is integers)\n   -F    factor for SD (default: 2.0)\n"
      "   -d    linear decision for new stuff (from -a)\n   -D    linear decision for even newer stuff\n");
}

}  // namespace

namespace {

// The run leaves out the remove_isolated before the open pass: it must
// change no list, on random maps and real ones.
TEST(Trace, RemoveIsolatedBeforeTheOpenPassChangesNoList) {
  std::vector<pixchain::CharImage> maps = random_maps(11, 300, {0, 14}, {0, 14}, {1, 6});
  maps.push_back(pixchain::read_pgm(PIX_SOURCE_DIR "/tests/data/brick.pgm"));
  maps.push_back(pixchain::read_pgm(PIX_SOURCE_DIR "/samples/camera.pgm"));
  for (const pixchain::CharImage& map : maps) {
    pixchain::CharImage with = map, without = map;
    // Both copies get the corner sweep and one also loses its isolated pixels. Such a pixel has no
    // neighbour, so it cannot start an open list or add to the neighbour count of another, and
    // trace_both deletes it between the passes.
    clean_map(with);
    remove_isolated_map(with);
    clean_map(without);
    ASSERT_EQ(trace_both(with), trace_both(without)) << map.width << "x" << map.height;
  }
}

// Both passes written as plainly as their definition, for a differential
// test of the optimised ones: the raster scan, the end-point count on the
// map as it is, the walk in its fixed order, erase on append.
std::vector<Traced> plain_trace(pixchain::CharImage m) {
  std::vector<Traced> lists;
  int64_t list_no = 0;
  // The order in which a walk tries its neighbours: the left column from top to bottom, then above
  // and below, then the right column. It decides the way taken at a junction and the direction
  // around a ring, so it has to be the order of the tracer under test.
  const int dx[8] = {-1, -1, -1, 0, 0, 1, 1, 1}, dy[8] = {-1, 0, 1, -1, 1, -1, 0, 1};
  auto walk = [&](int x, int y, pixchain::Pass pass) {
    // Raised before use and kept outside the walk, so lists count from 1 and go on from the open
    // pass into the closed one.
    Traced t{++list_no, pass, {}, 0};
    for (;;) {
      t.points.push_back({x, y});
      t.weight += m.at(y, x);
      // Cleared as soon as it is appended, after its value has been added. A walk therefore cannot
      // come back to a pixel, which is what makes it end, on a ring too.
      m.at(y, x) = 0;
      int k = 0;
      while (k < 8 && m.at(y + dy[k], x + dx[k]) == 0) ++k;
      if (k == 8) break;
      x += dx[k];
      y += dy[k];
    }
    lists.push_back(t);
  };
  // Neighbours are read without a check of the edges, here and in the walk. The map must come with
  // a clear border, as the corner sweep leaves it, so that the pixels looked at lie inside.
  auto neighbours = [&](int x, int y) {
    int n = 0;
    for (int k = 0; k < 8; ++k) n += m.at(y + dy[k], x + dx[k]) != 0;
    return n;
  };
  // The count is taken on the map as earlier walks left it. A pixel that had two neighbours at the
  // start can become an end by the time the scan reaches it and then begins a list of its own.
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.at(y, x) && neighbours(x, y) == 1) walk(x, y, pixchain::Pass::open);
  // Deleting in place is harmless here: a pixel without neighbours is nobody's neighbour, so no
  // other count changes.
  for (int y = 1; y + 1 < m.height; ++y)
    for (int x = 1; x + 1 < m.width; ++x)
      if (m.at(y, x) && neighbours(x, y) == 0) m.at(y, x) = 0;
  // Whatever is left starts a list, with no look at its neighbours. A pixel stranded by an earlier
  // closed walk thus becomes a list of one point.
  for (int y = 0; y < m.height; ++y)
    for (int x = 0; x < m.width; ++x)
      if (m.at(y, x)) walk(x, y, pixchain::Pass::closed);
  return lists;
}

TEST(Trace, MatchesThePlainDefinitionOnRandomAndRealMaps) {
  std::vector<pixchain::CharImage> maps = random_maps(23, 400, {3, 70}, {3, 30}, {2, 5});
  for (const char* path : {PIX_SOURCE_DIR "/samples/camera.pgm", PIX_SOURCE_DIR "/tests/data/horse.pgm", PIX_SOURCE_DIR "/tests/data/brick.pgm"})
    maps.push_back(pixchain::read_pgm(path));
  for (pixchain::CharImage& map : maps) {
    // The sweep comes first because plain_trace needs the clear border.
    clean_map(map);
    pixchain::CharImage ours = map;
    ASSERT_EQ(trace_both(ours), plain_trace(map)) << map.width << "x" << map.height;
  }
}

// On real edge maps: every pixel left after preparation lies in exactly one
// list, except those the second remove_isolated deletes, and the map ends empty.
TEST(RealMaps, EveryPreparedPixelLandsInOneList) {
  for (const char* path : {PIX_SOURCE_DIR "/samples/camera.pgm", PIX_SOURCE_DIR "/tests/data/horse.pgm", PIX_SOURCE_DIR "/tests/data/brick.pgm"}) {
    SCOPED_TRACE(path);
    pixchain::CharImage image = pixchain::read_pgm(path);
    clean_map(image);
    remove_isolated_map(image);
    // A copy of the map as prepared, for the values to trace with and for the checks afterwards.
    const pixchain::CharImage prepared = image;
    const pixchain::EdgeMapView values = pixchain::EdgeMapView::of(prepared);
    pixchain::BitMap bits = pixchain::pack_set_pixels(values);
    Collect sink;
    pixchain::Tracer tracer;
    pixchain::link_open(bits, values, tracer, sink);
    const size_t after_open = pixchain::count_set_bits(bits);
    pixchain::remove_isolated(bits);
    // The difference of the two counts is what remove_isolated took away, the pixels that may be
    // missing from the lists.
    const size_t deleted = after_open - pixchain::count_set_bits(bits);
    pixchain::link_closed(bits, values, tracer, sink);

    std::vector<int> owner(prepared.pixels.size(), 0);
    size_t traced = 0;
    int64_t expected_no = 0;
    for (const Traced& list : sink.lists) {
      // Numbers must be 1, 2, 3 and so on in the order of arrival, without a gap between the
      // passes.
      EXPECT_EQ(list.number, ++expected_no);
      int64_t weight = 0;
      for (auto [x, row] : list.points) {
        const size_t at = static_cast<size_t>(row) * static_cast<size_t>(prepared.width) + static_cast<size_t>(x);
        ASSERT_NE(prepared.pixels[at], 0);
        // Each pixel has a counter that must be 0 before this visit, so a point that appears
        // twice, in one list or in two, fails at its second visit.
        ASSERT_EQ(owner[at]++, 0);
        weight += prepared.pixels[at];
        ++traced;
      }
      EXPECT_EQ(weight, list.weight);
      if (list.pass == pixchain::Pass::open) {
        // An open walk starts at a pixel that has a neighbour, so it makes at least one step.
        // Closed lists have no such bound.
        EXPECT_GE(list.points.size(), 2u);
      }
    }
    const size_t set = static_cast<size_t>(std::count_if(prepared.pixels.begin(), prepared.pixels.end(), [](uint8_t v) { return v != 0; }));
    // With no pixel counted twice, equal totals mean that none was lost: each set pixel is in a
    // list or was deleted.
    EXPECT_EQ(traced + deleted, set);
    EXPECT_EQ(pixchain::count_set_bits(bits), 0u);
  }
}

// A chain with its start pixel and values, as the bands must hand it on.
struct Whole {
  Traced traced;
  std::pair<int, int> start;
  std::vector<uint8_t> values;
  bool operator==(const Whole&) const = default;
};

struct CollectWhole final : pixchain::ChainSink {
  std::vector<Whole> lists;
  void take(const pixchain::Chain& chain) override {
    // Points and values are copied during the call, as in the plainer collector. Start and values
    // are kept beside the points so that a chain joined from parts is compared in full.
    Whole w{{chain.number, chain.pass, {}, chain.sum}, {chain.start.x, chain.start.row}, {chain.values.begin(), chain.values.end()}};
    for (const pixchain::Point& p : chain.points) w.traced.points.push_back({p.x, p.row});
    lists.push_back(w);
  }
};

// The bands are told when the values are read for the last time; here
// they are then spoilt, part by part, so that a read after it (or a part
// told early) gives other chains.
std::vector<Whole> trace_whole(const pixchain::CharImage& map, int threads, pixchain::BandLimits limits, bool* banded) {
  pixchain::TraceOptions options;
  options.record_values = true;
  options.threads = threads;
  // The view looks at this copy, which is overwritten during the trace, so the caller's map stays
  // good for the next run.
  pixchain::CharImage spoilt = map;
  const pixchain::EdgeMapView values = pixchain::EdgeMapView::of(spoilt);
  pixchain::BitMap bits = pixchain::pack_set_pixels(values);
  pixchain::clean(bits);
  CollectWhole sink;
  // The callback may come from several threads, so the counters are atomic. One slot for each part
  // shows a part told twice or left out.
  std::array<std::atomic<int>, 256> told{};
  std::atomic<int> parts_told{0};
  const pixchain::ValuesDone spoil = [&](int part, int parts) {
    told[static_cast<size_t>(part)] += 1;
    parts_told = parts;
    // Both ends use the same division, so the parts meet without gap or overlap: 50 rows in 4
    // parts are cut at 12, 25 and 37.
    for (int y = spoilt.height * part / parts; y < spoilt.height * (part + 1) / parts; ++y)
      for (int x = 0; x < spoilt.width; ++x) spoilt.at(y, x) = 1;
  };
  *banded = pixchain::trace_in_bands(bits, values, sink, options, limits, {}, spoil);
  // After a banded run each part must have been told exactly once. After a refusal none may have
  // been, or the single thread below would read values already overwritten.
  for (size_t part = 0; part < told.size(); ++part)
    EXPECT_EQ(told[part], *banded && part < static_cast<size_t>(parts_told.load()) ? 1 : 0) << "part " << part;
  // The fallback goes on with the same bits, which works only if the bands left them untouched
  // when they gave up.
  if (!*banded) {
    pixchain::Tracer tracer;
    // The tracer made here knows nothing of the options above, so recording has to be turned on
    // again for the values to be compared.
    tracer.record_values = true;
    pixchain::link_open(bits, values, tracer, sink);
    pixchain::remove_isolated(bits);
    pixchain::link_closed(bits, values, tracer, sink);
  }
  EXPECT_EQ(pixchain::count_set_bits(bits), 0u);
  return sink.lists;
}

// Bands of a few rows on small maps: every thread count gives the chains,
// numbers, start pixels and values of one thread, whatever crosses the cuts.
TEST(Bands, EveryThreadCountGivesTheChainsOfOne) {
  std::vector<pixchain::CharImage> maps = random_maps(31, 150, {3, 90}, {8, 60}, {2, 8});
  for (const char* path : {PIX_SOURCE_DIR "/samples/camera.pgm", PIX_SOURCE_DIR "/tests/data/brick.pgm"}) maps.push_back(pixchain::read_pgm(path));
  // The bands share the pixels out: maps whose pixels sit in a few rows at
  // one end put several moats side by side.
  for (const pixchain::CharImage& random : random_maps(43, 20, {3, 70}, {20, 50}, {2, 4})) {
    pixchain::CharImage top = random, bottom = random;
    for (int y = 0; y < random.height; ++y)
      for (int x = 0; x < random.width; ++x) {
        // One copy keeps the first five rows and the other the last five. The maps are at least 20
        // rows high, so most of each copy is empty.
        if (y > 4) top.at(y, x) = 0;
        if (y < random.height - 5) bottom.at(y, x) = 0;
      }
    maps.push_back(top);
    maps.push_back(bottom);
  }
  int banded_runs = 0;
  for (const pixchain::CharImage& map : maps) {
    bool banded = false;
    // The reference for all the thread counts comes from one thread, which must not use the bands:
    // otherwise they would be compared with themselves.
    const std::vector<Whole> one = trace_whole(map, 1, {}, &banded);
    ASSERT_FALSE(banded);
    for (int threads : {2, 3, 4, 8})
      for (int min_rows : {1, 3, 8}) {
        // The limits are set low so that maps of a few dozen rows are split at all, and varied so
        // that the cuts fall on different rows.
        ASSERT_EQ(trace_whole(map, threads, {0, min_rows, size_t{1} << 20, min_rows}, &banded), one)
            << map.width << "x" << map.height << " " << threads;
        banded_runs += banded;
      }
  }
  // 192 maps with 12 settings each make 2304 runs. Without this floor the test would still pass if
  // the bands refused every map.
  EXPECT_GT(banded_runs, 1000);  // most runs went through the bands, not the fallback
}

// The threaded trace fills a collector itself, at once: the chains of one
// thread's collector, with and without values, all or the closed ones.
TEST(Bands, ACollectorGetsTheChainsOfOneThread) {
  std::vector<pixchain::CharImage> maps = random_maps(37, 60, {3, 90}, {8, 60}, {2, 8});
  maps.push_back(pixchain::read_pgm(PIX_SOURCE_DIR "/samples/camera.pgm"));
  // Every array of the two results is compared, offsets and numbers included, so chains that are
  // right but stored in another order count as different.
  const auto same = [](const pixchain::Chains& a, const pixchain::Chains& b) {
    return std::ranges::equal(a.points(), b.points(), [](pixchain::Point p, pixchain::Point q) { return p.x == q.x && p.row == q.row; }) &&
           std::ranges::equal(a.offsets(), b.offsets()) && std::ranges::equal(a.numbers(), b.numbers()) &&
           std::ranges::equal(a.passes(), b.passes()) && std::ranges::equal(a.lengths(), b.lengths()) && std::ranges::equal(a.sums(), b.sums()) &&
           std::ranges::equal(a.means(), b.means()) && std::ranges::equal(a.values(), b.values());
  };
  int banded_runs = 0;
  for (const pixchain::CharImage& map : maps)
    for (bool closed_only : {false, true})
      for (bool values : {false, true}) {
        const pixchain::EdgeMapView view = pixchain::EdgeMapView::of(map);
        pixchain::TraceOptions options;
        options.closed_only = closed_only;
        options.record_values = values;
        pixchain::ChainCollector one_thread(closed_only, values);
        pixchain::prepare_and_trace(view, one_thread, options);
        const pixchain::Chains one = one_thread.take_chains();
        pixchain::BitMap bits = pixchain::pack_and_clean(view);
        pixchain::ChainCollector collector(closed_only, values);
        // Raised after the reference was traced, which ran with the thread count that the options
        // start with.
        options.threads = 4;
        // A refusal is allowed for a single map and is skipped here. The count at the end keeps
        // refusals rare: of 61 maps with 4 settings each, 244 runs, more than 200 must go through
        // the bands.
        if (!pixchain::trace_in_bands(bits, view, collector, options, {0, 3, size_t{1} << 20, 3})) continue;
        ++banded_runs;
        const pixchain::Chains c = collector.take_chains();
        ASSERT_TRUE(same(c, one)) << map.width << "x" << map.height << (closed_only ? " closed" : "") << (values ? " values" : "");
      }
  EXPECT_GT(banded_runs, 200);
}

// One curve across every cut: the bands give up, leaving the bits as they
// were, and one thread traces the same chains.
// (A thin one is found by the fill; one of more than 16384 pixels by the
// first look, before the fill.)
TEST(Bands, AGiantComponentFallsBackToOneThread) {
  pixchain::CharImage thin = pixchain::malloc_char_image(40, 400);
  // One pixel a row, moving a column to the right every seven rows, so within each stretch of 140
  // rows the pixels touch by side or corner. There are no corners for the sweep to clear. The
  // values change from row to row, so points taken in a wrong order show up in the recorded
  // values.
  for (int y = 1; y < 399; ++y) thin.at(y, 5 + (y / 7) % 20) = static_cast<uint8_t>(1 + y % 250);
  pixchain::CharImage serpent = pixchain::malloc_char_image(120, 400);
  // Full rows on every second line, joined at the right and left ends in turn. The sweep clears
  // the corners at the joints, but the links still touch the rows diagonally, so it stays one
  // piece. 199 rows of 118 pixels are 23482, well beyond 16384 even after the corners are gone.
  for (int y = 1, turn = 0; y < 399; y += 2, turn ^= 1) {
    for (int x = 1; x < 119; ++x) serpent.at(y, x) = static_cast<uint8_t>(3 + x);
    if (y + 2 < 399) serpent.at(y + 1, turn ? 1 : 118) = 100;
  }
  for (const pixchain::CharImage* map : {&thin, &serpent}) {
    bool banded = true;
    const std::vector<Whole> one = trace_whole(*map, 1, {}, &banded);
    // Here trace_whole takes its fallback, so equal chains also show that the refused attempt left
    // bits and values as they were.
    EXPECT_EQ(trace_whole(*map, 4, {0, 8, 0}, &banded), one);
    EXPECT_FALSE(banded);
  }
}

}  // namespace
