// cutline's super-file reader and statistics on arbitrary bytes.
#include <cstdint>
#include <string>

#include "cutline/statistics.hpp"
#include "cutline/super_reader.hpp"
#include "image/fatal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string notes;
  try {
    const pix::SuperRecords records = pix::read_super(text, pix::kCutlineMaxRecords, notes);
    pix::format_decision_line(pix::decision_line(records.lengths, records.magnitudes, 2.0f));
  } catch (const pix::Fatal&) {
  }
  return 0;
}
