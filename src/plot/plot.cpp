#include "plot/plot.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "image/fatal.hpp"

namespace pixchain {

double PlotDecision::threshold(double length) const {
  switch (kind) {
    case Kind::linear: return static_cast<double>(slope * static_cast<float>(length) + intercept);
    case Kind::significance:
      return static_cast<double>(dev * fact) / std::sqrt(length) + static_cast<double>(med_mag);
    case Kind::none: break;
  }
  return 0;
}

namespace {

constexpr double kWidth = 800, kHeight = 520;
constexpr double kLeft = 70, kRight = 20, kTop = 50, kBottom = 60;
constexpr double kPlotW = kWidth - kLeft - kRight, kPlotH = kHeight - kTop - kBottom;
constexpr const char* kKeptColour = "#1f77b4";
constexpr const char* kDroppedColour = "#d62728";
constexpr const char* kUnknownColour = "#444444";

struct Axes {
  double decades;  // the length axis spans 10^0 .. 10^decades
  double y_max;

  double x(double length) const { return kLeft + kPlotW * std::log10(std::max(length, 1.0)) / decades; }
  double y(double mean) const { return kTop + kPlotH * (1.0 - mean / y_max); }
};

void append(std::string& svg, const char* fmt, double a, double b) {
  char text[64];
  std::snprintf(text, sizeof text, fmt, a, b);
  svg += text;
}

// A coordinate with one decimal, without printf: dots are most of the file.
void append_coordinate(std::string& svg, double v) {
  const long tenths = std::lround(std::clamp(v, -1e9, 1e9) * 10);
  const long whole = tenths / 10, fraction = tenths % 10;
  if (tenths < 0 && whole == 0) svg += '-';
  svg += std::to_string(whole);
  svg += '.';
  svg += static_cast<char>('0' + (fraction < 0 ? -fraction : fraction));
}

// Every 50 up to 550, then the first of 100, 200, 500, 1000, ... that keeps
// the mean axis to at most 12 ticks, whatever the values.
int64_t mean_tick_step(int32_t highest) {
  for (int64_t decade = 10;; decade *= 10)
    for (int64_t factor : {5, 10, 20})
      if (highest / (factor * decade) <= 11) return factor * decade;
}

}  // namespace

std::string plot_svg(const std::vector<PlotRecord>& records, const std::vector<bool>& kept, const PlotDecision& decision) {
  int32_t longest = 1, highest = 255;
  for (const PlotRecord& r : records) {
    longest = std::max(longest, r.length);
    highest = std::max(highest, r.mean);
  }
  const Axes axes{std::max(1.0, std::ceil(std::log10(static_cast<double>(longest)))), static_cast<double>(highest)};

  std::string svg;
  svg.reserve(records.size() * 40 + 4096);
  svg += format("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "font-family=\"sans-serif\" font-size=\"12\">\n",
                kWidth, kHeight, kWidth, kHeight);
  svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  size_t kept_count = 0;
  for (bool k : kept) kept_count += k;
  const std::string title = kept.empty() ? format("%zu lists", records.size())
                                         : format("%zu lists: %zu kept, %zu dropped", records.size(), kept_count,
                                                  records.size() - kept_count);
  svg += format("<text class=\"title\" x=\"%.0f\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">%s</text>\n",
                kWidth / 2, title.c_str());

  // Axes, ticks and labels.
  svg += format("<g class=\"axes\" stroke=\"black\" fill=\"none\"><rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/></g>\n",
                kLeft, kTop, kPlotW, kPlotH);
  svg += "<g class=\"ticks\" text-anchor=\"middle\">\n";
  for (int d = 0; d <= static_cast<int>(axes.decades); ++d) {
    const double x = axes.x(std::pow(10.0, d));
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>", x, kTop + kPlotH, x, kTop + kPlotH + 5);
    svg += format("<text x=\"%.1f\" y=\"%.1f\">%.0f</text>\n", x, kTop + kPlotH + 19, std::pow(10.0, d));
  }
  const int64_t step = mean_tick_step(highest);
  for (int64_t m = 0; m <= highest; m += step) {
    const double y = axes.y(static_cast<double>(m));
    svg += format("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"black\"/>", kLeft - 5, y, kLeft, y);
    svg += format("<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%lld</text>\n", kLeft - 8, y + 4, static_cast<long long>(m));
  }
  svg += "</g>\n";
  svg += format("<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">list length (pixels, logarithmic)</text>\n",
                kLeft + kPlotW / 2, kHeight - 15);
  svg += format("<text x=\"18\" y=\"%.0f\" text-anchor=\"middle\" transform=\"rotate(-90 18 %.0f)\">mean magnitude</text>\n",
                kTop + kPlotH / 2, kTop + kPlotH / 2);

  // Dots, one short element each, grouped by colour.
  auto dots = [&](const char* cls, const char* colour, auto&& select) {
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
  };
  if (kept.empty()) {
    dots("dots", kUnknownColour, [](size_t) { return true; });
  } else {
    dots("dropped", kDroppedColour, [&](size_t i) { return !kept[i]; });
    dots("kept", kKeptColour, [&](size_t i) { return static_cast<bool>(kept[i]); });
  }

  if (!kept.empty()) {
    svg += format("<g class=\"legend\"><circle cx=\"%.0f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"/>", kLeft + 15, kTop + 15, kKeptColour);
    svg += format("<text x=\"%.0f\" y=\"%.0f\">kept</text>", kLeft + 25, kTop + 19);
    svg += format("<circle cx=\"%.0f\" cy=\"%.0f\" r=\"4\" fill=\"%s\"/>", kLeft + 75, kTop + 15, kDroppedColour);
    svg += format("<text x=\"%.0f\" y=\"%.0f\">dropped</text></g>\n", kLeft + 85, kTop + 19);
  }

  // The decision, sampled along the length axis and clipped to the plot.
  if (decision.kind != PlotDecision::Kind::none) {
    svg += format("<clipPath id=\"area\"><rect x=\"%.0f\" y=\"%.0f\" width=\"%.0f\" height=\"%.0f\"/></clipPath>\n", kLeft,
                  kTop, kPlotW, kPlotH);
    svg += "<polyline class=\"decision\" clip-path=\"url(#area)\" fill=\"none\" stroke=\"black\" stroke-width=\"1.5\" points=\"";
    constexpr int kSamples = 200;
    for (int s = 0; s <= kSamples; ++s) {
      const double length = std::pow(10.0, axes.decades * s / kSamples);
      const double threshold = decision.threshold(length);
      if (std::isnan(threshold)) continue;  // a NaN slope keeps nothing and draws no line
      append(svg, "%.1f,%.1f ", axes.x(length), axes.y(std::clamp(threshold, -1e6, 1e6)));
    }
    svg += "\"/>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace pixchain
