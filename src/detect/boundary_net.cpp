/*
 * Turns the bytes of a model into a BoundaryNet in one forward pass, throwing at the first rule
 * that is broken. A cursor hands the parser the header, then each operation, whose shape is
 * checked against the tensors before it and whose weights are reordered for the kernels. The lists
 * of channels and halvings grow in step, both starting with the input's entry, so a tensor id
 * indexes either. Rules about the network's output wait until the last operation is read.
 */
#include "detect/boundary_net.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "io/fatal.hpp"

// The model file, little-endian (u32, f32):
//   "PIXNET01", version 1, pad_multiple, working_side, offset[3], scale[3],
//   scale_count, scales[scale_count], op_count, then each operation:
//   type, input_count, inputs[input_count], out_channels, dilation, and for
//   the convolutions (types 1 to 3) weights in torch's order
//   ([out][in][3][3], [out][in], [channels][3][3]) and bias[out].
// The input is padded at its bottom and right by repeating its edge to a
// multiple of pad_multiple; its channel c is sample / max x scale[c] +
// offset[c], R, G, B.

namespace pixchain {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw Fatal(ErrorKind::bad_input, "boundary net: " + what); }

// Reads the blob front to back, refusing to go past its end.
class BlobReader {
 public:
  explicit BlobReader(std::span<const uint8_t> blob) : blob_(blob) {}

  uint32_t u32(const char* what) {
    need(4, what);
    uint32_t v = 0;
    // Built from the highest byte down, so the host's byte order does not matter: the bytes 01 02
    // 00 00 give 0x0201 = 513.
    for (int i = 3; i >= 0; --i) v = v << 8 | blob_[at_ + static_cast<size_t>(i)];
    at_ += 4;
    return v;
  }
  float f32(const char* what) {
    const float v = std::bit_cast<float>(u32(what));
    // Header values and weights both come through here, so no NaN or infinity reaches the network
    // from the file.
    if (!std::isfinite(v)) refuse(std::string(what) + " is not a finite number");
    return v;
  }
  // A count from `least` to `most`.
  int count(const char* what, uint32_t least, uint32_t most) {
    const uint32_t v = u32(what);
    if (v < least || v > most) refuse(format("%s %u is out of range (%u to %u)", what, v, least, most));
    return static_cast<int>(v);
  }
  void need(size_t bytes, const char* what) {
    // Written as a subtraction because at_ + bytes could wrap; at_ must therefore never pass the
    // blob's size.
    if (blob_.size() - at_ < bytes) refuse(format("cut short in %s", what));
  }
  // Makes no check of its own: the caller must have passed the same bytes to need() first.
  void skip(size_t bytes) { at_ += bytes; }
  bool at_end() const { return at_ == blob_.size(); }
  const uint8_t* here() const { return blob_.data() + at_; }

 private:
  // A view, not a copy: the blob must outlive the reader.
  std::span<const uint8_t> blob_;
  size_t at_ = 0;
};

// `count` weights of torch's order, each finite.
std::vector<float> read_floats(BlobReader& in, size_t count, const char* what) {
  // Checked before the vector is allocated, so a short blob that declares large layers is refused
  // without taking memory for them.
  in.need(count * 4, what);
  std::vector<float> v(count);
  for (float& f : v) f = in.f32(what);
  return v;
}

// Bounds that keep every size and product far from overflow.
constexpr uint32_t kMostChannels = 1024, kMostOps = 4096, kMostInputs = 64, kMostScales = 8, kMostSide = 1 << 14;

}  // namespace

BoundaryNet parse_boundary_net(std::span<const uint8_t> blob) {
  BlobReader in(blob);
  in.need(8, "the magic");
  if (std::memcmp(in.here(), "PIXNET01", 8) != 0) refuse("not a model file (no PIXNET01 at its start)");
  in.skip(8);
  BoundaryNet net;
  const uint32_t version = in.u32("the version");
  if (version != 1) refuse(format("version %u is not 1", version));
  net.pad_multiple = in.count("pad_multiple", 1, 1 << 10);
  net.working_side = in.count("working_side", 16, kMostSide);
  for (float& v : net.offset) v = in.f32("an offset");
  for (float& v : net.scale) v = in.f32("a scale");
  net.scales.resize(static_cast<size_t>(in.count("scale_count", 1, kMostScales)));
  for (float& s : net.scales) {
    s = in.f32("a scale factor");
    if (!(s >= 0.125f && s <= 4.0f)) refuse(format("scale factor %g is out of range (0.125 to 4)", double{s}));
  }
  const int op_count = in.count("op_count", 1, kMostOps);
  // Tensor 0, the input. From here on channels holds one entry more than the operations read.
  net.channels.push_back(3);
  // How many times each tensor was halved: pooled inputs must be even, and
  // what is added or joined must be of one size.
  std::vector<int> halvings = {0};
  // The deepest level of any tensor, kept apart because the output itself must be back at level 0.
  int most_halvings = 0;
  for (int k = 0; k < op_count; ++k) {
    NetOp op;
    const uint32_t type = in.u32("an operation's type");
    if (type < 1 || type > 8) refuse(format("operation %d has the unknown type %u", k, type));
    op.type = static_cast<NetOpType>(type);
    const int input_count = in.count("an operation's input count", 1, kMostInputs);
    for (int i = 0; i < input_count; ++i) {
      const uint32_t id = in.u32("an operation's inputs");
      // Operation k makes tensor k + 1, so ids 0 to k exist by now; operation 0 can read the input
      // alone. Running the operations in file order thus finds every input ready.
      if (id > static_cast<uint32_t>(k)) refuse(format("operation %d reads tensor %u, which is not made before it", k, id));
      op.inputs.push_back(id);
    }
    op.channels = in.count("out_channels", 1, kMostChannels);
    // Present for every type, so it is read even where it is ignored; skipping it would shift all
    // that follows. Types other than the two 3x3 convolutions keep the default of 1.
    const uint32_t dilation = in.u32("a dilation");
    // The first input sets the size and channels the others are compared with; the count of at
    // least 1 ensures that it exists.
    const int in_channels = net.channels[op.inputs[0]];
    const int level = halvings[op.inputs[0]];
    const bool one_input = op.type != NetOpType::add && op.type != NetOpType::concat;
    if (one_input && input_count != 1) refuse(format("operation %d takes one input, not %d", k, input_count));
    if (op.type == NetOpType::add && input_count != 2) refuse(format("operation %d (add) takes two inputs, not %d", k, input_count));
    if (op.type == NetOpType::conv3x3 || op.type == NetOpType::depthwise3x3) {
      if (dilation != 1 && dilation != 2) refuse(format("operation %d has dilation %u (1 or 2)", k, dilation));
      op.dilation = static_cast<int>(dilation);
    }
    // The sum over all inputs, which only concat uses. At most 64 x 1024 = 65536, so an int holds
    // it.
    int channels = in_channels;
    for (size_t i = 1; i < op.inputs.size(); ++i) {
      if (halvings[op.inputs[i]] != level) refuse(format("operation %d joins tensors of different sizes", k));
      if (op.type == NetOpType::add && net.channels[op.inputs[i]] != in_channels)
        refuse(format("operation %d adds tensors of different channels", k));
      channels += net.channels[op.inputs[i]];
    }
    // conv3x3 and conv1x1 may choose their output channels, so they keep this value and pass the
    // check below. The other types have theirs fixed by their inputs: a concat of 16 and 32
    // channels must declare 48.
    int expected = op.channels;
    if (op.type == NetOpType::depthwise3x3 || op.type == NetOpType::relu || op.type == NetOpType::maxpool2 || op.type == NetOpType::upsample2 ||
        op.type == NetOpType::add)
      expected = in_channels;
    if (op.type == NetOpType::concat) expected = channels;
    if (op.channels != expected) refuse(format("operation %d makes %d channels, not %d", k, op.channels, expected));
    int out_level = level;
    if (op.type == NetOpType::maxpool2) out_level = level + 1;
    if (op.type == NetOpType::upsample2) {
      if (level == 0) refuse(format("operation %d enlarges beyond the input's size", k));
      out_level = level - 1;
    }
    most_halvings = std::max(most_halvings, out_level);
    if (op.type == NetOpType::conv3x3 || op.type == NetOpType::conv1x1 || op.type == NetOpType::depthwise3x3) {
      const size_t out = static_cast<size_t>(op.channels), cin = static_cast<size_t>(in_channels),
                   po = static_cast<size_t>(padded_channels(op.channels));
      if (op.type == NetOpType::conv3x3) {
        const std::vector<float> w = read_floats(in, out * cin * 9, "the weights");
        // Zeroed at the padded size first, since the loops fill just the real channels. With 3
        // inputs and 20 outputs (padded to 32), the weight of output 2, input 1, tap 4 moves from
        // (2 x 3 + 1) x 9 + 4 = 67 to (1 x 9 + 4) x 32 + 2 = 418.
        op.weights.assign(cin * 9 * po, 0.0f);
        for (size_t o = 0; o < out; ++o)
          for (size_t c = 0; c < cin; ++c)
            for (size_t t = 0; t < 9; ++t) op.weights[(c * 9 + t) * po + o] = w[(o * cin + c) * 9 + t];
      } else if (op.type == NetOpType::conv1x1) {
        const std::vector<float> w = read_floats(in, out * cin, "the weights");
        op.weights.assign(cin * po, 0.0f);
        for (size_t o = 0; o < out; ++o)
          for (size_t c = 0; c < cin; ++c) op.weights[c * po + o] = w[o * cin + c];
      } else {
        const std::vector<float> w = read_floats(in, out * 9, "the weights");
        // Each channel has its own nine taps and no input dimension; channels still come last, so
        // one tap of neighbouring channels lies side by side.
        op.weights.assign(9 * po, 0.0f);
        for (size_t c = 0; c < out; ++c)
          for (size_t t = 0; t < 9; ++t) op.weights[t * po + c] = w[c * 9 + t];
      }
      // Must be read after the weights, as the file stores them; it holds the real channels only
      // and is padded with zeros here.
      const std::vector<float> b = read_floats(in, out, "the bias");
      op.bias.assign(po, 0.0f);
      std::copy(b.begin(), b.end(), op.bias.begin());
    }
    // Both lists are extended only now, so an operation can never see its own output as an input.
    net.channels.push_back(op.channels);
    halvings.push_back(out_level);
    net.ops.push_back(std::move(op));
  }
  if (!in.at_end()) refuse("bytes are left after the last operation");
  if (net.channels.back() != 1) refuse(format("the output has %d channels, not 1", net.channels.back()));
  if (halvings.back() != 0) refuse("the output is not of the input's size");
  if (net.pad_multiple % (1 << most_halvings) != 0)
    refuse(format("pad_multiple %d is no multiple of 2^%d, the halvings", net.pad_multiple, most_halvings));
  return net;
}

}  // namespace pixchain

extern "C" {
// C linkage keeps the names unmangled, to match the assembled symbols. They are declared as arrays
// because the data begins at the symbol itself; a pointer would be loaded from the model's first
// bytes.
extern const uint8_t pix_boundary_net_begin[];
extern const uint8_t pix_boundary_net_end[];
}

namespace pixchain {

// The size is the distance between the two symbols. The span owns nothing and stays valid as long
// as the library is loaded.
std::span<const uint8_t> builtin_boundary_net_blob() {
  return {pix_boundary_net_begin, static_cast<size_t>(pix_boundary_net_end - pix_boundary_net_begin)};
}

}  // namespace pixchain
