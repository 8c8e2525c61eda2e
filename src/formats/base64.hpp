// RFC 4648 base64, for the data URIs of the curves' SVG and the batch's
// report page.
#pragma once

#include <string_view>

#include "pixchain/output.hpp"

namespace pixchain {

// `bytes` in base64 (padded with '='), written to `out` a few KiB at a time.
void write_base64(std::string_view bytes, ByteSink& out);

}  // namespace pixchain
