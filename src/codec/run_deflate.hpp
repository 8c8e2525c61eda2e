// A deflate encoder for images that are mostly runs of one byte (the
// overlay's labels: background with thin curves through it).
//
// Each repeat of the byte before is a match at distance 1, each repeat of
// the two bytes before (an ordered dither's rows) one at distance 2,
// everything else a literal, in blocks with Huffman codes of their own:
// what zlib makes at its fastest level with its run-length strategy, in
// less than half the time.
// A piece starts with a literal, so pieces made apart join into one stream.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace pixchain {

// Appends `bytes` to `out` as raw deflate blocks, ended on a byte boundary:
// the last block of the stream when `last`, else followed by an empty
// stored block (as zlib's sync flush ends), so that more may follow.
void deflate_runs(std::span<const uint8_t> bytes, bool last, std::string& out);

}  // namespace pixchain
