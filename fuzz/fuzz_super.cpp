// cutline's super-file reader and statistics on arbitrary bytes.
#include <cstdint>
#include <string>

#include "robust/statistics.hpp"
#include "formats/super.hpp"
#include "io/fatal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built with an explicit size, so zero bytes inside the input stay in the text.
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const pixchain::SuperRecords records = pixchain::read_super(text, pixchain::kCutlineMaxRecords);
    // The formatted line is dropped: a Fatal from any step is an accepted outcome, while any other
    // exception escapes and ends the run.
    pixchain::format_decision_line(pixchain::decision_line(records.lengths, records.means, 2.0f));
  } catch (const pixchain::Fatal&) {
  }
  return 0;
}
