// The overlay's run-length deflate encoder on any bytes, cut into pieces
// where the first bytes say: zlib must inflate the joined pieces to the
// bytes themselves, and nothing after.
#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/run_deflate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t pieces = 1 + data[0] % 4;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  // Long runs from few bytes: with the top bit set, the input is (count,
  // byte) pairs.
  std::vector<uint8_t> runs;
  if (data[0] & 0x80) {
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) runs.insert(runs.end(), size_t{bytes[i]} * 4 + 1, bytes[i + 1]);
    bytes = runs;
  }
  std::string stream;
  for (size_t p = 0; p < pieces; ++p) {
    const size_t from = bytes.size() * p / pieces, to = bytes.size() * (p + 1) / pieces;
    pixchain::deflate_runs(bytes.subspan(from, to - from), p + 1 == pieces, stream);
  }
  std::vector<uint8_t> back(bytes.size() + 1);
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return 0;
  z.next_in = reinterpret_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = back.data();
  z.avail_out = static_cast<uInt>(back.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t made = back.size() - z.avail_out;
  inflateEnd(&z);
  if (status != Z_STREAM_END || z.avail_in != 0 || made != bytes.size() || !std::equal(bytes.begin(), bytes.end(), back.begin())) __builtin_trap();
  return 0;
}
