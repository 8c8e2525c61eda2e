#include "pixchain/run.hpp"

#include "image/fatal.hpp"
#include "image/pgm.hpp"
#include "pixchain/list_writer.hpp"
#include "pixchain/prepare.hpp"
#include "pixchain/trace.hpp"

namespace pix {

void link_and_save_image(CharImage& image, const Settings& settings) {
  // remove_isolated is not run here before the open pass: a pixel with no set
  // neighbour is no end point, no walk can reach it and it counts as no
  // one's neighbour, so it stays untouched until the remove_isolated after
  // the open pass deletes it. The output is the same, one pass cheaper.
  clean(image);

  const std::string& path = *settings.file_out;
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw Fatal(Stream::out, format("file %s cannot be created - aborting\n", path.c_str()));
  out->write(format_header(settings));

  ListWriter writer(settings, *out);
  Tracer tracer;
  tracer.record_points = settings.mode == Mode::linear || settings.mode == Mode::significance;
  link_open(image, tracer, writer);
  remove_isolated(image);
  link_closed(image, tracer, writer);

  out->write(format_trailer(settings));
  out->close();
}

int link_and_save(const Settings& settings) {
  CharImage image = read_pgm(*settings.file_in);
  link_and_save_image(image, settings);
  return 0;
}

}  // namespace pix
