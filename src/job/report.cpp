/*
 * Turns the results of a batch into one HTML page, and shrinks an overlay image to the small PNG
 * such a page embeds. write_batch_report makes the folder and the file, and has batch_report_html
 * build the text: the fixed head, a table row for each entry with a result, a list of the entries
 * without one, then the sorting script. The rows take their thumbnail, counts and suffixes from
 * the ThreshReport, so an overlay has to be reduced before the page is built. Text from outside
 * passes through escaped, and paths through link_to first.
 */
#include "job/report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "formats/base64.hpp"
#include "io/fatal.hpp"
#include "plot/plot.hpp"

namespace pixchain {

// Works block by block: a square of scale by scale overlay pixels becomes one output pixel. The
// result is empty for an overlay without pixels, and longest must be above zero because it
// divides.
std::string overlay_thumbnail(const IndexedRows& overlay, int greys, int longest) {
  const int longer = std::max(overlay.width, overlay.height);
  if (longer <= 0) return {};
  // Rounded up, so that the longer side never exceeds longest: for 1000 by 700 and 160, scale is
  // 1159 / 160 = 7 and the result 143 by 100. An overlay that already fits keeps its size with
  // scale 1.
  const int scale = std::max(1, (longer + longest - 1) / longest);
  const int width = (overlay.width + scale - 1) / scale, height = (overlay.height + scale - 1) / scale;
  const int per_byte = 8 / overlay.depth;
  const unsigned mask = (1u << overlay.depth) - 1;
  // Indices below this are the background (white, or the photograph's greys).
  const int first_label = greys > 0 ? greys : 1;
  // One byte per output pixel whatever the overlay's depth, as the small image is written with
  // depth 8.
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
  // One row of blocks at a time: each block's count of each label (other,
  // dropped, kept), and the sum of its greys.
  struct Block {
    uint64_t labels[3] = {};
    uint64_t grey_sum = 0, grey_count = 0;
  };
  std::vector<Block> blocks(static_cast<size_t>(width));
  // Room for one row of blocks; the last one may fill less of it when the height is no multiple of
  // scale.
  std::vector<uint8_t> rows(static_cast<size_t>(scale) * overlay.row_bytes);
  for (int block_row = 0; block_row < height; ++block_row) {
    std::fill(blocks.begin(), blocks.end(), Block{});
    const int first = block_row * scale, end = std::min(overlay.height, first + scale);
    overlay.copy_rows(first, end, rows.data(), overlay.row_bytes);
    for (int y = first; y < end; ++y) {
      const uint8_t* row = rows.data() + static_cast<size_t>(y - first) * overlay.row_bytes;
      for (size_t b = 0; b < overlay.row_bytes; ++b) {
        if (row[b] == 0 && greys == 0) continue;  // background on white: most of an edge map
        for (int i = 0; i < per_byte; ++i) {
          const int x = static_cast<int>(b) * per_byte + i;
          // The last byte of a row may hold padding after the image's right edge, which must not
          // be counted.
          if (x >= overlay.width) break;
          // The leftmost pixel sits in the highest bits: with depth 2 the shifts are 6, 4, 2 and
          // 0. The labels follow first_label directly, and an index may be at most first_label +
          // 2, since labels has three slots.
          const int index = static_cast<int>(row[b] >> (8 - overlay.depth * (i + 1)) & mask);
          Block& block = blocks[static_cast<size_t>(x / scale)];
          if (index >= first_label) {
            ++block.labels[index - first_label];
          } else {
            block.grey_sum += static_cast<uint64_t>(index);
            ++block.grey_count;
          }
        }
      }
    }
    // A kept list shows wherever it passes; the other labels where they
    // cover a quarter of the block, so that small clutter stays small.
    const uint64_t area = static_cast<uint64_t>(scale) * static_cast<uint64_t>(scale);
    for (int x = 0; x < width; ++x) {
      const Block& block = blocks[static_cast<size_t>(x)];
      int index = 0;
      // The order sets the precedence: kept before dropped before other. The mean of the greys is
      // rounded to the nearest, 10 over 4 pixels giving (10 + 2) / 4 = 3, and stays below
      // first_label because each grey summed does.
      if (block.labels[2] > 0) index = first_label + 2;
      else if (4 * block.labels[1] >= area) index = first_label + 1;
      else if (4 * block.labels[0] >= area) index = first_label;
      else if (block.grey_count > 0) index = static_cast<int>((block.grey_sum + block.grey_count / 2) / block.grey_count);
      else if (block.labels[1] + block.labels[0] > 0) index = first_label + (block.labels[1] > 0 ? 1 : 0);
      pixels[static_cast<size_t>(block_row) * static_cast<size_t>(width) + static_cast<size_t>(x)] = static_cast<uint8_t>(index);
    }
  }
  // The overlay's palette is reused, which is why the pixels above had to be indices of the
  // overlay and not colours.
  IndexedRows small{width, height, 8, static_cast<size_t>(width), pixels.data(), overlay.palette, {}};
  OverlayPng png(small);
  for (int i = 0; i < png.strip_count(); ++i) png.deflate(i);
  MemorySink out;
  png.write(out);
  return out.bytes();
}

namespace {

// Covers both kinds of quote, so the result fits element text and attribute values alike. One pass
// over the input keeps the ampersands it adds from being escaped again: a<b&c becomes
// a&lt;b&amp;c.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// A file's link from the page: relative to the page's folder, each byte
// outside the safe ones percent-encoded (a name may hold '#', '?' or '%').
std::string link_to(const std::string& file, const std::filesystem::path& page_folder) {
  // The comparison is made on the path's text alone, without looking at the disk, so both sides
  // must be absolute and normalized; batch_report_html prepares page_folder the same way.
  const std::filesystem::path target = std::filesystem::absolute(file).lexically_normal();
  std::filesystem::path relative = target.lexically_relative(page_folder);
  // There is no relative path between different roots, such as two Windows drives; the absolute
  // one is used then.
  if (relative.empty()) relative = target;
  std::string link;
  for (const char c : relative.generic_string()) {
    // The slash stays as it is to separate folders, so "a/map 1.svg" becomes "a/map%201.svg". The
    // cast to unsigned char keeps a byte above 127 at two hex digits where char is signed.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::string_view("-._~/").find(c) != std::string_view::npos)
      link += c;
    else link += format("%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
  }
  return link;
}

std::string base64(std::string_view bytes) {
  MemorySink text;
  write_base64(bytes, text);
  return text.bytes();
}

// Leaves the body element open for batch_report_html to close. Its class names are the ones that
// row_of, number_cell and the failure list write, so they must change together.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>pixthresh report</title>
<style>
body { font: 15px/1.45 system-ui, sans-serif; color: #1d2327; margin: 1.5em 2em; }
h1 { font-size: 1.5em; margin: 0 0 .2em; }
h2 { font-size: 1.15em; margin: 1.6em 0 .4em; }
.summary { color: #50575e; margin: 0 0 1.2em; }
table { border-collapse: collapse; }
th, td { padding: .45em .8em; border-bottom: 1px solid #dcdcde; text-align: left; vertical-align: middle; }
th { background: #f0f0f1; position: sticky; top: 0; white-space: nowrap; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
tbody tr:nth-child(even) { background: #f9f9fa; }
th button { font: inherit; font-weight: 600; color: inherit; background: none; border: 0; padding: 0; cursor: pointer; }
th button:focus-visible { outline: 2px solid #0072b2; outline-offset: 2px; }
th button::after { content: " \2195"; color: #8c8f94; }
th[aria-sort=ascending] button::after { content: " \25B2"; color: #0072b2; }
th[aria-sort=descending] button::after { content: " \25BC"; color: #0072b2; }
img { display: block; max-width: 160px; max-height: 160px; border: 1px solid #c3c4c7; }
td.files { max-width: 15em; }
.files a { margin-right: .6em; white-space: nowrap; display: inline-block; }
code { font: 13px ui-monospace, monospace; }
td.decision code { white-space: nowrap; }
tbody td:first-child { min-width: 10em; max-width: 16em; overflow-wrap: anywhere; }
.kept { color: #0072b2; font-weight: 600; }
.failures li { margin: .3em 0; }
.failures .message { color: #b32d2e; }
</style>
</head>
<body>
)";

// Sorting by a header's button (a button, so the keyboard reaches it):
// by each cell's data-sort, as numbers in a numeric column; again the other way.
constexpr std::string_view kScript = R"(<script>
(function () {
  var table = document.getElementById('maps');
  if (!table) return;
  var headers = table.tHead.rows[0].cells;
  function sortBy(header) {
    var column = header.cellIndex, numeric = header.getAttribute('data-type') === 'number';
    var ascending = header.getAttribute('aria-sort') !== 'ascending';
    var body = table.tBodies[0];
    var rows = Array.prototype.slice.call(body.rows);
    rows.sort(function (a, b) {
      var x = a.cells[column].getAttribute('data-sort'), y = b.cells[column].getAttribute('data-sort');
      var order = numeric ? Number(x) - Number(y) : x.localeCompare(y);
      return ascending ? order : -order;
    });
    rows.forEach(function (row) { body.appendChild(row); });
    for (var i = 0; i < headers.length; ++i)
      if (headers[i].hasAttribute('aria-sort')) headers[i].setAttribute('aria-sort', 'none');
    header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
  }
  for (var i = 0; i < headers.length; ++i) {
    var button = headers[i].querySelector('button');
    if (button) button.addEventListener('click', sortBy.bind(null, headers[i]));
  }
})();
</script>
)";

// Without a decision line, the numbers are shown in the form of the options that would give the
// same decision. The line's newline is dropped, as the text also goes into attributes.
std::string decision_text(const ThreshReport& r) {
  if (!r.decision_line.empty()) {
    std::string line = r.decision_line;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }
  return format("-D %f %f -F %f", static_cast<double>(r.decision.med_mag()), static_cast<double>(r.decision.dev()),
      static_cast<double>(r.decision.fact()));
}

// The plain value goes into data-sort, where the script reads it, so shown may hold markup. It is
// inserted unescaped, and the caller must pass finished HTML.
std::string number_cell(int64_t value, const std::string& shown) {
  return format("<td class=\"number\" data-sort=\"%lld\">", static_cast<long long>(value)) + shown + "</td>";
}

// The entry must hold a result. The cells must follow the order of the headers in
// batch_report_html, because the script finds a cell by its header's position, and each sortable
// column needs a data-sort.
std::string row_of(const ReportEntry& entry, const std::filesystem::path& folder) {
  const ThreshReport& r = *entry.result;
  const auto ll = [](int64_t v) { return static_cast<long long>(v); };
  const std::string name = escaped(entry.map);
  const std::string overlay = r.stem + ".overlay.png";
  std::string row = "<tr>\n<td data-sort=\"" + name + "\"><code>" + name + "</code></td>\n";
  // The thumbnail leads to the overlay where one was written.
  const bool linked = std::find(r.suffixes.begin(), r.suffixes.end(), ".overlay.png") != r.suffixes.end();
  row += linked ? "<td><a href=\"" + escaped(link_to(overlay, folder)) + "\">" : std::string("<td>");
  if (!r.thumbnail_png.empty()) row += "<img src=\"data:image/png;base64," + base64(r.thumbnail_png) + "\" alt=\"overlay of " + name + "\">";
  else row += "overlay";
  row += linked ? "</a></td>\n" : "</td>\n";
  // Counts open and closed lists alike, so with closed_only it can exceed the kept and dropped
  // lists together.
  const int64_t traced = r.open_lists + r.closed_lists;
  row += number_cell(traced, format("%lld", ll(traced))) + "\n";
  row += number_cell(r.lists_kept, format("<span class=\"kept\">%lld</span>", ll(r.lists_kept))) + "\n";
  row += number_cell(r.pixels_kept, format("%lld", ll(r.pixels_kept))) + "\n";
  // Zero when no pixels counted, instead of a division by zero. For 250 of 2000 the cell shows
  // 12.5% and sorts by 12.500000; the extra digits order rows that look equal, such as 12.31 and
  // 12.34.
  const double share = r.pixels_counted > 0 ? 100.0 * static_cast<double>(r.pixels_kept) / static_cast<double>(r.pixels_counted) : 0.0;
  row += format("<td class=\"number\" data-sort=\"%.6f\">%.1f%%</td>\n", share, share);
  const std::string decision = escaped(decision_text(r));
  row += "<td class=\"decision\" data-sort=\"" + decision + "\" title=\"" + escaped(decision_rule(r.decision)) + "\"><code>" + decision +
         "</code></td>\n";
  row += "<td class=\"files\">";
  for (const std::string& suffix : r.suffixes) row += "<a href=\"" + escaped(link_to(r.stem + suffix, folder)) + "\">" + escaped(suffix) + "</a>";
  row += "</td>\n</tr>\n";
  return row;
}

}  // namespace

std::string batch_report_html(const std::string& page_path, const std::vector<ReportEntry>& entries) {
  // Made absolute first, so that a page given as a bare file name yields the current folder and
  // not an empty path.
  const std::filesystem::path folder = std::filesystem::absolute(page_path).lexically_normal().parent_path();
  size_t failed = 0;
  for (const ReportEntry& entry : entries) failed += !entry.result;
  std::string page(kHead);
  page += "<h1>pixthresh report</h1>\n";
  page += format("<p class=\"summary\">%zu map%s: %zu done, %zu failed. Blue: the kept lists; orange: the dropped ones.</p>\n", entries.size(),
      entries.size() == 1 ? "" : "s", entries.size() - failed, failed);
  // With no successful map the table is left out, and the script finds nothing to sort and
  // returns.
  if (entries.size() > failed) {
    page +=
        "<table id=\"maps\">\n<thead><tr>"
        "<th aria-sort=\"none\"><button type=\"button\">Map</button></th>"
        "<th>Overlay</th>"
        "<th aria-sort=\"none\" data-type=\"number\"><button type=\"button\">Lists traced</button></th>"
        "<th aria-sort=\"none\" data-type=\"number\"><button type=\"button\">Kept</button></th>"
        "<th aria-sort=\"none\" data-type=\"number\"><button type=\"button\">Pixels kept</button></th>"
        "<th aria-sort=\"none\" data-type=\"number\"><button type=\"button\">Share kept</button></th>"
        "<th aria-sort=\"none\"><button type=\"button\">Decision</button></th>"
        "<th>Files</th></tr></thead>\n<tbody>\n";
    for (const ReportEntry& entry : entries)
      if (entry.result) page += row_of(entry, folder);
    page += "</tbody>\n</table>\n";
  }
  if (failed > 0) {
    page += "<h2>Failed</h2>\n<ul class=\"failures\">\n";
    for (const ReportEntry& entry : entries) {
      if (entry.result) continue;
      page += "<li><code>" + escaped(entry.map) + "</code>: <span class=\"message\">" + escaped(entry.failure) + "</span></li>\n";
    }
    page += "</ul>\n";
  }
  // Placed after the table, since the script looks it up as soon as it runs.
  page += kScript;
  page += "</body>\n</html>\n";
  return page;
}

void write_batch_report(const std::string& page_path, const std::vector<ReportEntry>& entries) {
  const std::filesystem::path folder = std::filesystem::path(page_path).parent_path();
  std::error_code error;
  // A bare file name has no folder part, and there is nothing to make.
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, error);
    // Something other than a folder may already have this name. The last test of error keeps a
    // failure of is_directory itself from being replaced by not_a_directory.
    if (!error && !std::filesystem::is_directory(folder, error) && !error) error = std::make_error_code(std::errc::not_a_directory);
    if (error) throw cannot_create(page_path, error.value());
  }
  // Cleared so that a value left by an earlier call is not reported as the reason; if create fails
  // without setting it, EISDIR stands in.
  errno = 0;
  std::optional<OutputFile> out = OutputFile::create(page_path);
  if (!out) throw cannot_create(page_path, errno != 0 ? errno : EISDIR);
  out->write(batch_report_html(page_path, entries));
  out->close();
}

}  // namespace pixchain
