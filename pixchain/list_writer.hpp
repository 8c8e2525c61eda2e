// save_list: the sink that turns each traced list into the records of the
// chosen mode, written to one output file.
//
//   summary       a line record per list
//   stats         a statistics line per list
//   linear        the lists passing the linear decision, with list heads and
//   significance  point lines, or the significance decision
//
// With closed_only the open pass writes nothing (its lists still use up list
// numbers). The real point form serves only open-pass lists under -f.
#pragma once

#include <string_view>

#include "image/file.hpp"
#include "pixchain/settings.hpp"
#include "pixchain/trace.hpp"

namespace pix {

// The header and trailer of the mode's format.
std::string_view format_header(const Settings& settings);
std::string_view format_trailer(const Settings& settings);

// Whether the list of `chain` is written at all in the settings' mode.
bool is_written(const Settings& settings, const Chain& chain);

class ListWriter final : public ChainSink {
 public:
  ListWriter(const Settings& settings, OutputFile& out) : settings_(settings), out_(out) {}
  void take(const Chain& chain) override;

 private:
  void write_points(const Chain& chain);

  const Settings& settings_;
  OutputFile& out_;
  bool flag_ = false;  // a list has been written to the pixel list file
};

}  // namespace pix
