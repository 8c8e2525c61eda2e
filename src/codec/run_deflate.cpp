#include "codec/run_deflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <vector>

namespace pixchain {

namespace {

constexpr int kLiteralCodes = 286;  // the bytes, the block's end, the match lengths
constexpr int kEndOfBlock = 256;
constexpr int kMinMatch = 3, kMaxMatch = 258;
// A block's tables cost a few hundred bytes; this many tokens a block keeps
// them small beside its data and lets the codes follow the image.
constexpr size_t kBlockTokens = size_t{1} << 15;

// Each match length's symbol, extra bits and their value.
struct LengthCode {
  uint16_t symbol = 0;
  uint8_t extra_bits = 0;
  uint16_t extra = 0;
};

struct LengthCodes {
  std::array<LengthCode, kMaxMatch + 1> of{};
  constexpr LengthCodes() {
    constexpr uint16_t base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    constexpr uint8_t extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int length = kMinMatch; length <= kMaxMatch; ++length) {
      int code = 28;
      while (base[code] > length) --code;
      of[static_cast<size_t>(length)] = {static_cast<uint16_t>(257 + code), extra[code], static_cast<uint16_t>(length - base[code])};
    }
  }
};
constexpr LengthCodes kLengths;

// Huffman code lengths of at most max_bits for the used symbols (at least
// two codes, so that the code is complete); a code too long for max_bits
// is made again from flatter counts.
void code_lengths(std::span<const uint32_t> counts, int max_bits, std::span<uint8_t> lengths) {
  std::fill(lengths.begin(), lengths.end(), uint8_t{0});
  std::vector<uint32_t> weights(counts.begin(), counts.end());
  int used = static_cast<int>(std::count_if(weights.begin(), weights.end(), [](uint32_t w) { return w > 0; }));
  for (size_t s = 0; used < 2 && s < weights.size(); ++s)
    if (weights[s] == 0) weights[s] = 1, ++used;
  struct Node {
    uint64_t weight;
    int parent;
  };
  std::vector<int> symbols;
  std::vector<Node> nodes;
  std::vector<int> depth;
  for (;;) {
    symbols.clear();
    for (size_t s = 0; s < weights.size(); ++s)
      if (weights[s] > 0) symbols.push_back(static_cast<int>(s));
    std::stable_sort(symbols.begin(), symbols.end(), [&](int a, int b) { return weights[static_cast<size_t>(a)] < weights[static_cast<size_t>(b)]; });
    const size_t leaves = symbols.size();
    nodes.clear();
    for (int s : symbols) nodes.push_back({weights[static_cast<size_t>(s)], -1});
    // Leaves and joined nodes each come in order of weight: take the
    // lighter head of the two queues, twice, until one node is left.
    size_t leaf = 0, joined = leaves;
    const auto lightest = [&] {
      if (leaf < leaves && (joined >= nodes.size() || nodes[leaf].weight <= nodes[joined].weight)) return leaf++;
      return joined++;
    };
    for (size_t k = 1; k < leaves; ++k) {
      const size_t a = lightest(), b = lightest();
      nodes.push_back({nodes[a].weight + nodes[b].weight, -1});
      nodes[a].parent = nodes[b].parent = static_cast<int>(nodes.size() - 1);
    }
    // A parent always comes after its children.
    depth.assign(nodes.size(), 0);
    int deepest = 0;
    for (size_t i = nodes.size() - 1; i-- > 0;) {
      depth[i] = depth[static_cast<size_t>(nodes[i].parent)] + 1;
      deepest = std::max(deepest, depth[i]);
    }
    if (deepest <= max_bits) {
      for (size_t i = 0; i < leaves; ++i) lengths[static_cast<size_t>(symbols[i])] = static_cast<uint8_t>(depth[i]);
      return;
    }
    for (uint32_t& w : weights)
      if (w > 0) w = (w + 1) / 2;
  }
}

// The canonical code of each symbol, its bits reversed: deflate sends a
// code's first bit first, into the low end of each byte.
void codes_of(std::span<const uint8_t> lengths, std::span<uint16_t> codes) {
  uint16_t count[16] = {}, next[16] = {};
  for (uint8_t length : lengths) ++count[length];
  count[0] = 0;
  for (int bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  for (size_t s = 0; s < lengths.size(); ++s) {
    const int length = lengths[s];
    if (length == 0) continue;
    unsigned code = next[length]++, reversed = 0;
    for (int b = 0; b < length; ++b, code >>= 1) reversed = reversed << 1 | (code & 1);
    codes[s] = static_cast<uint16_t>(reversed);
  }
}

// Bits into `out` from its end on, first bit lowest; room is made a
// block at a time.
class BitWriter {
 public:
  explicit BitWriter(std::string& out) : out_(out), used_(out.size()) {}
  void make_room(size_t bytes) {
    if (out_.size() < used_ + bytes + 8) out_.resize(std::max(out_.size() * 2, used_ + bytes + 8));
  }
  // At most 32 bits at a time, within the room made (and 8 bytes past
  // it). The whole bytes go out at once, without a branch: fewer than 8
  // bits are ever left pending.
  void put(uint32_t value, int bits) {
    pending_ |= uint64_t{value} << count_;
    count_ += bits;
    char* to = out_.data() + used_;
    for (int b = 0; b < 8; ++b) to[b] = static_cast<char>(pending_ >> (8 * b));
    used_ += static_cast<size_t>(count_ >> 3);
    pending_ >>= count_ & ~7;
    count_ &= 7;
  }
  void to_byte_boundary() {
    if (count_ > 0) out_[used_++] = static_cast<char>(pending_);
    count_ = 0;
    pending_ = 0;
  }
  void put_bytes(std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), out_.begin() + static_cast<ptrdiff_t>(used_));
    used_ += bytes.size();
  }
  void finish() { out_.resize(used_); }

 private:
  std::string& out_;
  size_t used_;
  uint64_t pending_ = 0;
  int count_ = 0;
};

// A token is a literal byte (below 256), 256 + a match's length at
// distance 1, or kPairs + a match's length at distance 2.
constexpr size_t kPairs = 256 + kMaxMatch + 1;
constexpr size_t kTokenValues = kPairs + kMaxMatch + 1;

void write_block(std::span<const uint16_t> tokens, std::span<uint32_t, kLiteralCodes> counts, bool final_block, BitWriter& bits) {
  counts[kEndOfBlock] = 1;
  std::array<uint8_t, kLiteralCodes> lengths{};
  std::array<uint16_t, kLiteralCodes> codes{};
  code_lengths(counts, 15, lengths);
  codes_of(lengths, codes);
  int literal_codes = kLiteralCodes;
  while (lengths[static_cast<size_t>(literal_codes - 1)] == 0) --literal_codes;
  // Two distance codes of one bit: distance 1 and distance 2.
  constexpr int kDistanceCodes = 2;

  // The code lengths, each sent as itself (no repeat codes) with a code of
  // their own, whose lengths go first, in the format's order.
  std::array<uint8_t, kLiteralCodes + kDistanceCodes> sent{};
  std::copy(lengths.begin(), lengths.begin() + literal_codes, sent.begin());
  sent[static_cast<size_t>(literal_codes)] = sent[static_cast<size_t>(literal_codes) + 1] = 1;
  const std::span<const uint8_t> sequence(sent.data(), static_cast<size_t>(literal_codes + kDistanceCodes));
  std::array<uint32_t, 19> length_counts{};
  for (uint8_t length : sequence) ++length_counts[length];
  std::array<uint8_t, 19> length_lengths{};
  std::array<uint16_t, 19> length_codes{};
  code_lengths(length_counts, 7, length_lengths);
  codes_of(length_lengths, length_codes);
  constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  int order_sent = 19;
  while (order_sent > 4 && length_lengths[kOrder[order_sent - 1]] == 0) --order_sent;

  // A header, and at most 21 bits a token.
  bits.make_room(512 + 3 * tokens.size());
  bits.put(final_block ? 1 : 0, 1);
  bits.put(2, 2);  // dynamic codes
  bits.put(static_cast<uint32_t>(literal_codes - 257), 5);
  bits.put(kDistanceCodes - 1, 5);
  bits.put(static_cast<uint32_t>(order_sent - 4), 4);
  for (int k = 0; k < order_sent; ++k) bits.put(length_lengths[kOrder[k]], 3);
  for (uint8_t length : sequence) bits.put(length_codes[length], length_lengths[length]);

  // Each token's bits at once: a match's code, its length's extra bits and
  // the distance's code (0 for distance 1, 1 for 2).
  std::array<uint32_t, kTokenValues> token_bits;
  std::array<uint8_t, kTokenValues> token_count{};
  for (size_t t = 0; t < 256; ++t) token_bits[t] = codes[t], token_count[t] = lengths[t];
  for (int length = kMinMatch; length <= kMaxMatch; ++length) {
    const LengthCode& match = kLengths.of[static_cast<size_t>(length)];
    const size_t t = 256 + static_cast<size_t>(length);
    token_bits[t] = codes[match.symbol] | uint32_t{match.extra} << lengths[match.symbol];
    token_count[t] = static_cast<uint8_t>(lengths[match.symbol] + match.extra_bits + 1);
    token_bits[t + kPairs - 256] = token_bits[t] | 1u << (token_count[t] - 1);
    token_count[t + kPairs - 256] = token_count[t];
  }
  for (const uint16_t token : tokens) bits.put(token_bits[token], token_count[token]);
  bits.put(codes[kEndOfBlock], lengths[kEndOfBlock]);
}

// How many of bytes[at..] (at most kMaxMatch) repeat `byte`.
size_t run_of(std::span<const uint8_t> bytes, size_t at, uint8_t byte) {
  const size_t limit = std::min<size_t>(kMaxMatch, bytes.size() - at);
  const uint8_t* from = bytes.data() + at;
  size_t run = 0;
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t all = uint64_t{byte} * 0x0101010101010101u;
    for (; run + 8 <= limit; run += 8) {
      uint64_t word;
      std::memcpy(&word, from + run, sizeof word);
      if (const uint64_t differ = word ^ all; differ != 0) return run + static_cast<size_t>(std::countr_zero(differ) / 8);
    }
  }
  while (run < limit && from[run] == byte) ++run;
  return run;
}

// How many of bytes[at..] (at most kMaxMatch) repeat the byte two before
// them (at >= 2).
size_t pair_run_of(std::span<const uint8_t> bytes, size_t at) {
  const size_t limit = std::min<size_t>(kMaxMatch, bytes.size() - at);
  const uint8_t* from = bytes.data() + at;
  const uint8_t* two_before = from - 2;
  size_t run = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; run + 8 <= limit; run += 8) {
      uint64_t word, before;
      std::memcpy(&word, from + run, sizeof word);
      std::memcpy(&before, two_before + run, sizeof before);
      if (const uint64_t differ = word ^ before; differ != 0) return run + static_cast<size_t>(std::countr_zero(differ) / 8);
    }
  }
  while (run < limit && from[run] == two_before[run]) ++run;
  return run;
}

}  // namespace

// The symbol each token counts for in its block's code.
struct TokenSymbols {
  std::array<uint16_t, kTokenValues> of{};
  constexpr TokenSymbols() {
    for (size_t t = 0; t < 256; ++t) of[t] = static_cast<uint16_t>(t);
    for (size_t length = kMinMatch; length <= kMaxMatch; ++length) of[256 + length] = of[kPairs + length] = kLengths.of[length].symbol;
  }
};
constexpr TokenSymbols kTokenSymbols;

// How many of the 8 positions from `at` start no match (at >= 2, and
// at + 10 <= the size): neither a run of the byte before nor of the two
// before begins there. The lowest zero byte of each word is found exactly.
int literals_ahead(const uint8_t* data, size_t at) {
  uint64_t two_before, before, here, next, after;
  std::memcpy(&two_before, data + at - 2, 8);
  std::memcpy(&before, data + at - 1, 8);
  std::memcpy(&here, data + at, 8);
  std::memcpy(&next, data + at + 1, 8);
  std::memcpy(&after, data + at + 2, 8);
  // A byte is zero where its position starts a run, or a pair's run.
  const uint64_t run = (here ^ before) | (next ^ here) | (after ^ here);
  const uint64_t pair = (here ^ two_before) | (next ^ before) | (after ^ here);
  constexpr uint64_t kLow = 0x0101010101010101u, kHigh = 0x8080808080808080u;
  const uint64_t starts = ((run - kLow) & ~run & kHigh) | ((pair - kLow) & ~pair & kHigh);
  return starts == 0 ? 8 : std::countr_zero(starts) / 8;
}

void deflate_runs(std::span<const uint8_t> bytes, bool last, std::string& out) {
  BitWriter bits(out);
  const size_t block_tokens = std::min(kBlockTokens, bytes.size());
  std::vector<uint16_t> tokens(block_tokens + 8);  // 8 literals are stored at once
  std::array<uint32_t, kLiteralCodes> counts{};
  const uint8_t* data = bytes.data();
  const size_t size = bytes.size();
  const bool words = std::endian::native == std::endian::little;
  size_t at = 0;
  while (at < size) {
    size_t made = 0;
    if (at == 0) {
      tokens[made++] = data[0];
      ++at;
    }
    while (at < size && made < block_tokens) {
      // Literals, 8 positions at a time, up to the next match.
      if (words && at >= 2 && at + 10 <= size) {
        const size_t literals = std::min<size_t>(static_cast<size_t>(literals_ahead(data, at)), block_tokens - made);
        for (size_t k = 0; k < 8; ++k) tokens[made + k] = data[at + k];
        made += literals;
        at += literals;
        if (literals == 8 || made == block_tokens) continue;
      }
      const uint8_t byte = data[at];
      if (at + kMinMatch <= size && byte == data[at - 1] && data[at + 1] == byte && data[at + 2] == byte) {
        const size_t run = run_of(bytes, at, byte);
        tokens[made++] = static_cast<uint16_t>(256 + run);
        at += run;
        continue;
      }
      // A repeat of the two bytes before: a dithered area's rows.
      if (at >= 2 && at + kMinMatch <= size && byte == data[at - 2] && data[at + 1] == data[at - 1] && data[at + 2] == byte) {
        const size_t run = pair_run_of(bytes, at);
        tokens[made++] = static_cast<uint16_t>(kPairs + run);
        at += run;
        continue;
      }
      tokens[made++] = byte;
      ++at;
    }
    counts.fill(0);
    for (size_t t = 0; t < made; ++t) ++counts[kTokenSymbols.of[tokens[t]]];
    write_block(std::span<const uint16_t>(tokens.data(), made), counts, last && at == size, bits);
  }
  bits.make_room(8);
  if (bytes.empty() || !last) {
    // An empty stored block, final or not: ends the piece on a byte.
    bits.put(last ? 1 : 0, 3);
    bits.to_byte_boundary();
    bits.put_bytes(std::string_view("\x00\x00\xff\xff", 4));
  } else {
    bits.to_byte_boundary();
  }
  bits.finish();
}

}  // namespace pixchain
