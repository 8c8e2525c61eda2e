#include "pixchain/curves.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "formats/base64.hpp"

namespace pixchain {

namespace {

// The squared distance of `p` from the segment a-b (from a when they meet).
double distance2(const Point& p, const Point& a, const Point& b) {
  const double dx = double(b.x) - a.x, dy = double(b.row) - a.row;
  double px = double(p.x) - a.x, py = double(p.row) - a.row;
  const double length2 = dx * dx + dy * dy;
  if (length2 > 0) {
    const double t = std::clamp((px * dx + py * dy) / length2, 0.0, 1.0);
    px -= t * dx;
    py -= t * dy;
  }
  return px * px + py * py;
}

// A chain's line: its points, and a closed chain's first again at the end.
void line_of(const Chains& chains, size_t i, std::vector<Point>& line) {
  const std::span<const Point> points = chains.points_of(i);
  line.assign(points.begin(), points.end());
  if (!line.empty() && (chains.passes()[i] == Pass::closed || line.size() == 1)) line.push_back(line.front());
}

// The line as drawn: simplified in place when asked.
void drawn_line(const Chains& chains, size_t i, double tolerance, std::vector<Point>& line) {
  line_of(chains, i, line);
  if (!(tolerance > 0) || line.size() < 3) return;
  const std::vector<size_t> keep = simplify_line(line, tolerance);
  for (size_t k = 0; k < keep.size(); ++k) line[k] = line[keep[k]];
  line.resize(keep.size());
}

void append_int(std::string& text, long long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text.append(digits, end);
}

}  // namespace

std::vector<size_t> simplify_line(std::span<const Point> line, double tolerance) {
  std::vector<size_t> kept;
  if (line.size() <= 2) {
    for (size_t k = 0; k < line.size(); ++k) kept.push_back(k);
    return kept;
  }
  const double limit = tolerance > 0 ? tolerance * tolerance : 0;
  std::vector<bool> keep(line.size(), false);
  // A split that peels a few points off a span at a time (a spiral, say)
  // makes Douglas-Peucker quadratic in the span: in runs of kRun points,
  // whose ends are kept, no point costs more than kRun distances.
  constexpr size_t kRun = 256;
  std::vector<std::pair<size_t, size_t>> spans;  // still to split, on a stack of our own
  for (size_t first = 0; first + 1 < line.size(); first += kRun) {
    spans.push_back({first, std::min(first + kRun, line.size() - 1)});
    keep[spans.back().first] = keep[spans.back().second] = true;
  }
  while (!spans.empty()) {
    const auto [first, last] = spans.back();
    spans.pop_back();
    double farthest = -1;
    size_t at = first;
    for (size_t k = first + 1; k < last; ++k) {
      const double d = distance2(line[k], line[first], line[last]);
      if (d > farthest) {
        farthest = d;
        at = k;
      }
    }
    if (at == first || farthest <= limit) continue;
    keep[at] = true;
    spans.push_back({at, last});
    spans.push_back({first, at});
  }
  for (size_t k = 0; k < line.size(); ++k)
    if (keep[k]) kept.push_back(k);
  return kept;
}

void write_geojson(const Chains& chains, std::span<const uint8_t> kept, double tolerance, ByteSink& out) {
  out.write("{\"type\":\"FeatureCollection\",\"features\":[");
  std::vector<Point> line;
  std::string text;
  for (size_t i = 0; i < chains.size(); ++i) {
    drawn_line(chains, i, tolerance, line);
    text = i == 0 ? "\n" : ",\n";
    text += "{\"type\":\"Feature\",\"properties\":{\"number\":";
    append_int(text, chains.numbers()[i]);
    text += ",\"length\":";
    append_int(text, chains.lengths()[i]);
    text += ",\"mean\":";
    append_int(text, chains.means()[i]);
    text += chains.passes()[i] == Pass::closed ? ",\"closed\":true" : ",\"closed\":false";
    text += i < kept.size() && kept[i] != 0 ? ",\"kept\":true" : ",\"kept\":false";
    text += "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[";
    for (size_t k = 0; k < line.size(); ++k) {
      text += k == 0 ? "[" : ",[";
      append_int(text, line[k].x);
      text += ',';
      append_int(text, line[k].row);
      text += ']';
    }
    text += "]}}";
    out.write(text);
  }
  out.write("\n]}\n");
}

void write_curves_svg(const Chains& chains, std::span<const uint8_t> kept, int width, int height, double tolerance, ByteSink& out,
    std::string_view background_png) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"";
  append_int(text, width);
  text += "\" height=\"";
  append_int(text, height);
  text += "\" viewBox=\"-0.5 -0.5 ";
  append_int(text, width);
  text += ' ';
  append_int(text, height);
  text += "\">\n";
  if (!background_png.empty()) {
    // Its pixels as squares, not smoothed: the curves run through their centres.
    text += "<image x=\"-0.5\" y=\"-0.5\" width=\"";
    append_int(text, width);
    text += "\" height=\"";
    append_int(text, height);
    text += "\" preserveAspectRatio=\"none\" style=\"image-rendering:pixelated\" xlink:href=\"data:image/png;base64,";
    out.write(text);
    write_base64(background_png, out);
    text = "\"/>\n";
  }
  // Round caps and joins: a chain of one pixel is drawn as a dot. Over the
  // overlay, whose kept pixels are blue, thinner and reddish purple (the
  // third colour of the same colour-blind-safe set), so both show.
  text += background_png.empty() ? "<g fill=\"none\" stroke=\"#0072b2\" stroke-width=\"1\""
                                 : "<g fill=\"none\" stroke=\"#cc79a7\" stroke-width=\"0.5\"";
  text += " stroke-linecap=\"round\" stroke-linejoin=\"round\">\n";
  out.write(text);
  std::vector<Point> line;
  for (size_t i = 0; i < chains.size(); ++i) {
    if (i >= kept.size() || kept[i] == 0) continue;
    drawn_line(chains, i, tolerance, line);
    const bool closed = chains.passes()[i] == Pass::closed && line.size() > 2;
    text = "<path data-number=\"";
    append_int(text, chains.numbers()[i]);
    text += "\" data-length=\"";
    append_int(text, chains.lengths()[i]);
    text += "\" data-mean=\"";
    append_int(text, chains.means()[i]);
    text += "\" d=\"";
    // A closed line's last point is its first: "Z" draws that segment.
    const size_t points = closed ? line.size() - 1 : line.size();
    for (size_t k = 0; k < points; ++k) {
      text += k == 0 ? 'M' : 'L';
      append_int(text, line[k].x);
      text += ' ';
      append_int(text, line[k].row);
    }
    if (closed) text += 'Z';
    text += "\"/>\n";
    out.write(text);
  }
  out.write("</g>\n</svg>\n");
}

}  // namespace pixchain
