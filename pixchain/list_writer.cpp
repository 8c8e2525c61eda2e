/*
 * Turns each traced chain into text in the output file, in the form the mode asks for. take drops
 * the chains that is_written rejects, then writes one record per chain or, in the linear and
 * significance modes, a list head followed by its point lines. The header and trailer come from
 * separate functions; the caller writes them before the first chain and after the last.
 */
#include "pixchain/list_writer.hpp"

#include "pixchain/decision.hpp"
#include "pixchain/records.hpp"

namespace pix {

std::string_view format_header(const Settings& settings) {
  switch (settings.mode) {
    case Mode::summary: return records::kSuperHeader;
    case Mode::linear:
    case Mode::significance: return settings.floating_point ? records::kPixelFloatHeader : records::kPixelHeader;
    case Mode::stats: break;
  }
  return {};
}

std::string_view format_trailer(const Settings& settings) {
  switch (settings.mode) {
    case Mode::summary: return records::kSuperTrailer;
    case Mode::linear:
    case Mode::significance: return records::kFileTerminator;
    case Mode::stats: break;
  }
  return {};
}

bool is_written(const Settings& s, const Chain& chain) {
  // Keeps a zero length away from the divisions in the decisions below and from integer_mean in
  // take.
  if (chain.length == 0) return false;
  if (chain.pass == Pass::open && s.closed_only) return false;
  switch (s.mode) {
    case Mode::summary:
    case Mode::stats: return true;
    case Mode::linear: return passes_linear(chain.length, chain.weight, s.slope, s.intercept);
    case Mode::significance: return passes_significance(chain.length, chain.weight, s.med_mag, s.dev, s.fact);
  }
  return false;
}

void ListWriter::take(const Chain& chain) {
  if (!is_written(settings_, chain)) return;
  char record[records::kMaxRecord];
  // Truncated, unlike the float mean the decisions use: weight 500 over 3 pixels is recorded as
  // 166 but judged as about 166.67.
  const int64_t mean = integer_mean(chain.weight, chain.length);
  switch (settings_.mode) {
    case Mode::summary:
      out_.write({record, records::line_record(record, chain.length, mean)});
      break;
    case Mode::stats:
      out_.write({record, records::stats_line(record, chain.length, mean)});
      break;
    case Mode::linear:
    case Mode::significance:
      // The separator goes before a list, not after it, so none stands between the last list and
      // the trailer. Rejected chains return before this point and leave no stray separator.
      if (flag_) out_.write(records::kListSeparator);
      flag_ = true;
      out_.write({record, records::list_head(record, chain.list_no)});
      write_points(chain);
      break;
  }
}

void ListWriter::write_points(const Chain& chain) {
  const bool real_form = chain.pass == Pass::open && settings_.floating_point;
  const float aspect = settings_.aspect_ratio;
  // With the default ratio, y is the row itself in both passes (row / 1 is
  // exact, and round2 of a whole number is that number), and a float holds
  // every coordinate below 2^24 exactly.
  const bool whole = aspect == 1.0f;
  constexpr int32_t kExact = 1 << 24;
  for (const Point& point : chain.points) {
    char* line = out_.room(records::kMaxRecord);
    if (whole && point.x < kExact && point.row < kExact) {
      out_.commit(real_form ? records::point_real_form_whole(line, point.x, point.row)
                            : records::point_integer_form_whole(line, point.x, point.row));
      continue;
    }
    const float x = static_cast<float>(point.x);
    const float y = traced_y(point.row, aspect, chain.pass);
    out_.commit(real_form ? records::point_real_form(line, x, y) : records::point_integer_form(line, x, y));
  }
}

}  // namespace pix
