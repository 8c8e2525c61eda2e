// The boundary net's model file: any bytes are a model or a Fatal, never a
// crash; a model that parses runs on a small input.
#include <cstddef>
#include <cstdint>

#include "io/fatal.hpp"
#include "detect/boundary_net.hpp"
#include "detect/net_run.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    const pixchain::BoundaryNet net = pixchain::parse_boundary_net({data, size});
    // Small enough for any net the parser lets through: its size a multiple
    // of pad_multiple, at most 1024 channels a tensor.
    if (net.pad_multiple > 16 || net.ops.size() > 64) return 0;
    const pixchain::NetTensor input(net.pad_multiple, net.pad_multiple, 3);
    const std::vector<float> logits = pixchain::net_logits(net, input, 1, pixchain::NetIsa::portable);
    if (logits.size() != static_cast<size_t>(net.pad_multiple) * static_cast<size_t>(net.pad_multiple)) __builtin_trap();
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
