/*
 * Encodes three bytes at a time into four digits, gathering the text in a buffer that is flushed
 * as it fills.
 */
#include "formats/base64.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

namespace pixchain {

void write_base64(std::string_view bytes, ByteSink& out) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) group = group << 8 | (k < n ? static_cast<uint8_t>(bytes[i + k]) : 0u);
    // Here n bytes give n + 1 digits, then padding: a lone M becomes TQ==.
    for (size_t k = 0; k < 4; ++k) text += k <= n ? kDigits[group >> (18 - 6 * k) & 63] : '=';
    if (text.size() >= 4096) {
      out.write(text);
      text.clear();
    }
  }
  out.write(text);
}

}  // namespace pixchain
