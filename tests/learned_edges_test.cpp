// The learned detector: its net against PyTorch's probabilities of the
// fixture, the same floats from every vector set and thread count, the
// model file's checks, and the map of awkward images.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "io/fatal.hpp"
#include "detect/boundary_net.hpp"
#include "detect/edges.hpp"
#include "codec/image_file.hpp"
#include "detect/learned_edges.hpp"
#include "detect/net_run.hpp"
#include "tests/support.hpp"

namespace {

using pixchain::BoundaryNet;
using pixchain::NetIsa;

// The trailing slash matters, because the tests append bare file names to this path.
const std::string kFixtures = std::string(PIX_SOURCE_DIR) + "/tests/fixtures/net/";

BoundaryNet builtin() { return pixchain::parse_boundary_net(pixchain::builtin_boundary_net_blob()); }

// Lists the vector sets that this machine can run, so the loops over it cover fewer sets on an
// older processor instead of failing there.
std::vector<NetIsa> isas() {
  std::vector<NetIsa> all;
  for (NetIsa isa : {NetIsa::portable, NetIsa::avx2, NetIsa::avx512})
    if (pixchain::runs_net_isa(isa)) all.push_back(isa);
  return all;
}

// Takes the same two steps for every comparison: the image becomes the net's working tensor, then
// the net runs on it with the given thread count and vector set. The result is indexed by working
// pixel, so it lines up with the photograph's pixels only if the image was not reduced.
std::vector<float> probability_of(const pixchain::SampleImage& image, const BoundaryNet& net, int threads, NetIsa isa) {
  pixchain::ImageRows rows(image);
  const pixchain::NetTensor working = pixchain::working_image(rows, net, nullptr);
  return pixchain::net_probability(net, working, threads, isa);
}

TEST(LearnedEdges, NetMatchesTorchOnTheFixture) {
  const BoundaryNet net = builtin();
  const pixchain::SampleImage image = pixchain::read_image(kFixtures + "input.ppm");
  const std::string bytes = test::read_file(kFixtures + "probability.f32");
  // The file must hold one 4-byte float per pixel. This stops the test at once on a mismatch,
  // since the loop below indexes the net's result by the file's length.
  ASSERT_EQ(bytes.size(), 4u * static_cast<size_t>(image.info.width) * static_cast<size_t>(image.info.height));
  std::vector<float> torch(bytes.size() / 4);
  // The floats are copied as raw bytes, so the fixture is read in the machine's own byte order.
  std::memcpy(torch.data(), bytes.data(), bytes.size());
  // The portable run on one thread is the reference twice: against PyTorch within a tolerance,
  // then against the other runs bit for bit.
  const std::vector<float> first = probability_of(image, net, 1, NetIsa::portable);
  float worst = 0;
  for (size_t i = 0; i < torch.size(); ++i) worst = std::max(worst, std::fabs(first[i] - torch[i]));
  EXPECT_LT(worst, 1e-4f);
  // Every vector set and thread count: the same floats.
  for (NetIsa isa : isas())
    for (int threads : {1, 2, 5}) {
      SCOPED_TRACE(::testing::Message() << "isa " << static_cast<int>(isa) << ", threads " << threads);
      const std::vector<float> again = probability_of(image, net, threads, isa);
      // Comparing bytes is stricter than comparing floats with ==: 0.0 and -0.0 would count as
      // different here.
      EXPECT_EQ(std::memcmp(again.data(), first.data(), 4 * first.size()), 0);
    }
}

// A model file, word by word.
struct Blob {
  std::string bytes;
  // Appends the lowest byte first, whatever the machine's byte order: 64 becomes the bytes 40 00
  // 00 00 in hexadecimal. Returning the blob lets the calls be chained in file order.
  Blob& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(v >> (8 * i) & 255);
    return *this;
  }
  // Stores the bit pattern, not a converted integer: 1.0f is 3f800000, written as 00 00 80 3f.
  // This also lets a NaN reach the parser unchanged.
  Blob& f32(float v) { return u32(std::bit_cast<uint32_t>(v)); }
  Blob& floats(size_t n, float v) {
    for (size_t i = 0; i < n; ++i) f32(v);
    return *this;
  }
  // The header: pad_multiple, working side 64, no normalisation, one scale.
  static Blob header(uint32_t pad_multiple, uint32_t ops) {
    Blob b;
    // The 8 magic bytes put the version at byte 8, pad_multiple at 12, the working side at 16, six
    // floats at 20, the scale count at 44, the scale at 48 and the operation count at 52. The
    // first operation therefore starts at byte 56. The tests below patch bytes by these offsets.
    b.bytes = "PIXNET01";
    b.u32(1).u32(pad_multiple).u32(64);
    b.f32(0).f32(0).f32(0).f32(1).f32(1).f32(1);
    b.u32(1).f32(1).u32(ops);
    return b;
  }
  // Writes only the operation's words; weights and biases, where a type has them, must be appended
  // by the caller straight after. Tensor 0 is the net's input and operation k makes tensor k + 1,
  // so the second operation reads the first one's result as tensor 1.
  Blob& op(uint32_t type, const std::vector<uint32_t>& inputs, uint32_t channels, uint32_t dilation = 1) {
    u32(type).u32(static_cast<uint32_t>(inputs.size()));
    for (uint32_t i : inputs) u32(i);
    return u32(channels).u32(dilation);
  }
  // The span borrows the string's storage: it ends with the blob and must be taken again after
  // anything is appended. A temporary blob lives until the end of the full expression, which is
  // long enough for a call to refusal.
  std::span<const uint8_t> span() const { return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}; }
};

// Turns the parser's outcome into text, so that acceptance and each refusal can be compared in the
// same way. Only Fatal is caught; another exception would escape and fail the test.
std::string refusal(std::span<const uint8_t> blob) {
  try {
    pixchain::parse_boundary_net(blob);
  } catch (const pixchain::Fatal& f) {
    EXPECT_EQ(f.kind(), pixchain::ErrorKind::bad_input);
    return test::line_of(f);
  }
  return "accepted";
}

TEST(LearnedEdges, AModelFileThatIsNotWholeAndConsistentIsRefused) {
  const std::span<const uint8_t> builtin_blob = pixchain::builtin_boundary_net_blob();
  // The whole blob must pass first, or the refusals of its shortened copies would prove nothing.
  EXPECT_EQ(refusal(builtin_blob), "accepted");
  // Cut anywhere: the magic, the header, an op's words, its weights, the last byte.
  for (size_t length : {size_t{0}, size_t{7}, size_t{8}, size_t{13}, size_t{40}, size_t{60}, size_t{70}, size_t{200}, builtin_blob.size() / 2,
           builtin_blob.size() - 1}) {
    SCOPED_TRACE(length);
    // Only the prefix is checked, because the rest of the message depends on where the cut falls.
    // The word "accepted" does not contain it, so an accepted cut fails too.
    EXPECT_NE(refusal(builtin_blob.first(length)).find("boundary net: "), std::string::npos);
  }
  std::string longer(reinterpret_cast<const char*>(builtin_blob.data()), builtin_blob.size());
  longer += '\0';
  EXPECT_EQ(refusal({reinterpret_cast<const uint8_t*>(longer.data()), longer.size()}), "boundary net: bytes are left after the last operation\n");

  // A small model of each fault (conv1x1 3 -> 1 is the whole of a good one).
  const auto conv1 = [](Blob b, uint32_t input, uint32_t in_channels, float weight) {
    // One weight per input channel, then a single bias of 0, because the operation has one output
    // channel. With an in_channels that differs from the tensor read, the words after it would be
    // misaligned.
    b.op(2, {input}, 1).floats(in_channels, weight).f32(0);
    return b;
  };
  EXPECT_EQ(refusal(conv1(Blob::header(1, 1), 0, 3, 0.5f).span()), "accepted");
  Blob magic = conv1(Blob::header(1, 1), 0, 3, 0.5f);
  magic.bytes[3] = 'x';
  Blob version = conv1(Blob::header(1, 1), 0, 3, 0.5f);
  // Byte 8 is the lowest byte of the version word, so the parser reads 2 instead of 1.
  version.bytes[8] = 2;
  // Each model has one fault, and its operation count in the header matches the operations
  // appended. The last case is otherwise sound: two halvings and two enlargements return to the
  // input's size, but the halvings need a multiple of 2 x 2 = 4 and the header says 2. The concat
  // case reads the 3-channel input twice, hence 6 expected channels.
  const struct {
    const char* name;
    Blob blob;
    const char* message;
  } cases[] = {
      {"magic", magic, "not a model file (no PIXNET01 at its start)"},
      {"version", version, "version 2 is not 1"},
      {"a weight that is no number", conv1(Blob::header(1, 1), 0, 3, NAN), "the weights is not a finite number"},
      {"no operation", Blob::header(1, 0), "op_count 0 is out of range (1 to 4096)"},
      {"an unknown type", Blob::header(1, 1).op(9, {0}, 1), "operation 0 has the unknown type 9"},
      {"an input not made yet", conv1(Blob::header(1, 1), 1, 3, 0.5f), "operation 0 reads tensor 1, which is not made before it"},
      {"a dilation of 3", Blob::header(1, 1).op(1, {0}, 1, 3), "operation 0 has dilation 3 (1 or 2)"},
      {"a relu that changes the channels", Blob::header(1, 2).op(4, {0}, 4).op(2, {1}, 1), "operation 0 makes 4 channels, not 3"},
      {"a concat of the wrong sum", Blob::header(1, 1).op(8, {0, 0}, 5), "operation 0 makes 5 channels, not 6"},
      {"an add of two sizes", Blob::header(2, 2).op(5, {0}, 3).op(7, {0, 1}, 3), "operation 1 joins tensors of different sizes"},
      {"an add of one input", Blob::header(1, 1).op(7, {0}, 3), "operation 0 (add) takes two inputs, not 1"},
      {"two inputs to a relu", Blob::header(1, 1).op(4, {0, 0}, 3), "operation 0 takes one input, not 2"},
      {"an enlargement beyond the input", Blob::header(1, 1).op(6, {0}, 3), "operation 0 enlarges beyond the input's size"},
      {"an output of 3 channels", Blob::header(1, 1).op(4, {0}, 3), "the output has 3 channels, not 1"},
      {"an output of half the size", conv1(Blob::header(2, 2).op(5, {0}, 3), 1, 3, 0.5f), "the output is not of the input's size"},
      {"a pad_multiple of no use to the poolings", conv1(Blob::header(2, 5).op(5, {0}, 3).op(5, {1}, 3).op(6, {2}, 3).op(6, {3}, 3), 4, 3, 1),
          "pad_multiple 2 is no multiple of 2^2, the halvings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole line is compared, so the operation's index and the numbers in each message are
    // checked as well as the reason.
    EXPECT_EQ(refusal(c.blob.span()), std::string("boundary net: ") + c.message + "\n");
  }
}

// What the fixture's net has no op of: a depthwise convolution (dilation
// 2, zero beyond the image), by hand.
TEST(LearnedEdges, ADepthwiseConvolutionByHand) {
  // depthwise: channel 0 its centre tap, channel 1 its top-left tap (two
  // pixels up and left at dilation 2), channel 2 only its bias 0.5; then
  // logit = c0 + 10 c1 + 100 c2.
  Blob b = Blob::header(1, 2).op(3, {0}, 3, 2);
  // The weights go channel by channel, nine taps each in row order: tap 0 is the top left one and
  // tap 4 the centre.
  for (int c = 0; c < 3; ++c)
    for (int t = 0; t < 9; ++t) b.f32((c == 0 && t == 4) || (c == 1 && t == 0) ? 1.0f : 0.0f);
  // The three biases follow all 27 weights, one for each channel.
  b.f32(0).f32(0).f32(0.5f);
  b.op(2, {1}, 1).f32(1).f32(10).f32(100).f32(0);
  const BoundaryNet net = pixchain::parse_boundary_net(b.span());
  // The sizes are height, width, channels: 4 rows of 5 pixels. Different sides expose a swap of
  // the two.
  pixchain::NetTensor input(4, 5, 3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      // Channel 0 numbers the pixels, so a value taken from the wrong place shows. Channel 2 is
      // not filled here; its taps are all zero, and only its bias counts.
      input.at(y, x)[0] = static_cast<float>(y * 5 + x);
      // Row values start at 1, so a pixel read inside the image cannot be mistaken for the zero
      // beyond it.
      input.at(y, x)[1] = static_cast<float>(y + 1);
    }
  for (NetIsa isa : isas()) {
    const std::vector<float> logits = pixchain::net_logits(net, input, 1, isa);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // The tap reads row y - 2, whose channel 1 holds (y - 2) + 1 = y - 1. At y = 3, x = 4 the
        // logit is 19 + 10 x 2 + 50 = 89; at y = 1 the tap lies above the image and adds 0.
        const float shifted = y >= 2 && x >= 2 ? static_cast<float>(y - 1) : 0.0f;
        // Exact equality is fair here: the inputs, weights and sums are small whole numbers and
        // halves, which a float holds without rounding.
        EXPECT_EQ(logits[static_cast<size_t>(y * 5 + x)], static_cast<float>(y * 5 + x) + 10 * shifted + 50) << y << " " << x;
      }
  }
}

// An image of samples from `value` (channels 1 or 3, 8 or 16 bits).
pixchain::SampleImage image_of(int width, int height, int channels, int depth, uint32_t (*value)(int x, int y, int c)) {
  pixchain::SampleImage image;
  image.info = {width, height, channels, depth, depth == 16 ? 65535.0f : 255.0f};
  // The row size comes from info, so info has to be filled in before this line.
  image.bytes.resize(image.info.row_bytes() * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c) {
        // Counts samples, not bytes: rows follow each other without padding and the channels of a
        // pixel are adjacent. A 16-bit sample therefore starts at byte 2 * i.
        const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width * channels) + static_cast<size_t>(x * channels + c);
        const uint32_t v = value(x, y, c);
        if (depth == 16) {
          const auto sample = static_cast<uint16_t>(v);
          std::memcpy(image.bytes.data() + 2 * i, &sample, 2);
        } else {
          // Keeps the low 8 bits, so larger values wrap: the shading of scene reaches 256 in
          // channel 0 at x = 784, which is stored as 0.
          image.bytes[i] = static_cast<uint8_t>(v);
        }
      }
  return image;
}

// Discs and a bar of several colours over shading.
uint32_t scene(int x, int y, int c) {
  // The disc has radius 25 around (60, 40). The bar covers columns 101 to 179 and rows 61 to 74,
  // as its bounds are strict. The two do not overlap.
  const bool disc = std::hypot(x - 60, y - 40)<25, bar = x> 100 && x < 180 && y > 60 && y < 75;
  return static_cast<uint32_t>(disc ? 200 - 60 * c : bar ? 40 + 70 * c : 60 + x / 4 + 10 * c);
}

pixchain::CharImage learned_map(const pixchain::SampleImage& image, int threads = 1, pixchain::CharImage* lightness = nullptr,
    const NetIsa* isa = nullptr) {
  pixchain::ImageRows rows(image);
  return pixchain::detect_learned_edges(rows, nullptr, lightness, threads, nullptr, isa);
}

// At the photograph's own pixels: a step is one line at its place, a disc
// its circle, each above whatever else the net finds (near the corners).
TEST(LearnedEdges, AStepAndADiscAreTheirOutlines) {
  // The brightness changes between columns 31 and 32, so a line on either side of the boundary
  // counts as in place.
  const pixchain::CharImage step = learned_map(image_of(64, 64, 1, 8, [](int x, int, int) { return x < 32 ? 50u : 150u; }));
  const pixchain::CharImage disc = learned_map(
      image_of(96, 96, 3, 8, [](int x, int y, int) { return std::hypot(x - 47.5, y - 47.5) < 25 ? 200u : 60u; }));
  const struct {
    const char* name;
    // A reference, so the two maps above must outlive the table.
    const pixchain::CharImage& map;
    bool (*on)(int x, int y);
    // The least number of edge pixels on the outline. For the step it is 60 of the 64 rows; for
    // the disc, 80 percent of the circumference: 0.8 x 157.08 = 125.7, cut to 125.
    int least;
  } cases[] = {
      {"step", step, [](int x, int) { return x == 31 || x == 32; }, 60},
      {"disc", disc, [](int x, int y) { return std::fabs(std::hypot(x - 47.5, y - 47.5) - 25) < 1.5; }, static_cast<int>(0.8 * 2 * M_PI * 25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int on = 0, weakest_on = 255, strongest_off = 0;
    for (int y = 0; y < c.map.height; ++y)
      for (int x = 0; x < c.map.width; ++x) {
        const int v = c.map.at(y, x);
        // Zero means no edge; counting it would pull weakest_on down to 0 wherever the outline's
        // band is wider than the line.
        if (v == 0) continue;
        if (c.on(x, y)) {
          ++on;
          weakest_on = std::min(weakest_on, v);
        } else {
          strongest_off = std::max(strongest_off, v);
        }
      }
    EXPECT_GE(on, c.least);
    // The comparison needs the count above: with no pixel on the outline, weakest_on would still
    // be 255 and this would pass.
    EXPECT_GT(weakest_on, strongest_off);
  }
}

TEST(LearnedEdges, TheSameMapForEveryThreadCountAndVectorSet) {
  const pixchain::SampleImage image = image_of(203, 117, 3, 8, scene);
  pixchain::CharImage lightness;
  const pixchain::CharImage one = learned_map(image, 1, &lightness);
  // Guards the comparisons below, which would also hold between empty maps.
  EXPECT_GT(std::count_if(one.pixels.begin(), one.pixels.end(), [](uint8_t v) { return v != 0; }), 100);
  // Fainter values are left out, and the floor is met.
  uint8_t least = 255;
  for (uint8_t v : one.pixels)
    if (v) least = std::min(least, v);
  // Equality checks both halves: no set pixel is below the floor, and at least one lies exactly on
  // it.
  EXPECT_EQ(least, pixchain::kLeastValue);
  for (int threads : {2, 5}) {
    pixchain::CharImage again_lightness;
    EXPECT_TRUE(learned_map(image, threads, &again_lightness).pixels == one.pixels) << threads;
    EXPECT_TRUE(again_lightness.pixels == lightness.pixels);
  }
  // Naming the set through the pointer must give the map that was made without naming one.
  for (NetIsa isa : isas()) EXPECT_TRUE(learned_map(image, 3, nullptr, &isa).pixels == one.pixels) << static_cast<int>(isa);
  // The lightness the overlay is drawn over is the fast detector's.
  pixchain::CharImage fast_lightness;
  pixchain::ImageRows rows(image);
  pixchain::detect_edges(rows, pixchain::EdgeOptions().set_detector(pixchain::EdgeDetector::fast), nullptr, {}, &fast_lightness);
  EXPECT_TRUE(fast_lightness.pixels == lightness.pixels);
}

// Grey is R = G = B, and 16-bit samples v x 257 are the 8-bit v.
TEST(LearnedEdges, GreyAndSixteenBitsAreTheirEightBitColour) {
  // Ignores the channel it is asked for and takes channel 1 of the scene, so the three colour
  // samples of a pixel are equal.
  const auto grey = [](int x, int y, int) { return scene(x, y, 1); };
  const pixchain::CharImage colour = learned_map(image_of(90, 71, 3, 8, grey));
  EXPECT_TRUE(learned_map(image_of(90, 71, 1, 8, grey)).pixels == colour.pixels);
  // The factor maps the ranges onto each other exactly, since 255 x 257 = 65535; a sample keeps
  // the same fraction of its maximum.
  EXPECT_TRUE(learned_map(image_of(90, 71, 3, 16, [](int x, int y, int) { return 257 * scene(x, y, 1); })).pixels == colour.pixels);
}

TEST(LearnedEdges, AnySizeFromOnePixel) {
  for (const auto& [width, height] : {std::pair{1, 1}, {1, 40}, {37, 1}, {2, 3}, {5, 9}, {33, 17}}) {
    SCOPED_TRACE(::testing::Message() << width << " x " << height);
    const pixchain::CharImage map = learned_map(image_of(width, height, 3, 8, scene));
    ASSERT_EQ(map.width, width);
    ASSERT_EQ(map.height, height);
    // The outermost ring must be empty. In the images with a side of 1 or 2 every pixel belongs to
    // it, so their whole map is zero.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (x == 0 || y == 0 || x == width - 1 || y == height - 1) {
          EXPECT_EQ(map.at(y, x), 0);
        }
  }
}

// A photograph beyond the working side by more than a quarter is reduced
// by area average: doubled, it is its own working image again; within a
// quarter it is used as it is.
TEST(LearnedEdges, ALargePhotographIsReducedToTheWorkingSide) {
  const BoundaryNet net = builtin();
  const int side = net.working_side;
  const pixchain::SampleImage original = image_of(side, 21, 3, 8, scene);
  // Each original pixel becomes a block of 2 x 2 equal samples, so the average over the block is
  // the sample itself and the tensors can be compared exactly.
  pixchain::SampleImage doubled = image_of(2 * side, 42, 3, 8, [](int x, int y, int c) { return scene(x / 2, y / 2, c); });
  pixchain::ImageRows original_rows(original), doubled_rows(doubled);
  const pixchain::NetTensor a = pixchain::working_image(original_rows, net, nullptr), b = pixchain::working_image(doubled_rows, net, nullptr);
  ASSERT_EQ(b.width, side);
  ASSERT_EQ(b.height, 21);
  EXPECT_TRUE(a.data == b.data);
  // The widest photograph that is still used as it is: with a working side of 64 it would be 80
  // pixels.
  const pixchain::SampleImage within = image_of(side + side / 4, 9, 3, 8, scene);
  pixchain::ImageRows within_rows(within);
  EXPECT_EQ(pixchain::working_image(within_rows, net, nullptr).width, side + side / 4);
  // The net works on the reduced image, but the map has to come back at the photograph's own size.
  const pixchain::CharImage map = learned_map(doubled);
  EXPECT_EQ(map.width, 2 * side);
  EXPECT_EQ(map.height, 42);
}

}  // namespace
