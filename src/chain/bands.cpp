#include "chain/bands.hpp"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

#include "util/parallel.hpp"
#include "chain/prepare.hpp"
#include "chain/trace.hpp"

namespace pixchain {

namespace {

// Bands per thread. More bands would share the work out more evenly, but
// every moat between two bands adds components that cross it.
constexpr int kBandsPerThread = 1;
// A moat may move up to a 16th of a band's height away from the row that
// would give each band the same number of pixels, to find a row with fewer
// (fewer pixels in the moat, fewer components to move out of the bands).
constexpr int kSlackParts = 16;

// What a band's task keeps of a chain until the merge. The chain's points
// and values, when recorded, are not in here: they follow those of the
// task's previous chain in its buffers.
struct Held {
  Point start;
  int64_t length, weight;
};

// A list that grows a block at a time and never moves its items: growing
// copies nothing, and only memory that is filled is touched (the first
// touch of a fresh page is what costs).
template <class T>
class BlockList {
 public:
  void push_back(const T& item) {
    if (size_ % kBlock == 0) blocks_.push_back(std::make_unique_for_overwrite<T[]>(kBlock));
    blocks_.back()[size_ % kBlock] = item;
    ++size_;
  }
  const T& operator[](size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kBlock = 4096;
  std::vector<std::unique_ptr<T[]>> blocks_;
  size_t size_ = 0;
};

class Keeper final : public ChainSink {
 public:
  Keeper(bool record_points, bool record_values) : record_points_(record_points), record_values_(record_values) {}

  void take(const Chain& chain) override {
    const Held held{chain.start, chain.length, chain.sum};
    if (chain.pass == Pass::open) {
      open.push_back(held);
      open_pixels += static_cast<size_t>(chain.length);
    } else {
      closed.push_back(held);
    }
  }
  detail::ChainStore store() override { return {record_points_ ? &points : nullptr, record_values_ ? &values : nullptr}; }
  void reserve(size_t pixels) {
    if (record_points_) points.reserve(pixels);
    if (record_values_) values.reserve(pixels);
  }

  bool points_recorded() const { return record_points_; }
  bool values_recorded() const { return record_values_; }

  BlockList<Held> open, closed;
  size_t open_pixels = 0;  // where the closed chains' points start
  Pixels<Point> points;
  Pixels<uint8_t> values;

 private:
  bool record_points_, record_values_;
};

// The pixels of word j of `row` with a set neighbour in `beside`, the row
// above or below it.
uint64_t touching(const uint64_t* row, const uint64_t* beside, ptrdiff_t j) {
  return row[j] & (beside[j] | from_left(beside + j) | from_right(beside + j));
}

// The pixels of row y - 1 with a set neighbour in row y.
uint64_t crossing_seeds(const BitMap& bits, int y, ptrdiff_t j) { return touching(bits.row(y - 1), bits.row(y), j); }

// Clears from `bits` the set pixels 8-connected to the set pixel `seed`
// within `rows`, the seed first, handing each to `taken` as it is cleared.
// After each pixel's neighbours are taken, while some are left, it asks
// `more()` and stops (false) when the answer is no.
template <class Taken, class More>
bool flood(BitMap& bits, Point seed, Rows rows, std::vector<Point>& stack, const Taken& taken, const More& more) {
  // The map's and the stack's fields copied into locals: the compiler must
  // assume a byte store may change any object, so it would load the fields
  // again after every pixel cleared.
  const ptrdiff_t row_bytes = bits.words_per_row * 8;
  uint8_t* const bytes = bits.row_bytes(0);
  const int first = std::max(rows.first, 0), last = std::min(rows.end, bits.height) - 1;
  Point* pending = stack.data();
  size_t top = 0, room = stack.size();
  const auto take = [&](int x, int y) {
    uint8_t& byte = bytes[y * row_bytes + (x >> 3)];
    byte = static_cast<uint8_t>(byte & ~(1u << (x & 7)));
    taken(x, y);
    if (top == room) {
      stack.resize(room = std::max<size_t>(64, 2 * room));
      pending = stack.data();
    }
    pending[top++] = {x, y};
  };
  take(seed.x, seed.row);
  while (top > 0) {
    const Point p = pending[--top];
    const uint8_t* mid = bytes + p.row * row_bytes;
    const unsigned up = p.row > first ? three_around(mid - row_bytes, p.x) : 0;
    const unsigned same = three_around(mid, p.x);
    const unsigned down = p.row < last ? three_around(mid + row_bytes, p.x) : 0;
    for (unsigned around = up; around != 0; around &= around - 1) take(p.x - 1 + std::countr_zero(around), p.row - 1);
    for (unsigned around = same; around != 0; around &= around - 1) take(p.x - 1 + std::countr_zero(around), p.row);
    for (unsigned around = down; around != 0; around &= around - 1) take(p.x - 1 + std::countr_zero(around), p.row + 1);
    if (top > 0 && !more()) return false;
  }
  return true;
}

// The look at one cut for a giant component: fills from its seeds, in place
// and undone, until one fill passes `limit` pixels (true) or all of them
// together pass kProbe (false: the cut is crossed by many small ones).
constexpr size_t kProbe = size_t{1} << 14;

bool crosses_giant(BitMap& bits, int cut, size_t limit) {
  std::vector<Point> seen, stack;
  bool giant = false;
  for (ptrdiff_t j = 0; j < bits.used_words() && !giant && seen.size() <= kProbe; ++j) {
    for (uint64_t seeds; !giant && seen.size() <= kProbe && (seeds = crossing_seeds(bits, cut, j)) != 0;) {
      const size_t before = seen.size();
      flood(
          bits, {static_cast<int>(64 * j + std::countr_zero(seeds)), cut - 1}, {}, stack,
          [&](int x, int y) {
            seen.push_back({x, y});
          },
          [&] { return seen.size() - before <= limit; });
      giant = seen.size() - before > limit;
    }
  }
  for (const Point& p : seen) bits.row(p.row)[p.x >> 6] |= uint64_t{1} << (p.x & 63);
  return giant;
}

// A moat is a row between two bands that is emptied before they are
// traced: every component with a pixel in it is moved out. Each moat
// belongs to the band above it, so a band's rows run from the row after the
// moat above down to its own moat. Beyond its rows a band's tracing reads
// only the two moats around it, and those stay empty, so no band sees
// another's pixels and all the bands of a level are traced at once.
//
// Where a moat's fills start, read before any band moves a pixel (the band
// above empties the moat while the band below still needs it): the moat's
// set pixels, for the band above, and the pixels of the row below it that
// touch one of them, for the band below.
struct MoatSeeds {
  std::vector<uint64_t> above, below;
};

MoatSeeds seeds_at(const BitMap& bits, int moat) {
  MoatSeeds seeds;
  for (ptrdiff_t j = 0; j < bits.used_words(); ++j) {
    seeds.above.push_back(bits.row(moat)[j]);
    seeds.below.push_back(touching(bits.row(moat + 1), bits.row(moat), j));
  }
  return seeds;
}

// Moves from `bits` to `crossing` every piece of the band's pixels (a part
// of a component, connected within the band's rows) that holds a seed of
// one of its moats. That is enough: a piece that goes on beyond the band's
// rows either touches the moat above from the band's first row or has a
// pixel in the band's own moat, and both are seeds. So once every band has
// moved its pieces, each component that crosses a moat or has a pixel in
// one has moved whole. A fill reads and writes only its band's rows, so
// the bands fill at once.
// Returns the pixels moved; `reach` gets the rows they were in (empty:
// none) and `per_row` how many came from each of the band's rows. It gives
// up, setting `given_up`, once a piece passes `giant` pixels (0: no
// limit), and stops when another band has given up.
size_t move_crossing_pieces(BitMap& bits, BitMap& crossing, Rows rows, const MoatSeeds* top, const MoatSeeds* bottom, size_t giant,
    std::atomic<bool>& given_up, Rows& reach, std::vector<uint32_t>& per_row) {
  std::vector<Point> stack;
  per_row.assign(static_cast<size_t>(rows.end - rows.first), 0);
  uint32_t* const moved_from = per_row.data();
  uint8_t* const to = crossing.row_bytes(0);
  const ptrdiff_t to_row_bytes = crossing.words_per_row * 8;
  const auto fill_from = [&](int y, const std::vector<uint64_t>& seeds) {
    for (size_t j = 0; j < seeds.size(); ++j)
      for (uint64_t left; (left = seeds[j] & bits.row(y)[j]) != 0;) {
        if (given_up.load(std::memory_order_relaxed)) return false;
        size_t expanded = 0;
        const bool whole = flood(
            bits, {static_cast<int>(64 * j) + std::countr_zero(left), y}, rows, stack,
            [&](int x, int row) {
              uint8_t& byte = to[row * to_row_bytes + (x >> 3)];
              byte = static_cast<uint8_t>(byte | 1u << (x & 7));
              ++moved_from[row - rows.first];
            },
            [&] { return giant == 0 || ++expanded < giant; });
        if (!whole) return false;
      }
    return true;
  };
  if ((top && !fill_from(rows.first, top->below)) || (bottom && !fill_from(rows.end - 1, bottom->above)))
    given_up.store(true, std::memory_order_relaxed);
  size_t moved = 0;
  int lowest = rows.end, highest = rows.first - 1;
  for (int y = rows.first; y < rows.end; ++y)
    if (moved_from[y - rows.first] > 0) {
      moved += moved_from[y - rows.first];
      lowest = std::min(lowest, y);
      highest = y;
    }
  reach = lowest <= highest ? Rows{lowest, highest + 1} : Rows{rows.first, rows.first};
  return moved;
}

// The fills of one level's bands, from the seeds of its moats as the bits
// were before any band moved a pixel.
class LevelFill {
 public:
  LevelFill(BitMap& bits, BitMap& crossing, const std::vector<Rows>& rows)
      : bits_(bits), crossing_(crossing), rows_(rows), reach_(rows.size()), per_row_(rows.size()) {
    for (size_t i = 1; i < rows.size(); ++i) seeds_.push_back(seeds_at(bits, rows[i].first - 1));
  }
  size_t fill(size_t band, size_t giant = 0) {
    return move_crossing_pieces(bits_, crossing_, rows_[band], band > 0 ? &seeds_[band - 1] : nullptr, band < seeds_.size() ? &seeds_[band] : nullptr,
        giant, given_up_, reach_[band], per_row_[band]);
  }
  bool given_up() const { return given_up_.load(); }
  // Every moved pixel back where it was.
  void undo() {
    for (size_t i = 0; i < bits_.storage.size(); ++i) bits_.storage[i] |= crossing_.storage[i];
  }
  // The rows each band's fill moved pixels into, once it has ended.
  const std::vector<Rows>& reach() const { return reach_; }
  // The pixels it moved from each row of the band.
  const std::vector<uint32_t>& moved_per_row(size_t band) const { return per_row_[band]; }

 private:
  BitMap& bits_;
  BitMap& crossing_;
  const std::vector<Rows>& rows_;
  std::vector<MoatSeeds> seeds_;
  std::vector<Rows> reach_;
  std::vector<std::vector<uint32_t>> per_row_;
  std::atomic<bool> given_up_{false};
};

// Every component of the fill's bits that meets a moat moved to its
// crossing bits, the bands filling at once: the pixels moved. Nothing, with
// the bits as they were, when a band met a piece of more than `giant`
// pixels.
std::optional<size_t> move_crossing(LevelFill& fill, size_t giant, int threads) {
  std::atomic<size_t> moved{0};
  run_parallel(
      threads, static_cast<int>(fill.reach().size()), [&](int band) { moved += fill.fill(static_cast<size_t>(band), giant); }, Start::apart);
  if (!fill.given_up()) return moved.load();
  fill.undo();
  return std::nullopt;
}

size_t count_in_rows(const BitMap& bits, Rows rows) {
  size_t set = 0;
  for (int y = rows.first; y < std::min(rows.end, bits.height); ++y) set += count_in_row(bits, y);
  return set;
}

void trace_band(BitMap& bits, const EdgeMapView& values, Keeper& keeper, const TraceOptions& options, Rows rows) {
  Tracer tracer;
  tracer.record_points = options.record_points || options.record_values;
  tracer.record_values = options.record_values;
  tracer.count_to_grow = false;
  tracer.store = keeper.store();
  // The buffers hold what the band's pixels can give, so that none grows.
  if (tracer.record_points) keeper.reserve(count_in_rows(bits, rows));
  link_open(bits, values, tracer, keeper, rows);
  remove_isolated(bits, rows);
  link_closed(bits, values, tracer, keeper, rows);
}

// One level: a map of bits and the bands it is traced in. The first level
// is the caller's bits; the second, the components moved out of the first
// level's moats, in bands whose moats lie about halfway between those; the
// third, the components that met moats of both, traced as one band. A
// band's rows end with its own moat (the last band has none).
struct Level {
  BitMap* bits;
  std::vector<Rows> rows;
  std::vector<Keeper> chains;
  // For a level made by a fill, the rows that fill moved pixels into (null
  // for the caller's bits): the rows outside them are empty, so the scan
  // skips them.
  const std::vector<Rows>* filled = nullptr;

  Rows traced(size_t band) const {
    Rows own = rows[band];
    if (band + 1 < rows.size()) --own.end;
    if (!filled) return own;
    Rows reach{own.end, own.first};
    for (const Rows& f : *filled) {
      const int first = std::max(f.first, own.first), end = std::min(f.end, own.end);
      if (first < end) reach = {std::min(reach.first, first), std::max(reach.end, end)};
    }
    return reach.first < reach.end ? reach : Rows{own.first, own.first};
  }
};

// One level's chains of a pass in the order of their start pixels: its
// bands' in band order, since their rows are in order.
class Cursor {
 public:
  Cursor(const Level& level, Pass pass) : bands_(level.chains), pass_(pass), width_(level.bits->width) { skip_ended(); }
  bool ended() const { return band_ == bands_.size(); }
  const Keeper& keeper() const { return bands_[band_]; }
  const Held& held() const { return *held_; }
  // Of its points and values in the keeper's buffers.
  size_t offset() const { return offset_; }
  // Where the scan meets its start pixel; past every pixel once ended.
  int64_t order() const { return order_; }
  void advance() {
    offset_ += static_cast<size_t>(held_->length);
    ++at_;
    skip_ended();
  }

 private:
  const BlockList<Held>& of(const Keeper& k) const { return pass_ == Pass::open ? k.open : k.closed; }
  void skip_ended() {
    for (; band_ < bands_.size() && at_ == of(bands_[band_]).size(); at_ = 0) ++band_;
    if (band_ == bands_.size()) {
      order_ = INT64_MAX;
      return;
    }
    if (at_ == 0) offset_ = pass_ == Pass::open ? 0 : bands_[band_].open_pixels;
    held_ = &of(bands_[band_])[at_];
    order_ = int64_t{held_->start.row} * width_ + held_->start.x;
  }

  const std::vector<Keeper>& bands_;
  Pass pass_;
  int64_t width_;
  size_t band_ = 0, at_ = 0, offset_ = 0;
  const Held* held_ = nullptr;
  int64_t order_ = INT64_MAX;
};

// Every chain of both passes, each pass's in the order of their start
// pixels (the levels' merged), with the number one thread gives it.
template <class Visit>
void in_order(const std::vector<Level>& levels, Visit&& visit) {
  int64_t list_no = 0;
  for (Pass pass : {Pass::open, Pass::closed}) {
    std::vector<Cursor> cursors;
    cursors.reserve(levels.size());
    for (const Level& level : levels) cursors.emplace_back(level, pass);
    for (;;) {
      // The cursor whose next chain comes first, and the first chain of
      // all the others: it hands out its chains up to that one without
      // comparing again (a level's bands are runs of rows, so its chains
      // come in long runs).
      Cursor* first = nullptr;
      int64_t next = INT64_MAX;
      for (Cursor& cursor : cursors) {
        if (!first || cursor.order() < first->order()) {
          if (first) next = std::min(next, first->order());
          first = &cursor;
        } else {
          next = std::min(next, cursor.order());
        }
      }
      if (first->ended()) break;
      for (; first->order() < next; first->advance()) visit(first->keeper(), first->held(), first->offset(), pass, ++list_no);
    }
  }
}

void emit(const std::vector<Level>& levels, ChainSink& sink) {
  in_order(levels, [&](const Keeper& from, const Held& held, size_t offset, Pass pass, int64_t number) {
    Chain chain;
    chain.length = held.length;
    chain.sum = held.weight;
    chain.number = number;
    chain.pass = pass;
    chain.start = held.start;
    const size_t n = static_cast<size_t>(held.length);
    if (!from.points.empty()) chain.points = {from.points.data() + offset, n};
    if (!from.values.empty()) chain.values = {from.values.data() + offset, n};
    sink.take(chain);
  });
}

// The set pixels of each row, on the threads.
std::vector<size_t> pixels_per_row(const BitMap& bits, int threads) {
  std::vector<size_t> counts(static_cast<size_t>(bits.height));
  constexpr int kParts = 64;
  run_parallel(threads, kParts, [&](int part) {
    const auto row_at = [&](int at) { return static_cast<int>(int64_t{bits.height} * at / kParts); };
    for (int y = row_at(part); y < row_at(part + 1); ++y) counts[static_cast<size_t>(y)] = count_in_row(bits, y);
  });
  return counts;
}

// The moats between `band_count` bands of about as many pixels each: each
// at the row with the fewest set pixels (the gaps between the parts of a
// picture) within a few rows of where its share of the pixels ends.
std::vector<int> quiet_moats(const std::vector<size_t>& per_row, int band_count) {
  const int height = static_cast<int>(per_row.size());
  const int interior = height - 2;
  const int slack = interior / band_count / kSlackParts;
  const size_t total = std::accumulate(per_row.begin() + 1, per_row.end() - 1, size_t{0});
  std::vector<int> moats;
  size_t above = 0;  // the pixels of rows 1 .. y - 1
  int y = 1;
  for (int i = 1; i < band_count; ++i) {
    const size_t bands = static_cast<size_t>(band_count), at = static_cast<size_t>(i);
    const size_t share = total / bands * at + total % bands * at / bands;  // total * i / bands, without overflow
    // Room for a row a band: after the moat before, and before the moats
    // still to come.
    const int first = moats.empty() ? 1 : moats.back() + 1;
    const int last = height - 2 - (band_count - i);
    for (; y < last && above + per_row[static_cast<size_t>(y)] < share; ++y) above += per_row[static_cast<size_t>(y)];
    const int even = std::clamp(y, first, last);
    int best = even;
    for (int row = std::max(first, even - slack); row <= std::min(last, even + slack); ++row)
      if (per_row[static_cast<size_t>(row)] < per_row[static_cast<size_t>(best)]) best = row;
    moats.push_back(best);
  }
  return moats;
}

std::vector<Rows> rows_between(const std::vector<int>& moats, int height) {
  std::vector<Rows> rows;
  const size_t band_count = moats.size() + 1;
  for (size_t i = 0; i < band_count; ++i) rows.push_back({i == 0 ? 1 : moats[i - 1] + 1, i + 1 < band_count ? moats[i] + 1 : height - 1});
  return rows;
}

// The second level's moats, for the components the first fill moved: one
// in each band with a moat on both sides, at the row of the band's middle
// half that the fill moved the fewest pixels from (the nearest the middle
// among equals). Why there: a component that meets moats of both levels
// is left to the one last task, so these moats should cut as few as they
// can. No moved component crosses a row the fill moved nothing from, and
// halfway between the first moats many rows are like that.
std::vector<int> quiet_halfway_moats(const std::vector<Rows>& rows, const LevelFill& fill) {
  std::vector<int> moats;
  for (size_t i = 1; i + 1 < rows.size(); ++i) {
    const std::vector<uint32_t>& moved = fill.moved_per_row(i);
    const int height = rows[i].end - rows[i].first, middle = height / 2, reach = middle - height / 4;
    int best = middle;
    for (int step = 1; step <= reach && moved[static_cast<size_t>(best)] > 0; ++step)
      for (const int row : {middle - step, middle + step})
        if (row < height && moved[static_cast<size_t>(row)] < moved[static_cast<size_t>(best)]) best = row;
    moats.push_back(rows[i].first + best);
  }
  return moats;
}

// Tasks taken in list order on up to `threads` threads, each run once the
// tasks it needs (earlier in the list) have ended: the first unfinished
// task can always run, so none waits for ever.
struct Task {
  std::function<void()> run;
  std::vector<size_t> needs;
};

void run_in_order(int threads, const std::vector<Task>& tasks) {
  std::vector<std::atomic<bool>> done(tasks.size());
  struct Finished {
    std::atomic<bool>& flag;
    ~Finished() {
      flag.store(true);
      flag.notify_all();
    }
  };
  run_parallel(
      threads, static_cast<int>(tasks.size()),
      [&](int i) {
        const Task& task = tasks[static_cast<size_t>(i)];
        const Finished finished{done[static_cast<size_t>(i)]};
        for (size_t need : task.needs) done[need].wait(false);
        task.run();
      },
      Start::apart);
}

// The tasks after the first fill, in this order: the second level's
// fills, the first level's bands, the last level's one band, the second
// level's bands. A band of the second level waits for the fills of its
// rows and of the moat above it; the last level waits for every fill. The
// first level's bands are most of the work, so they go first and take
// every thread; the last level's band, the longest of the rest, then goes
// to the first thread that comes free. Placed before them, it would hold a
// thread that one of them had to wait for.
void trace_levels(std::vector<Level>& levels, LevelFill* second_fill, const EdgeMapView& values, const TraceOptions& options, int threads) {
  std::vector<Task> tasks;
  std::vector<size_t> fill_task;
  std::atomic<size_t> crossing_twice{0};
  const auto band_count = [&](size_t level) { return level < levels.size() ? levels[level].rows.size() : 0; };
  const auto trace = [&](size_t level, size_t band) {
    return [&, level, band] {
      Level& of = levels[level];
      trace_band(*of.bits, values, of.chains[band], options, of.traced(band));
    };
  };
  for (size_t band = 0; second_fill && band < band_count(1); ++band) {
    fill_task.push_back(tasks.size());
    tasks.push_back({[&, band] { crossing_twice += second_fill->fill(band); }, {}});
  }
  for (size_t band = 0; band < band_count(0); ++band) tasks.push_back({trace(0, band), {}});
  if (levels.size() > 2)
    tasks.push_back({[&] {
                       if (crossing_twice.load() > 0) trace(2, 0)();
                     },
        fill_task});
  for (size_t band = 0; band < band_count(1); ++band) {
    std::vector<size_t> needs;
    if (band > 0) needs.push_back(fill_task[band - 1]);
    needs.push_back(fill_task[band]);
    tasks.push_back({trace(1, band), needs});
  }
  run_in_order(threads, tasks);
}

}  // namespace

// The chains of both passes placed into a collector at once, as its take()
// would have appended them one by one: numbered in order, the open pass's
// left out when it keeps closed chains only. The order is found first, then
// every chain's points, values and numbers are copied on the threads.
class detail::PlacedChains {
 public:
  // False, with nothing done, when the chains do not carry what the
  // collector keeps (points, and values exactly when it keeps them).
  static bool place(const std::vector<Level>& levels, ChainCollector& collector, int threads) {
    const Keeper& any = levels[0].chains[0];
    if (!any.points_recorded() || any.values_recorded() != collector.record_values_) return false;
    struct Placed {
      const Keeper* from;
      const Held* held;
      size_t offset;
      int64_t number;
      Pass pass;
    };
    std::vector<Placed> order;
    size_t chain_count = 0;
    for (const Level& level : levels)
      for (const Keeper& band : level.chains) chain_count += band.open.size() + band.closed.size();
    order.reserve(chain_count);
    in_order(levels, [&](const Keeper& from, const Held& held, size_t offset, Pass pass, int64_t number) {
      if (!(collector.closed_only_ && pass == Pass::open)) order.push_back({&from, &held, offset, number, pass});
    });
    Chains& chains = collector.chains_;
    const size_t base = chains.size();
    const size_t count = order.size();
    size_t pixels = static_cast<size_t>(chains.offsets_.back());
    for (const Placed& placed : order) pixels += static_cast<size_t>(placed.held->length);
    // Each column grown on a thread of its own: their first touch is most
    // of the cost.
    run_parallel(
        threads, 8,
        [&](int column) {
          switch (column) {
            case 0: chains.offsets_.resize(base + count + 1); break;
            case 1: chains.numbers_.resize(base + count); break;
            case 2: chains.lengths_.resize(base + count); break;
            case 3: chains.sums_.resize(base + count); break;
            case 4: chains.means_.resize(base + count); break;
            case 5: chains.passes_.resize(base + count); break;
            case 6: chains.points_.resize(pixels); break;
            default:
              if (collector.record_values_) chains.values_.resize(pixels);
          }
        },
        Start::apart);
    for (size_t i = 0; i < count; ++i) chains.offsets_[base + i + 1] = chains.offsets_[base + i] + order[i].held->length;
    constexpr size_t kPart = 4096;
    run_parallel(
        threads, static_cast<int>((count + kPart - 1) / kPart),
        [&](int part) {
          const size_t first = static_cast<size_t>(part) * kPart;
          for (size_t i = first; i < std::min(count, first + kPart); ++i) {
            const Placed& placed = order[i];
            const Held& held = *placed.held;
            const size_t at = base + i;
            chains.numbers_[at] = placed.number;
            chains.passes_[at] = placed.pass;
            chains.lengths_[at] = held.length;
            chains.sums_[at] = held.weight;
            chains.means_[at] = held.weight / held.length;
            const size_t n = static_cast<size_t>(held.length);
            const size_t to = static_cast<size_t>(chains.offsets_[at]);
            std::copy_n(placed.from->points.data() + placed.offset, n, chains.points_.data() + to);
            if (collector.record_values_) std::copy_n(placed.from->values.data() + placed.offset, n, chains.values_.data() + to);
          }
        },
        Start::apart);
    return true;
  }
};

bool trace_in_bands(BitMap& bits, const EdgeMapView& values, ChainSink& sink, const TraceOptions& options, BandLimits limits,
    std::vector<size_t> per_row, const ValuesDone& values_done) {
  // More threads than this only add bands too thin to gain.
  const int threads = std::min(options.threads, 64);
  const int interior = bits.height - 2;
  const int min_rows = std::max(1, limits.min_rows);
  if (threads < 2 || int64_t{bits.width} * bits.height < limits.min_pixels || interior < 2 * min_rows) return false;
  const int tall = std::max(min_rows, limits.band_rows);
  const int band_count = std::max(2, std::min({kBandsPerThread * threads, interior / min_rows, std::max(2, interior / tall)}));
  // A giant component (more than a small share of the pixels) would leave
  // one band with most of the work, so the map is then traced on one
  // thread. A look at the middle row finds most giants before anything
  // else is done; the fill finds the others early and gives up.
  if (crosses_giant(bits, 1 + interior / 2, limits.giant > 0 ? std::min(limits.giant, kProbe) : kProbe)) return false;

  if (per_row.empty()) per_row = pixels_per_row(bits, threads);
  const std::vector<Rows> rows = rows_between(quiet_moats(per_row, band_count), bits.height);
  const size_t set = std::accumulate(per_row.begin(), per_row.end(), size_t{0});
  const size_t giant = limits.giant > 0 ? limits.giant : std::min<size_t>(size_t{1} << 16, set / static_cast<size_t>(16 * threads));
  BitMap crossing = bits.cleared_like();
  LevelFill first_fill(bits, crossing, rows);
  const std::optional<size_t> crossing_pixels = move_crossing(first_fill, giant, threads);
  if (!crossing_pixels) return false;

  const bool points = options.record_points || options.record_values;
  std::vector<Level> levels;
  const auto add_level = [&](BitMap& level_bits, const std::vector<Rows>& level_rows, const std::vector<Rows>* filled) {
    levels.push_back({&level_bits, level_rows, {}, filled});
    for (size_t band = 0; band < level_rows.size(); ++band) levels.back().chains.emplace_back(points, options.record_values);
  };
  add_level(bits, rows, nullptr);
  // The moved components that meet no moat of the second level are traced
  // in the bands those make, the others in one task.
  BitMap crossing_twice;
  const std::vector<Rows> halfway = rows_between(quiet_halfway_moats(rows, first_fill), bits.height);
  std::optional<LevelFill> second_fill;
  if (*crossing_pixels > 0) {
    crossing_twice = bits.cleared_like();
    second_fill.emplace(crossing, crossing_twice, halfway);
    add_level(crossing, halfway, &first_fill.reach());
    add_level(crossing_twice, {Rows{}}, &second_fill->reach());
  }
  trace_levels(levels, second_fill ? &*second_fill : nullptr, values, options, threads);

  // The merge is task 0; the caller's values_done runs beside it, cut into
  // twice as many parts as threads so that the merge's thread, once done,
  // takes the last parts instead of waiting.
  auto* collector = dynamic_cast<ChainCollector*>(&sink);
  const int parts = values_done ? 2 * threads : 0;
  run_parallel(
      threads, 1 + parts,
      [&](int task) {
        if (task > 0) return values_done(task - 1, parts);
        if (!collector || !detail::PlacedChains::place(levels, *collector, threads)) emit(levels, sink);
      },
      Start::apart);
  return true;
}

}  // namespace pixchain
