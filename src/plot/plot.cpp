/*
 * Builds an SVG scatter plot in one string, back to front, since later SVG elements paint over
 * earlier ones. The axes are fitted to the records first; the same Axes value then maps lengths
 * and means to pixels for ticks, data and decision, so that they line up. The data becomes dots
 * or, for many records, binned squares, in one group or split by the kept flags. One function
 * gives the decision its height at a length and another its wording, and the title and rule are
 * escaped before they enter the markup.
 */
#include "plot/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "io/fatal.hpp"

namespace pixchain {

// The length is narrowed to float for the line but stays double under the root, where it must be
// above 0. Slope -0.375 and intercept 12 give 6 at length 16; med_mag 80, dev 20 and fact 2 give
// 80 + 40 / 4 = 90 there. A NaN slope comes through as NaN, which append_decision skips.
double decision_threshold(const Decision& d, double length) {
  switch (d.kind()) {
    case Decision::Kind::linear: return static_cast<double>(d.slope() * static_cast<float>(length) + d.intercept());
    case Decision::Kind::significance: return static_cast<double>(d.dev() * d.fact()) / std::sqrt(length) + static_cast<double>(d.med_mag());
    case Decision::Kind::none: break;
  }
  return 0;
}

namespace {

// In SVG user units. The margins leave a plot of 700 by 410; the top one holds the title and the
// rule (baselines 26 and 46), the left one the mean labels.
constexpr double kWidth = 800, kHeight = 540;
constexpr double kLeft = 80, kRight = 20, kTop = 70, kBottom = 60;
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;
// Okabe and Ito's blue and orange: told apart with any colour vision.
constexpr const char* kKeptColour = "#0072b2";
constexpr const char* kDroppedColour = "#e69f00";
// For the case where no kept flags were given.
constexpr const char* kUnknownColour = "#444444";
// Squares of 4.375 by 4.1 units, and at most 16000 of them per group, whatever the number of
// records.
constexpr int kBinsX = 160, kBinsY = 100;

// Maps data to SVG positions. Both divisions rely on fit_axes: decades is at least 1 and y_high
// lies above y_low.
struct Axes {
  double decades;  // the length axis spans 10^0 .. 10^decades
  double y_low, y_high;

  // Lengths below 1 land on the left edge, which keeps the logarithm from going negative or
  // infinite. With 4 decades, length 100 gives 80 + 700 x 2 / 4 = 430.
  double x(double length) const { return kLeft + kPlotW * std::log10(std::max(length, 1.0)) / decades; }
  // SVG's y grows downwards, so y_high maps to the top edge and y_low to the bottom.
  double y(double mean) const { return kTop + kPlotH * (1.0 - (mean - y_low) / (y_high - y_low)); }
};

// The data's range of means, with a margin of 5 % (at least 1) each side;
// 0 to 255 when there is no data.
Axes fit_axes(const std::vector<PlotRecord>& records) {
  int32_t longest = 1;
  double low = 0, high = 255;
  if (!records.empty()) {
    low = high = records.front().mean;
    for (const PlotRecord& r : records) {
      longest = std::max(longest, r.length);
      low = std::min(low, static_cast<double>(r.mean));
      high = std::max(high, static_cast<double>(r.mean));
    }
    // The minimum of 1 keeps the range from being empty when all means are equal: means of 40
    // alone give 39 to 41, while 0 to 100 gives -5 to 105.
    const double margin = std::max(1.0, 0.05 * (high - low));
    low -= margin;
    high += margin;
  }
  // Rounded up to whole decades so that the axis ends on a labelled power of ten: a longest list
  // of 1500 gives 4, one of length 1 still gives 1.
  return {std::max(1.0, std::ceil(std::log10(static_cast<double>(longest)))), low, high};
}

// 1, 2 or 5 times a power of ten: the first that puts at most 12 ticks on
// the range, whatever the values.
double tick_step(double range) {
  // A quotient of 11 allows 12 ticks, counting both ends. Range 255 fails at 20 (12.75) and takes
  // 50 (5.1). Steps start at 1, so tick labels are whole numbers. The range must be finite, or the
  // search would not end.
  for (double decade = 1;; decade *= 10)
    for (double factor : {1.0, 2.0, 5.0})
      if (range / (factor * decade) <= 11) return factor * decade;
}

// The length of the well-formed UTF-8 sequence at `text[i]` that XML allows
// as a character (no overlong form, surrogate, U+FFFE or U+FFFF, nothing
// beyond U+10FFFF), or 0.
size_t utf8_character(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  // C0 and C1 could only start overlong forms and F5 upwards only codes beyond U+10FFFF, so they
  // get 0, as do continuation bytes.
  const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The mask keeps the lead byte's payload: 5, 4 or 3 bits for lengths 2, 3 and 4. C3 A9 gives 3,
  // then 3 x 64 + 0x29 = 0xE9.
  uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by sequence length: the smallest code that needs that many bytes. E0 80 80 decodes to
  // 0, below 0x800, and is refused as overlong.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

// SVG text content: the name of a file may hold anything. A byte that is
// no part of a character becomes U+FFFD, so that the file stays XML.
std::string escaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const size_t length = utf8_character(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so that a valid character right after a broken sequence survives: E2
      // 82 41 gives two U+FFFD and then A.
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
    } else {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
          // Control characters are dropped, line breaks included; tab is the one kept.
          if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
      }
    }
    i += length;
  }
  return out;
}

// A coordinate with one decimal, without printf: dots are most of the file.
void append_coordinate(std::string& svg, double v) {
  const long tenths = std::lround(std::clamp(v, -1e9, 1e9) * 10);
  const long whole = tenths / 10, fraction = tenths % 10;
  // Division truncates towards zero, so the whole part of -0.4 is 0 and would lose its sign. For
  // -12.3 the whole part, -12, carries it already.
  if (tenths < 0 && whole == 0) svg += '-';
  svg += std::to_string(whole);
  svg += '.';
  svg += static_cast<char>('0' + (fraction < 0 ? -fraction : fraction));
}

void append_axes(std::string& svg, const Axes& axes) {
  svg += format("<g class=\"axes\" stroke=\"black\" fill=\"none\"><rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/></g>\n", kLeft, kTop,
      kPlotW, kPlotH);
  svg += "<g class=\"ticks\" text-anchor=\"middle\">\n";
  for (int d = 0; d <= static_cast<int>(axes.decades); ++d) {
    const double x = axes.x(std::pow(10.0, d));
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>", x, kTop + kPlotH, x, kTop + kPlotH + 5);
    svg += format("<text x=\"%.1f\" y=\"%.1f\">%.0f</text>\n", x, kTop + kPlotH + 19, std::pow(10.0, d));
  }
  const double step = tick_step(axes.y_high - axes.y_low);
  // Starts at the first multiple of the step inside the range. For y_low -5 and step 10 that is
  // ceil(-0.5) x 10, a negative zero, which the label below turns into 0 so that it does not print
  // as "-0".
  for (double m = std::ceil(axes.y_low / step) * step; m <= axes.y_high; m += step) {
    const double y = axes.y(m);
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>", kLeft - 5, y, kLeft, y);
    svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", kLeft - 8, y + 4, m == 0 ? 0.0 : m);
  }
  svg += "</g>\n";
  svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">list length (pixels, logarithmic)</text>\n", kLeft + kPlotW / 2, kHeight - 15);
  svg += format("<text x=\"18\" y=\"%.0f\" text-anchor=\"middle\" transform=\"rotate(-90 18 %.0f)\">mean magnitude</text>\n", kTop + kPlotH / 2,
      kTop + kPlotH / 2);
}

// The selector gets the record's index, not the record, because the kept flags lie in a separate
// array of the same order.
template <class Select>
void append_dots(std::string& svg, const std::vector<PlotRecord>& records, const Axes& axes, const char* cls, const char* colour, Select&& select) {
  svg += format("<g class=\"%s\" fill=\"%s\" fill-opacity=\"0.6\">\n", cls, colour);
  for (size_t i = 0; i < records.size(); ++i) {
    if (!select(i)) continue;
    svg += "<circle cx=\"";
    append_coordinate(svg, axes.x(records[i].length));
    svg += "\" cy=\"";
    append_coordinate(svg, axes.y(records[i].mean));
    svg += "\" r=\"2\"/>\n";
  }
  svg += "</g>\n";
}

// One square per occupied bin, its opacity growing with the log of its count.
template <class Select>
void append_density(std::string& svg, const std::vector<PlotRecord>& records, const Axes& axes, const char* cls, const char* colour,
    Select&& select) {
  std::vector<uint32_t> counts(static_cast<size_t>(kBinsX) * kBinsY, 0);
  const auto bin = [](double at, double origin, double size, int bins) {
    // The clamp puts a point on the far edge into the last bin: x = 780 gives 160, which becomes
    // 159.
    return std::clamp(static_cast<int>((at - origin) / size * bins), 0, bins - 1);
  };
  for (size_t i = 0; i < records.size(); ++i) {
    if (!select(i)) continue;
    const int bx = bin(axes.x(records[i].length), kLeft, kPlotW, kBinsX);
    const int by = bin(axes.y(records[i].mean), kTop, kPlotH, kBinsY);
    ++counts[static_cast<size_t>(by) * kBinsX + static_cast<size_t>(bx)];
  }
  // The maximum is per call, so kept and dropped are shaded on separate scales and equal opacity
  // need not mean equal counts. It is 0 when nothing was selected, but then each bin is skipped
  // before the division below.
  const uint32_t most = *std::max_element(counts.begin(), counts.end());
  const double cell_w = kPlotW / kBinsX, cell_h = kPlotH / kBinsY;
  svg += format("<g class=\"%s\" fill=\"%s\">\n", cls, colour);
  for (int by = 0; by < kBinsY; ++by)
    for (int bx = 0; bx < kBinsX; ++bx) {
      const uint32_t count = counts[static_cast<size_t>(by) * kBinsX + static_cast<size_t>(bx)];
      if (count == 0) continue;
      // A lone record stays visible at 0.2 or more, and the fullest bin gets 1. With a maximum of
      // 99, a count of 1 gives 0.2 + 0.8 x 0.693 / 4.605, about 0.32.
      const double shade = 0.2 + 0.8 * std::log1p(count) / std::log1p(most);
      svg += format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.2f\" height=\"%.2f\" fill-opacity=\"%.2f\"/>\n", kLeft + bx * cell_w, kTop + by * cell_h,
          cell_w, cell_h, shade);
    }
  svg += "</g>\n";
}

// The decision, sampled along the length axis and clipped to the plot, and
// named where it leaves the plot or ends.
void append_decision(std::string& svg, const Decision& decision, const Axes& axes) {
  svg += format("<clipPath id=\"area\"><rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/></clipPath>\n", kLeft, kTop, kPlotW, kPlotH);
  svg += "<polyline class=\"decision\" clip-path=\"url(#area)\" fill=\"none\" stroke=\"black\" stroke-width=\"1.5\" points=\"";
  constexpr int kSamples = 200;
  double label_x = -1, label_y = 0;
  for (int s = 0; s <= kSamples; ++s) {
    // Even steps in the exponent give even steps along the axis: with 4 decades, sample 50 is
    // length 10.
    const double length = std::pow(10.0, axes.decades * s / kSamples);
    const double threshold = decision_threshold(decision, length);
    if (std::isnan(threshold)) continue;  // a NaN slope keeps nothing and draws no line
    // The clamp keeps infinite thresholds out of the coordinates. Points outside the plot stay in
    // the line, so that its segments cross the edge at the right slope before clipping.
    const double x = axes.x(length), y = axes.y(std::clamp(threshold, -1e12, 1e12));
    svg += format("%.1f,%.1f ", x, y);
    // Remembers the last sample with room for the label, whose baseline sits 6 above the curve. If
    // none qualifies, label_x stays -1 and no label is written.
    if (y >= kTop + 14 && y <= kTop + kPlotH - 4) label_x = x, label_y = y;
  }
  svg += "\"/>\n";
  if (label_x >= 0)
    svg += format("<text class=\"decision-label\" x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
        std::clamp(label_x, kLeft + 90, kLeft + kPlotW - 6), label_y - 6,
        decision.kind() == Decision::Kind::linear ? "decision line" : "decision curve");
}

}  // namespace

// The slope's sign is printed as the operator and its size separately, giving "- 0.375000" rather
// than "+ -0.375000".
std::string decision_rule(const Decision& d) {
  switch (d.kind()) {
    case Decision::Kind::linear:
      if (std::isnan(d.slope())) return "kept: none (the decision line has no slope)";
      return format("kept when mean magnitude > %f %c %f x length", static_cast<double>(d.intercept()), d.slope() < 0 ? '-' : '+',
          std::fabs(static_cast<double>(d.slope())));
    case Decision::Kind::significance:
      return format("kept when mean magnitude > %f + %f x %f / sqrt(length)", static_cast<double>(d.med_mag()), static_cast<double>(d.dev()),
          static_cast<double>(d.fact()));
    case Decision::Kind::none: break;
  }
  return {};
}

// A non-empty kept must have as many flags as there are records, since the selectors below index
// it by record number.
std::string plot_svg(const std::vector<PlotRecord>& records, std::span<const uint8_t> kept, const Decision& decision, const PlotLabels& labels) {
  const Axes axes = fit_axes(records);
  const bool density = records.size() > kDensityAbove;

  std::string svg;
  // A dot takes about 38 characters; the 8192 covers the rest. This is only a hint, and the string
  // still grows when it needs to.
  svg.reserve((density ? 0 : records.size() * 40) + 8192);
  svg += format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"sans-serif\" font-size=\"12\">\n",
      kWidth, kHeight, kWidth, kHeight);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  size_t kept_count = 0;
  // Reading each flag as bool makes a non-zero value count once, in step with the selectors'
  // tests.
  for (bool k : kept) kept_count += k;
  std::string title = kept.empty() ? format("%zu lists", records.size())
                                   : format("%zu lists: %zu kept, %zu dropped", records.size(), kept_count, records.size() - kept_count);
  if (!labels.name.empty()) title = labels.name + ": " + title;
  svg += format("<text class=\"title\" x=\"%.0f\" y=\"26\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n", kWidth / 2, escaped(title).c_str());
  if (decision.kind() != Decision::Kind::none)
    svg += format("<text class=\"rule\" x=\"%.0f\" y=\"46\" text-anchor=\"middle\">%s</text>\n", kWidth / 2,
        escaped(decision_rule(decision)).c_str());
  append_axes(svg, axes);

  const auto all = [](size_t) { return true; };
  const auto dropped = [&](size_t i) { return kept[i] == 0; };
  const auto kept_ones = [&](size_t i) { return kept[i] != 0; };
  if (density) {
    if (kept.empty()) {
      append_density(svg, records, axes, "dots density", kUnknownColour, all);
    } else {
      append_density(svg, records, axes, "dropped density", kDroppedColour, dropped);
      append_density(svg, records, axes, "kept density", kKeptColour, kept_ones);
    }
  } else if (kept.empty()) {
    append_dots(svg, records, axes, "dots", kUnknownColour, all);
  } else {
    // Dropped goes first so that kept dots lie on top where the two overlap.
    append_dots(svg, records, axes, "dropped", kDroppedColour, dropped);
    append_dots(svg, records, axes, "kept", kKeptColour, kept_ones);
  }

  if (!kept.empty()) {
    svg += format("<g class=\"legend\"><circle cx=\"%.0f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"/>", kLeft + 15, kTop + 15, kKeptColour);
    svg += format("<text x=\"%.0f\" y=\"%.0f\">kept</text>", kLeft + 25, kTop + 19);
    svg += format("<circle cx=\"%.0f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"/>", kLeft + 75, kTop + 15, kDroppedColour);
    svg += format("<text x=\"%.0f\" y=\"%.0f\">dropped</text></g>\n", kLeft + 85, kTop + 19);
  }
  if (density)
    svg += format("<text class=\"density-note\" x=\"%.0f\" y=\"%.0f\">one square per bin: darker holds more lists</text>\n", kLeft + 160, kTop + 19);
  // Drawn after the data so that dense dots or squares cannot hide the line.
  if (decision.kind() != Decision::Kind::none) append_decision(svg, decision, axes);
  svg += "</svg>\n";
  return svg;
}

}  // namespace pixchain
