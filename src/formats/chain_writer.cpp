// The records of each traced chain in the chosen format: ChainWriter is the
// sink the passes hand every finished walk to.
#include "chain/trace.hpp"
#include "formats/records.hpp"
#include "io/sink_room.hpp"
#include "pixchain/formats.hpp"

namespace pixchain {

namespace {

std::string_view format_header(const OutputOptions& options) {
  switch (options.format) {
    case Format::super: return records::kSuperHeader;
    case Format::pixel_list: return options.real_form ? records::kPixelFloatHeader : records::kPixelHeader;
    case Format::stats: break;
  }
  return {};
}

std::string_view format_trailer(const OutputOptions& options) {
  switch (options.format) {
    case Format::super: return records::kSuperTrailer;
    case Format::pixel_list: return records::kFileTerminator;
    case Format::stats: break;
  }
  return {};
}

bool is_written(const OutputOptions& options, const Chain& chain) {
  if (chain.length == 0) return false;
  if (chain.pass == Pass::open && options.closed_only) return false;
  return options.format != Format::pixel_list || options.decision.keeps(chain.length, chain.sum);
}

}  // namespace

ChainWriter::ChainWriter(const OutputOptions& options, ByteSink& out) : options_(options), out_(out) { out_.write(format_header(options_)); }

void ChainWriter::finish() { out_.write(format_trailer(options_)); }

void ChainWriter::take(const Chain& chain) {
  if (!is_written(options_, chain)) return;
  char* record = detail::SinkRoom::room(out_, records::kMaxRecord);
  const int64_t mean = integer_mean(chain.sum, chain.length);
  switch (options_.format) {
    case Format::super: detail::SinkRoom::advance(out_, records::line_record(record, chain.length, mean)); break;
    case Format::stats: detail::SinkRoom::advance(out_, records::stats_line(record, chain.length, mean)); break;
    case Format::pixel_list:
      if (flag_) out_.write(records::kListSeparator);
      flag_ = true;
      record = detail::SinkRoom::room(out_, records::kMaxRecord);
      detail::SinkRoom::advance(out_, records::list_head(record, chain.number));
      write_points(chain);
      break;
  }
}

void ChainWriter::write_points(const Chain& chain) {
  const bool real_form = chain.pass == Pass::open && options_.real_form;
  const float aspect = options_.aspect_ratio;
  // With the default ratio, y is the row itself in both passes (row / 1 is
  // exact, and round2 of a whole number is that number), and a float holds
  // every coordinate below 2^24 exactly.
  const bool whole = aspect == 1.0f;
  constexpr int32_t kExact = 1 << 24;
  const auto write_line = [&](const Point& point) {
    char* line = detail::SinkRoom::room(out_, records::kMaxRecord);
    if (whole && point.x < kExact && point.row < kExact) {
      detail::SinkRoom::advance(out_,
          real_form ? records::point_real_form_whole(line, point.x, point.row) : records::point_line_whole(line, point.x, point.row));
      return;
    }
    const float x = static_cast<float>(point.x);
    const float y = traced_y(point.row, aspect, chain.pass);
    detail::SinkRoom::advance(out_, real_form ? records::point_real_form(line, x, y) : records::point_integer_form(line, x, y));
  };
  if (!whole || real_form) {
    for (const Point& point : chain.points) write_line(point);
    return;
  }
  // Nearly every line: both numbers within the tables, at most 12 bytes. A
  // run of them goes into one room, through a local pointer (a byte written
  // could be the sink's own fields, which would be read again after each);
  // a line past the tables is written alone.
  constexpr size_t kLines = 256, kLine = 12;
  const Point* point = chain.points.data();
  const Point* const end = point + chain.points.size();
  while (point != end) {
    char* const start = detail::SinkRoom::room(out_, kLines * kLine);
    char* at = start;
    const Point* const stop = point + std::min<size_t>(kLines, static_cast<size_t>(end - point));
    for (; point != stop && records::in_tables(point->x, point->row); ++point) at += records::point_line_whole(at, point->x, point->row);
    detail::SinkRoom::advance(out_, static_cast<size_t>(at - start));
    if (point != stop) write_line(*point++);
  }
}

void write_chains(const Chains& chains, const OutputOptions& options, ByteSink& out) {
  ChainWriter writer(options, out);
  for (size_t i = 0; i < chains.size(); ++i) writer.take(chains.chain(i));
  writer.finish();
}

}  // namespace pixchain
