#include "chain/run.hpp"

#include <cerrno>

#include "chain/bands.hpp"
#include "io/fatal.hpp"
#include "io/file.hpp"
#include "codec/pgm.hpp"
#include "pixchain/formats.hpp"
#include "pixchain/trace.hpp"

namespace pixchain {

void link_and_save_image(const EdgeMapView& map, const Settings& settings, int threads, const std::function<void()>& check_input,
    const ValuesDone& values_done) {
  const OutputOptions output = settings.output();
  // The output comes after the map was read. prepare_and_trace runs clean
  // first, which cannot fail, so creating the file before it is creating
  // it after clean.
  const std::string& path = *settings.file_out;
  std::optional<OutputFile> out = OutputFile::create(path);
  if (!out) throw cannot_create(path, errno);
  ChainWriter writer(output, *out);
  TraceOptions trace;
  trace.record_points = output.format == Format::pixel_list;
  trace.threads = threads;
  prepare_and_trace(map, writer, trace, values_done);
  if (check_input) check_input();
  writer.finish();
  out->close();
}

int link_and_save(const Settings& settings, int threads) {
  const EdgeMapInput map = load_pgm(*settings.file_in, threads);
  // The pages of a mapped map go while the chains are merged, on threads
  // that would wait: unmapped at the end, on one, they took 3 ms at 8192.
  ValuesDone let_go;
  if (map.mapped) let_go = [&](int part, int parts) { map.mapped->release_part(part, parts); };
  link_and_save_image(
      map.view(), settings, threads, [&] { map.check_whole(); }, let_go);
  return 0;
}

}  // namespace pixchain
