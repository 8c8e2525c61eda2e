#include "robust/statistics.hpp"

#include <algorithm>
#include <cmath>

#include "io/fatal.hpp"
#include "io/scan.hpp"

namespace pixchain {

namespace {

// The float carrier back to an int, truncating; 2^31 itself (the float of
// the largest ints) saturates instead of overflowing.
int32_t stored(float t) {
  if (t >= 2147483648.0f) return 2147483647;
  return static_cast<int32_t>(t);
}

// |a - b| in 32-bit two's complement arithmetic, wrapping as the hardware does.
int32_t absolute_difference(int32_t a, int32_t b) {
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
  if (d == INT32_MIN) return d;
  return d < 0 ? -d : d;
}

// 1-based copy: position 0 holds 0, as the median of no values reads it.
std::vector<int32_t> one_based(std::span<const int32_t> values) {
  std::vector<int32_t> array(values.size() + 1, 0);
  std::copy(values.begin(), values.end(), array.begin() + 1);
  return array;
}

// The value at 1-based `position` of ra[1..n] once the heapsort has sorted
// it, found faster: while every value passes through the float carrier
// unchanged (|v| <= 2^24) the heapsort is an exact sort, and the k-th
// smallest of a sequence of ints is one and the same whichever way it is
// found, so a selection gives it (position 0 is the 0 at ra[0]). ra's
// order is left unspecified, its values the same.
int32_t sorted_value_at(int64_t n, std::vector<int32_t>& ra, size_t position) {
  if (position == 0) return ra[0];
  const auto first = ra.begin() + 1, last = ra.begin() + 1 + std::max<int64_t>(n, 0);
  constexpr int32_t exact = 1 << 24;
  if (std::all_of(first, last, [](int32_t v) { return v >= -exact && v <= exact; })) {
    std::nth_element(first, ra.begin() + static_cast<ptrdiff_t>(position), last);
  } else {
    pixchain::sort(n, ra);
  }
  return ra[position];
}

}  // namespace

void sort(int64_t n, std::vector<int32_t>& ra) {
  if (n < 2) return;
  int64_t l = n / 2 + 1, r = n;
  for (;;) {
    float t;
    if (l > 1) {
      t = static_cast<float>(ra[static_cast<size_t>(--l)]);
    } else {
      t = static_cast<float>(ra[static_cast<size_t>(r)]);
      ra[static_cast<size_t>(r)] = ra[1];
      if (--r == 1) {
        ra[1] = stored(t);
        return;
      }
    }
    int64_t i = l, j = 2 * l;
    while (j <= r) {
      if (j < r && ra[static_cast<size_t>(j)] < ra[static_cast<size_t>(j + 1)]) ++j;
      if (t < static_cast<float>(ra[static_cast<size_t>(j)])) {
        ra[static_cast<size_t>(i)] = ra[static_cast<size_t>(j)];
        i = j;
        j += j;
      } else {
        break;
      }
    }
    ra[static_cast<size_t>(i)] = stored(t);
  }
}

DecisionLine decision_line(std::span<const int32_t> lengths, std::span<const int32_t> magnitudes, float median_factor) {
  const int64_t total_no = static_cast<int64_t>(lengths.size());
  const size_t median_position = static_cast<size_t>(total_no / 2);
  std::vector<int32_t> datax = one_based(lengths), datay = one_based(magnitudes);
  const int32_t median_x = sorted_value_at(total_no, datax, median_position);
  const int32_t median_y = sorted_value_at(total_no, datay, median_position);
  std::vector<int32_t> store_x_diffs(datax.size(), 0), store_y_diffs(datay.size(), 0);
  for (size_t k = 1; k < datax.size(); ++k) {
    store_x_diffs[k] = absolute_difference(median_x, datax[k]);
    store_y_diffs[k] = absolute_difference(median_y, datay[k]);
  }
  const int32_t deviation_x = sorted_value_at(total_no, store_x_diffs, median_position);
  const int32_t deviation_y = sorted_value_at(total_no, store_y_diffs, median_position);

  const float margin_y = median_factor * static_cast<float>(deviation_y);
  const float margin_x = median_factor * static_cast<float>(deviation_x);
  const float half_margin_y = margin_y / 2.0f;
  DecisionLine line;
  line.xx1 = 0.0f;
  line.yy1 = static_cast<float>(median_y) + margin_y;
  line.xx2 = static_cast<float>(median_x) + margin_x;
  line.yy2 = static_cast<float>(median_y) + half_margin_y;
  return line;
}

std::string format_decision_line(const DecisionLine& line) {
  return format("%f %f %f %f\n", static_cast<double>(line.xx1), static_cast<double>(line.yy1), static_cast<double>(line.xx2),
      static_cast<double>(line.yy2));
}

DecisionLine read_back(const DecisionLine& line) {
  auto again = [](float v) { return atof32(format("%f", static_cast<double>(v)).c_str()); };
  return {again(line.xx1), again(line.yy1), again(line.xx2), again(line.yy2)};
}

}  // namespace pixchain
