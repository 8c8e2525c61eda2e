// pixthresh's whole job in memory on a fuzzed map of up to 192 x 192:
// trace, the robust line, keep, the super and pixel list files, the kept
// map, the plot, the table and the overlay, plain and drawn wide. The
// first bytes choose the factor, -c, -f, the ratio and the drawing.
#include <cstdint>

#include "fuzz/input.hpp"
#include "io/fatal.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/pgm.hpp"
#include "pixchain/threshold.hpp"
#include "plot/plot.hpp"
#include "job/overlay.hpp"
#include "job/pixthresh.hpp"
#include "job/table.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input input(data, size);
  const uint8_t flags = input.byte();
  pixchain::ThresholdOptions options;
  options.set_median_factor(input.number()).set_closed_only(flags & 1);
  pixchain::OutputOptions output;
  output.closed_only = options.closed_only();
  output.real_form = flags & 2;
  if (flags & 4) output.aspect_ratio = input.number();
  const int width = input.size_up_to(192), height = input.size_up_to(192);
  pixchain::CharImage map = input.map(width, height);
  try {
    const pixchain::Threshold job = pixchain::threshold(pixchain::EdgeMapView::of(map), options);
    if (job.kept.size() != job.chains.size()) __builtin_trap();
    pixchain::MemorySink sink;
    pixchain::write_chains(job.chains, output, sink);
    output.format = pixchain::Format::pixel_list;
    output.decision = job.line.decision();
    pixchain::write_chains(job.chains, output, sink);
    const pixchain::LabelPlane labels = pixchain::label_overlay(job, pixchain::EdgeMapView::of(map));
    pixchain::write_kept_pgm(labels, pixchain::EdgeMapView::of(map), sink);
    std::vector<pixchain::PlotRecord> dots;
    for (size_t i = 0; i < job.chains.size(); ++i)
      dots.push_back({static_cast<int32_t>(job.chains.lengths()[i]), static_cast<int32_t>(job.chains.means()[i])});
    sink.write(pixchain::plot_svg(dots, job.kept, job.decision, {"fuzz"}));
    pixchain::write_curve_table(job, output, sink);
    pixchain::write_overlay_png(labels, sink);
    // Drawn wide, as a person's overlay is: the width and --kept-only from the flags.
    const pixchain::DrawOptions drawing{1 + (flags >> 4), (flags & 8) != 0};
    pixchain::OverlayPng wide(pixchain::IndexedRows::of(labels, drawing));
    for (int i = 0; i < wide.strip_count(); ++i) wide.deflate(i);
    wide.write(sink);
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
