// Photographs: the image readers, on small files made here, and the edge
// detector on images whose edges are known.
#include <spng.h>
#include <tiffio.h>

#include <cstdio>
// jpeglib.h needs the size types first.
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "io/fatal.hpp"
#include "codec/pgm.hpp"
#include "detect/edges.hpp"
#include "codec/image_file.hpp"
#include "detect/row_stages.hpp"
#include "pixchain/job.hpp"
#include "pixchain/output.hpp"
#include "pixchain/photographs.hpp"
#include "pixchain/threshold.hpp"
#include "job/overlay.hpp"
#include "job/pixthresh.hpp"
#include "codec/run_deflate.hpp"
#include "tests/support.hpp"

namespace {

// Four pixels, (R, G, B) each; grey formats take R.
const int kColours[4][3] = {{10, 20, 30}, {200, 100, 50}, {0, 0, 0}, {255, 255, 255}};

// What png() may vary. A null pointer or false leaves the feature out; the pointers are borrowed
// and must stay valid until png() returns.
struct PngOptions {
  int width = 2, height = 2;
  const spng_plte* palette = nullptr;
  bool interlaced = false;
  std::vector<spng_text>* texts = nullptr;
  spng_iccp* profile = nullptr;
  bool tightest = false;  // deflate at level 9, rows unfiltered
};

// Encodes raw as a PNG in memory. The samples must already be laid out as the header says: rows
// packed to whole bytes, 16-bit samples big-endian, palette images as indices.
std::string png(int color_type, int depth, const std::vector<unsigned char>& raw, const PngOptions& o = {}) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  // Must be set before encoding, so that libspng gathers the file in a buffer of its own, fetched
  // below.
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr header{};
  header.width = static_cast<uint32_t>(o.width);
  header.height = static_cast<uint32_t>(o.height);
  header.bit_depth = static_cast<uint8_t>(depth);
  header.color_type = static_cast<uint8_t>(color_type);
  header.interlace_method = o.interlaced ? 1 : 0;
  spng_set_ihdr(ctx, &header);
  // Level 9 and no row filter make long runs of equal bytes, which deflate packs best; the flat
  // picture test depends on it.
  if (o.tightest) {
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, 9);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
  }
  // libspng's setter takes a pointer to non-const, which is why the const goes.
  if (o.palette) spng_set_plte(ctx, const_cast<spng_plte*>(o.palette));
  if (o.texts) {
    EXPECT_EQ(spng_set_text(ctx, o.texts->data(), static_cast<uint32_t>(o.texts->size())), 0);
  }
  if (o.profile) {
    EXPECT_EQ(spng_set_iccp(ctx, o.profile), 0);
  }
  // SPNG_FMT_PNG says that raw has the header's own format, and SPNG_ENCODE_FINALIZE ends the file
  // with its IEND chunk.
  EXPECT_EQ(spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t size = 0;
  int error = 0;
  void* bytes = spng_get_png_buffer(ctx, &size, &error);
  std::string out(static_cast<const char*>(bytes), size);
  // The buffer belongs to the caller once it has been fetched, so it is freed apart from the
  // context, after the copy is made.
  free(bytes);
  spng_ctx_free(ctx);
  return out;
}

// Samples of the four pixels in `channels` (1 grey, 2 grey+alpha, 3 RGB, 4
// RGBA), 8 or 16 bits big-endian; 16-bit samples are v * 257.
std::vector<unsigned char> samples(int channels, int depth) {
  std::vector<unsigned char> raw;
  for (const auto& c : kColours)
    for (int k = 0; k < channels; ++k) {
      const int v = k < 3 && channels >= 3 ? c[k] : k == 0 || channels == 1 ? c[0] : 128;  // alpha 128
      if (depth == 16) raw.push_back(static_cast<unsigned char>(v));                       // v * 257: both bytes v
      raw.push_back(static_cast<unsigned char>(v));
    }
  return raw;
}

// High byte first, as PGM and PPM store samples above 255: 999 becomes 03 E7.
std::string be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }

// An image's samples as ints, row by row, channel by channel.
std::vector<int> samples_of(const pixchain::SampleImage& image) {
  std::vector<int> out;
  // Counts samples, not pixels, so an RGB image gives three ints a pixel.
  const size_t n = image.bytes.size() / image.info.sample_bytes();
  for (size_t i = 0; i < n; ++i) {
    if (image.info.depth == 16) {
      uint16_t v;
      // A 16-bit sample is held in the machine's own byte order, whatever the order in its file;
      // memcpy reads it without asking for alignment.
      std::memcpy(&v, image.bytes.data() + 2 * i, 2);
      out.push_back(v);
    } else {
      out.push_back(image.bytes[i]);
    }
  }
  return out;
}

TEST(ImageReader, EveryFormatDepthAndColourType) {
  // The expected samples. Grey takes R alone, and 16-bit values are v * 257, so 255 becomes 65535
  // and both depths reach the top of their range.
  std::vector<int> grey, colour, grey16, colour16;
  for (const auto& c : kColours) {
    grey.push_back(c[0]);
    grey16.push_back(c[0] * 257);
    for (int k = 0; k < 3; ++k) {
      colour.push_back(c[k]);
      colour16.push_back(c[k] * 257);
    }
  }
  std::string p5, p6, p5_16 = "P5\n# sixteen bits\n2 2\n65535\n", p3 = "P3 2 2 255\n", p2 = "P2\n# a comment\n2 2\n255\n";
  for (const auto& c : kColours) {
    p5 += static_cast<char>(c[0]);
    for (int k = 0; k < 3; ++k) p6 += static_cast<char>(c[k]);
    p5_16 += be16(c[0] * 257);
    p3 += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
    p2 += std::to_string(c[0]) + " ";
  }
  // The palette holds the four colours in order, so the indices 0, 1, 2, 3 must come back as the
  // RGB image.
  spng_plte palette{};
  palette.n_entries = 4;
  for (int i = 0; i < 4; ++i)
    palette.entries[i] = {static_cast<uint8_t>(kColours[i][0]), static_cast<uint8_t>(kColours[i][1]), static_cast<uint8_t>(kColours[i][2]), 255};
  PngOptions with_palette;
  with_palette.palette = &palette;
  // The samples are expected as stored, not stretched to the depth: a maximum of 1000 leaves 999
  // and 3 alone and travels in max_value. Only the 1-bit PNG is scaled; its first row, 0x40, holds
  // the bits 0 and 1, read as 0 and 255.
  const struct {
    const char* name;
    std::string bytes;
    int channels, depth;
    float max_value;
    std::vector<int> samples;
  } cases[] = {
      {"P5 8-bit", "P5 2 2 255\n" + p5, 1, 8, 255, grey},
      {"P5 16-bit", p5_16, 1, 16, 65535, grey16},
      {"P5 maximum 1000", "P5 2 1 1000\n" + be16(999) + be16(3), 1, 16, 1000, {999, 3}},
      {"P2 with a comment", p2, 1, 8, 255, grey},
      {"P6 8-bit", "P6 2 2 255\n" + p6, 3, 8, 255, colour},
      {"P3", p3, 3, 8, 255, colour},
      {"PNG grey 8", png(SPNG_COLOR_TYPE_GRAYSCALE, 8, samples(1, 8)), 1, 8, 255, grey},
      {"PNG grey 16", png(SPNG_COLOR_TYPE_GRAYSCALE, 16, samples(1, 16)), 1, 16, 65535, grey16},
      {"PNG grey 1 bit, scaled", png(SPNG_COLOR_TYPE_GRAYSCALE, 1, {0x40, 0x00}), 1, 8, 255, {0, 255, 0, 0}},
      {"PNG grey and alpha 8", png(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, samples(2, 8)), 1, 8, 255, grey},
      {"PNG RGB 8", png(SPNG_COLOR_TYPE_TRUECOLOR, 8, samples(3, 8)), 3, 8, 255, colour},
      {"PNG RGBA 16", png(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, samples(4, 16)), 3, 16, 65535, colour16},
      {"PNG palette 8", png(SPNG_COLOR_TYPE_INDEXED, 8, {0, 1, 2, 3}, with_palette), 3, 8, 255, colour},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pixchain::SampleImage image = pixchain::read_image_bytes(c.bytes, "img");
    EXPECT_EQ(image.info.width, 2);
    // Every image is 2 pixels wide, so the height follows from the samples: 12 of RGB give 12 / 2
    // / 3 = 2, and the two of the maximum 1000 case give 1.
    EXPECT_EQ(image.info.height, static_cast<int>(c.samples.size()) / 2 / c.channels);
    EXPECT_EQ(image.info.channels, c.channels);
    EXPECT_EQ(image.info.depth, c.depth);
    EXPECT_EQ(image.info.max_value, c.max_value);
    EXPECT_EQ(samples_of(image), c.samples);
  }
}

// Every depth and colour type, interlaced, reads as the same image not
// interlaced: on a 13 x 11 image every pass holds pixels and several are
// partial.
TEST(ImageReader, InterlacedPngIsTheSameImage) {
  const int width = 13, height = 11;
  spng_plte palette{};
  palette.n_entries = 256;
  // Red equals the index, so no two entries are alike and a pixel unpacked to the wrong index
  // shows in its colour.
  for (int i = 0; i < 256; ++i) palette.entries[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7), 255};
  const struct {
    int color_type, channels;
    std::vector<int> depths;
  } kinds[] = {
      {SPNG_COLOR_TYPE_GRAYSCALE, 1, {1, 2, 4, 8, 16}},
      {SPNG_COLOR_TYPE_TRUECOLOR, 3, {8, 16}},
      {SPNG_COLOR_TYPE_INDEXED, 1, {1, 2, 4, 8}},
      {SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 2, {8, 16}},
      {SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 4, {8, 16}},
  };
  for (const auto& kind : kinds)
    for (int depth : kind.depths) {
      SCOPED_TRACE(std::to_string(kind.color_type) + " at " + std::to_string(depth) + " bits");
      // Packed rows of samples 16 y + x (and more for the other channels), cut to the depth.
      const size_t row_bits = static_cast<size_t>(width * kind.channels * depth);
      // Each row starts on a byte: 13 samples of 1 bit take 13 bits, hence 2 bytes with the last 3
      // bits unused. The zeros matter, as samples below 16 bits are or-ed in.
      std::vector<unsigned char> raw(static_cast<size_t>(height) * ((row_bits + 7) / 8), 0);
      for (int y = 0; y < height; ++y)
        for (int i = 0; i < width * kind.channels; ++i) {
          // The product is formed before the mask. For y = 1 and i = 2 the number is 16 + 6 + 1 =
          // 23: at 2 bits 23 & 3 = 3, at 16 bits 23 * 257 = 5911, or 0x1717.
          const unsigned v = static_cast<unsigned>(16 * y + i * 3 + 1) * (depth == 16 ? 257u : 1u) & ((1u << depth) - 1);
          // The sample's place in bits from the start of raw, with the padding at the end of each
          // row counted in.
          const size_t bit = static_cast<size_t>(y) * ((row_bits + 7) / 8) * 8 + static_cast<size_t>(i * depth);
          if (depth == 16) {
            raw[bit / 8] = static_cast<unsigned char>(v >> 8);
            raw[bit / 8 + 1] = static_cast<unsigned char>(v);
          } else {
            // Samples fill a byte from its high end: at 2 bits the second sample begins at bit 2
            // and is shifted left by 8 - 2 - 2 = 4.
            raw[bit / 8] |= static_cast<unsigned char>(v << (8 - depth - bit % 8));
          }
        }
      // An indexed image of depth d may have at most 2^d palette entries, so the count is cut to 4
      // at 2 bits, for example.
      palette.n_entries = kind.color_type == SPNG_COLOR_TYPE_INDEXED ? 1u << depth : 256u;
      PngOptions plain;
      plain.width = width, plain.height = height, plain.palette = &palette;
      PngOptions interlaced = plain;
      interlaced.interlaced = true;
      // Kept in a variable because it is read twice, once whole and once through the row source
      // below.
      const std::string interlaced_png = png(kind.color_type, depth, raw, interlaced);
      const pixchain::SampleImage expected = pixchain::read_image_bytes(png(kind.color_type, depth, raw, plain), "plain");
      const pixchain::SampleImage got = pixchain::read_image_bytes(interlaced_png, "interlaced");
      EXPECT_EQ(got.info.width, width);
      EXPECT_EQ(got.info.height, height);
      const std::vector<int> a = samples_of(expected), b = samples_of(got);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
      // And as the detector reads it, row by row.
      pixchain::ReaderRows rows(pixchain::open_image_bytes(interlaced_png, "interlaced"));
      // The detector takes the interlaced file as rows and the plain one as a finished image;
      // equal maps show that the rows arrive complete and from top to bottom.
      EXPECT_EQ(pixchain::detect_edges(rows).pixels, pixchain::detect_edges(expected).pixels);
    }
}

// A PNG of a few megabytes, as photographs are: its data chunk alone is
// larger than any bound on the chunks beside the image.
TEST(ImageReader, APngOfMegabytesIsRead) {
  // 1500 x 1500 random bytes, 2,250,000 of them, hardly shrink under deflate. That keeps the file
  // above the 2 MiB (2,097,152 bytes) asserted below.
  const int side = 1500;
  std::mt19937 random(9);
  std::vector<unsigned char> raw(static_cast<size_t>(side) * side);
  for (unsigned char& v : raw) v = static_cast<unsigned char>(random());
  PngOptions big;
  big.width = big.height = side;
  const std::string file = png(SPNG_COLOR_TYPE_GRAYSCALE, 8, raw, big);
  ASSERT_GT(file.size(), size_t{2} << 20);
  const pixchain::SampleImage image = pixchain::read_image_bytes(file, "img");
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image.bytes.begin()));
}

// The refusal of headers that claim more pixels than their data can hold
// leaves room for what deflate does at its best: a flat colour picture.
TEST(ImageReader, AFlatPngCompressedAsFarAsDeflateGoesIsRead) {
  // Grey and RGB both, since the number of samples a pixel enters into how much data a header
  // promises.
  for (const int color_type : {SPNG_COLOR_TYPE_GRAYSCALE, SPNG_COLOR_TYPE_TRUECOLOR}) {
    SCOPED_TRACE(color_type);
    const int width = 20000, height = 200, channels = color_type == SPNG_COLOR_TYPE_TRUECOLOR ? 3 : 1;
    // One value everywhere: 4,000,000 bytes in grey and 12,000,000 in RGB.
    const std::vector<unsigned char> raw(static_cast<size_t>(width) * height * static_cast<size_t>(channels), 77);
    PngOptions big;
    big.width = width;
    big.height = height;
    big.tightest = true;
    const std::string file = png(color_type, 8, raw, big);
    // The division is in integers, so the ratio must be at least 851: a grey file of at most 4,700
    // bytes. A weaker encoder would leave the reader's limit untested.
    ASSERT_GT(raw.size() / file.size(), 850u);  // near deflate's most, about 1032 to 1
    const pixchain::SampleImage image = pixchain::read_image_bytes(file, "img");
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), image.bytes.begin()));
  }
}

// Chunks beside the image are no part of its size: a large profile or a
// compressed XMP packet many times the file's size is read past.
TEST(ImageReader, LargeMetadataDoesNotRefuseTheImage) {
  std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
  while (xmp.size() < 120000) xmp += "<rdf:Description about=\"\"/>";
  std::vector<spng_text> texts(1);
  std::strcpy(texts[0].keyword, "XML:com.adobe.xmp");
  texts[0].type = SPNG_ITXT;
  texts[0].length = xmp.size();
  texts[0].text = xmp.data();
  texts[0].compression_flag = 1;
  texts[0].language_tag = const_cast<char*>("");
  texts[0].translated_keyword = const_cast<char*>("");
  std::string icc(60000, '\0');
  for (size_t i = 0; i < icc.size(); ++i) icc[i] = static_cast<char>(i * 131 % 251);
  spng_iccp profile{};
  std::strcpy(profile.profile_name, "big profile");
  profile.profile_len = icc.size();
  profile.profile = icc.data();
  PngOptions with_text, with_profile;
  with_text.texts = &texts;
  with_profile.profile = &profile;
  for (const std::string& file :
      {png(SPNG_COLOR_TYPE_GRAYSCALE, 8, samples(1, 8), with_text), png(SPNG_COLOR_TYPE_GRAYSCALE, 8, samples(1, 8), with_profile)}) {
    const pixchain::SampleImage image = pixchain::read_image_bytes(file, "img");
    EXPECT_EQ(samples_of(image), std::vector<int>({10, 200, 0, 255}));
  }
  EXPECT_LT(png(SPNG_COLOR_TYPE_GRAYSCALE, 8, samples(1, 8), with_text).size(), 20000u);
}

// A P5 map that pixchain reads is read with the same header rules, so that
// the two never see different pixels; others by the format's own rules.
TEST(ImageReader, P5HeadersAsPixchainReadsThem) {
  // Nine different values for a 3 x 3 map, so that starting the raster even one byte off would
  // change the pixels.
  const std::string raster = "\x01\x02\x03\x04\x05\x06\x07\x08\x09";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"a comment right after the depth", "P5 3 3 255#comment\n" + raster},
      {"words after the depth", "P5 3 3 255 and more\n" + raster},
      {"multi-line with comments", "P5\n# one\n# two\n3 3\n255\n" + raster},
      {"the usual", "P5 3 3 255\n" + raster},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.write("m.pgm", c.bytes);
    // The same bytes go through both readers, one from a file and one from memory. Only their
    // agreement is asked here, not particular pixels.
    const pixchain::CharImage map = pixchain::read_pgm(dir.file("m.pgm"));
    const pixchain::SampleImage image = pixchain::read_image_bytes(c.bytes, "img");
    // Copied into vectors of one type to compare them, which compares their sizes too.
    EXPECT_EQ(std::vector<uint8_t>(image.bytes.begin(), image.bytes.end()), std::vector<uint8_t>(map.pixels.begin(), map.pixels.end()));
  }
}

// The CRC-32 that PNG uses, bit by bit: it starts from all ones, takes the low bit first and is
// inverted at the end. zlib.h declares a crc32 as well; the string argument selects this one.
uint32_t crc32(const std::string& bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG whose header says `side` x `side` (and `color_type`) but whose data
// is that of one grey pixel.
std::string lying_png(uint32_t side, uint8_t color_type = SPNG_COLOR_TYPE_GRAYSCALE) {
  // Starts from a valid file of one pixel, so that nothing but the patched header is at odds with
  // the data.
  PngOptions one;
  one.width = one.height = 1;
  std::string bytes = png(SPNG_COLOR_TYPE_GRAYSCALE, 8, {7}, one);
  // The header's fields start after 8 bytes of signature, 4 of length and 4 of type: width at 16,
  // height at 20, big-endian. 60000 is written as 00 00 EA 60.
  for (int i = 0; i < 4; ++i) {
    bytes[16 + static_cast<size_t>(i)] = static_cast<char>(side >> (24 - 8 * i));
    bytes[20 + static_cast<size_t>(i)] = static_cast<char>(side >> (24 - 8 * i));
  }
  bytes[25] = static_cast<char>(color_type);
  // The CRC covers the chunk's type and its 13 bytes of data, 17 bytes from offset 12, and stands
  // at 29. It is made again so that the file is refused for its claim and not for a broken
  // checksum.
  const uint32_t crc = crc32(bytes.substr(12, 17));
  for (int i = 0; i < 4; ++i) bytes[29 + static_cast<size_t>(i)] = static_cast<char>(crc >> (24 - 8 * i));
  return bytes;
}

TEST(ImageReader, RefusesBadCutAndLyingFiles) {
  const std::string good_png = png(SPNG_COLOR_TYPE_TRUECOLOR, 8, samples(3, 8));
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"not an image", "hello", "img: not an image of a known format (PGM, PPM, PNG, JPEG or TIFF)\n"},
      {"P4 is no grey level", "P4 2 2\n\xff", "img: not an image of a known format (PGM, PPM, PNG, JPEG or TIFF)\n"},
      {"P5 cut short", "P5 2 2 255\nabc", "img: file cut short: fewer samples than the header promises\n"},
      {"P5 promising 100000 x 100000", "P5 100000 100000 255\nabcd", "img: file cut short: fewer samples than the header promises\n"},
      {"P6 16-bit cut short", "P6 1 1 65535\n\x01\x02\x03\x04\x05", "img: file cut short: fewer samples than the header promises\n"},
      {"P2 cut short", "P2 2 2 255\n1 2 3", "img: file cut short: fewer samples than the header promises\n"},
      {"P2 sample above the maximum", "P2 2 2 15\n1 2 3 16\n", "img: a sample above the maximum value\n"},
      {"P5 sample above the maximum", "P5 2 1 15\n\x01\x10", "img: a sample above the maximum value\n"},
      {"P5 maximum 70000", "P5 1 1 70000\n\x01\x02", "img: maximum value out of range (1 to 65535)\n"},
      {"P5 zero width", "P5 0 2 255\n", "img: image size out of range\n"},
      {"P5 a 20-digit size", "P5 12345678901234567890 1 255\n", "img: a number too long for an image\n"},
      {"P5 no size", "P5 # only a comment\n", "img: no width in the header\n"},
      {"PNG promising 60000 x 60000", lying_png(60000), "img: image larger than its compressed data can hold\n"},
      // Within the bound as grey, beyond it as grey and alpha: each sample counts.
      {"PNG of grey and alpha promising 250 x 250", lying_png(250, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA),
          "img: image larger than its compressed data can hold\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      pixchain::read_image_bytes(c.bytes, "img");
      ADD_FAILURE() << "accepted";
    } catch (const pixchain::Fatal& failure) {
      EXPECT_EQ(test::line_of(failure), c.message);
      EXPECT_EQ(failure.kind(), pixchain::ErrorKind::bad_input);
    }
  }
  // A PNG cut anywhere before its end chunk is refused, never half read.
  for (size_t cut : {good_png.size() - 12, good_png.size() - 16, good_png.size() / 2, size_t{20}, size_t{9}}) {
    SCOPED_TRACE(cut);
    try {
      pixchain::read_image_bytes(good_png.substr(0, cut), "img");
      ADD_FAILURE() << "accepted";
    } catch (const pixchain::Fatal& failure) {
      EXPECT_EQ(test::line_of(failure).rfind("img: not a readable PNG image (", 0), 0u) << test::line_of(failure);
    }
  }
}

// --- JPEG and TIFF ------------------------------------------------------------

struct JpegOptions {
  int width = 16, height = 8, channels = 3;  // 1 grey, 3 RGB, 4 CMYK
  bool progressive = false;
  bool noise = false;                      // random samples: data in every coefficient
  std::vector<jpeg_scan_info> scans = {};  // a progression of one's own
};

// Blocks of 8 x 8 of one colour each, at quality 100 without subsampling:
// only the DC terms, which decode exactly (grey) or within the colour
// conversion's rounding (RGB).
std::string jpeg(const JpegOptions& o, std::vector<uint8_t>* samples = nullptr) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &bytes, &size);
  info.image_width = static_cast<JDIMENSION>(o.width);
  info.image_height = static_cast<JDIMENSION>(o.height);
  info.input_components = o.channels;
  info.in_color_space = o.channels == 1 ? JCS_GRAYSCALE : o.channels == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  for (int c = 0; c < info.num_components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
  if (o.progressive) jpeg_simple_progression(&info);
  if (!o.scans.empty()) {
    info.scan_info = o.scans.data();
    info.num_scans = static_cast<int>(o.scans.size());
  }
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(o.width * o.channels));
  if (samples) samples->clear();
  std::mt19937 random(3);
  for (int y = 0; y < o.height; ++y) {
    for (int x = 0; x < o.width; ++x)
      for (int c = 0; c < o.channels; ++c)
        row[static_cast<size_t>(x * o.channels + c)] = o.noise ? static_cast<uint8_t>(random())
                                                               : static_cast<uint8_t>(40 + 50 * c + 30 * (x / 8) + 60 * (y / 8));
    if (samples) samples->insert(samples->end(), row.begin(), row.end());
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  std::string out(reinterpret_cast<const char*>(bytes), size);
  jpeg_destroy_compress(&info);
  free(bytes);
  return out;
}

struct TiffOptions {
  int width = 13, height = 7;
  int bits = 8, samples = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t compression = COMPRESSION_NONE;
  bool planar = false, tiled = false;
  int rows_per_strip = 3, pages = 1;
  uint16_t sample_format = SAMPLEFORMAT_UINT;
  uint16_t orientation = 0;  // none written
};

// Samples 16 y + 3 i + 1 (and x 257 at 16 bits), in a file made by libtiff.
std::string tiff(const TiffOptions& o, std::vector<int>* samples = nullptr) {
  test::TempDir dir;
  TIFF* t = TIFFOpen(dir.file("t.tif").c_str(), "w");
  const auto value = [&](int y, int i) { return ((16 * y + 3 * i + 1) & 255) * (o.bits == 16 ? 257 : 1); };
  if (samples) samples->clear();
  for (int page = 0; page < o.pages; ++page) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, o.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, o.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, o.bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, o.samples);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, o.sample_format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, o.photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.compression);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    if (o.orientation) TIFFSetField(t, TIFFTAG_ORIENTATION, o.orientation);
    if (o.samples == 4 || o.samples == 2) {
      const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    const size_t bytes = static_cast<size_t>(o.bits / 8);
    const int planes = o.planar ? o.samples : 1, per_pixel = o.planar ? 1 : o.samples;
    if (o.bits != 8 && o.bits != 16) {  // a file to be refused: rows of zeros
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rows_per_strip);
      std::vector<uint8_t> zeros(static_cast<size_t>(TIFFScanlineSize64(t)), 0);
      for (int y = 0; y < o.height; ++y) TIFFWriteScanline(t, zeros.data(), static_cast<uint32_t>(y), 0);
    } else if (o.tiled) {
      TIFFSetField(t, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(t, TIFFTAG_TILELENGTH, 16);
      std::vector<uint8_t> tile(16 * 16 * static_cast<size_t>(per_pixel) * bytes, 0);
      for (int s = 0; s < planes; ++s)
        for (int ty = 0; ty < o.height; ty += 16)
          for (int tx = 0; tx < o.width; tx += 16) {
            std::fill(tile.begin(), tile.end(), 0);
            for (int y = ty; y < std::min(ty + 16, o.height); ++y)
              for (int x = tx; x < std::min(tx + 16, o.width); ++x)
                for (int k = 0; k < per_pixel; ++k) {
                  const int v = value(y, x * o.samples + (o.planar ? s : k));
                  const size_t at =
                      ((static_cast<size_t>(y - ty) * 16 + static_cast<size_t>(x - tx)) * static_cast<size_t>(per_pixel) + static_cast<size_t>(k)) *
                      bytes;
                  if (bytes == 2) {
                    const auto v16 = static_cast<uint16_t>(v);
                    std::memcpy(&tile[at], &v16, 2);
                  } else {
                    tile[at] = static_cast<uint8_t>(v);
                  }
                }
            TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, static_cast<uint16_t>(s));
          }
    } else {
      TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, o.rows_per_strip);
      std::vector<uint8_t> row(static_cast<size_t>(o.width * per_pixel) * bytes);
      for (int s = 0; s < planes; ++s)
        for (int y = 0; y < o.height; ++y) {
          for (int x = 0; x < o.width; ++x)
            for (int k = 0; k < per_pixel; ++k) {
              const int v = value(y, x * o.samples + (o.planar ? s : k));
              const size_t at = (static_cast<size_t>(x * per_pixel + k)) * bytes;
              if (bytes == 2) {
                const auto v16 = static_cast<uint16_t>(v);
                std::memcpy(&row[at], &v16, 2);
              } else {
                row[at] = static_cast<uint8_t>(v);
              }
            }
          TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), static_cast<uint16_t>(s));
        }
    }
    TIFFWriteDirectory(t);
  }
  TIFFClose(t);
  const int channels = o.photometric == PHOTOMETRIC_RGB ? 3 : 1;
  if (samples)
    for (int y = 0; y < o.height; ++y)
      for (int x = 0; x < o.width; ++x)
        for (int c = 0; c < channels; ++c) {
          const int v = value(y, x * o.samples + c);
          samples->push_back(o.photometric == PHOTOMETRIC_MINISWHITE ? (o.bits == 16 ? 65535 : 255) - v : v);
        }
  return dir.read("t.tif");
}

// A little-endian TIFF whose first directory's entries for `tags` (SHORT
// or LONG, one value) hold other values.
std::string tiff_with_tags(std::string file, const std::vector<std::pair<uint16_t, uint32_t>>& tags) {
  const auto get = [&](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(file[at + static_cast<size_t>(i)]);
    return v;
  };
  EXPECT_EQ(file.substr(0, 2), "II");
  const size_t directory = get(4, 4);
  for (uint32_t e = 0; e < get(directory, 2); ++e) {
    const size_t entry = directory + 2 + 12 * e;
    for (const auto& [tag, value] : tags)
      if (get(entry, 2) == tag)
        for (size_t i = 0; i < (get(entry + 2, 2) == TIFF_SHORT ? 2u : 4u); ++i) file[entry + 8 + i] = static_cast<char>(value >> (8 * i));
  }
  return file;
}

TEST(ImageReader, JpegBaselineAndProgressiveGreyAndColour) {
  for (const int channels : {1, 3})
    for (const bool progressive : {false, true}) {
      SCOPED_TRACE(std::to_string(channels) + (progressive ? " progressive" : " baseline"));
      JpegOptions o;
      o.channels = channels;
      o.progressive = progressive;
      // Filled by jpeg() with the samples it encoded, so the expected values and the file come
      // from one run.
      std::vector<uint8_t> expected;
      const std::string file = jpeg(o, &expected);
      const pixchain::SampleImage image = pixchain::read_image_bytes(file, "img");
      EXPECT_EQ(image.info.width, 16);
      EXPECT_EQ(image.info.height, 8);
      EXPECT_EQ(image.info.channels, channels);
      EXPECT_EQ(image.info.depth, 8);
      ASSERT_EQ(image.bytes.size(), expected.size());
      // Grey must be exact. Colour may be off by 2, for the conversion to YCbCr and back rounds
      // twice.
      for (size_t i = 0; i < expected.size(); ++i) ASSERT_NEAR(image.bytes[i], expected[i], channels == 1 ? 0 : 2) << i;
    }
}

// A progressive file holds its coefficients (128 bytes an 8 x 8 block) as
// it is read: within the memory at hand it is read, beyond it refused by
// that name, before anything is decoded; a baseline file holds none.
TEST(ImageReader, JpegCoefficientsWithinTheMemoryAtHand) {
  const std::string progressive = jpeg({.width = 256, .height = 256, .channels = 1, .progressive = true, .noise = true});
  const std::string baseline = jpeg({.width = 256, .height = 256, .channels = 1, .noise = true});
  const uint64_t needed = 32 * 32 * 128 + 256 * 256;  // the coefficients and the map
  const pixchain::SampleImage expected = pixchain::read_image_bytes(progressive, "img");
  const auto read_within = [](const std::string& file, uint64_t memory) {
    const std::unique_ptr<pixchain::ImageReader> reader = pixchain::open_image_bytes(file, "img", memory);
    pixchain::SampleImage image;
    image.info = reader->info();
    image.bytes.resize(image.info.row_bytes() * static_cast<size_t>(image.info.height));
    for (int y = 0; y < image.info.height; ++y) reader->read_row(image.bytes.data() + image.info.row_bytes() * static_cast<size_t>(y));
    reader->finish();
    return image;
  };
  EXPECT_TRUE(read_within(progressive, needed + 65536).bytes == expected.bytes);
  EXPECT_EQ(read_within(baseline, needed - 1).info.width, 256);
  try {
    read_within(progressive, needed - 1);
    ADD_FAILURE() << "accepted";
  } catch (const pixchain::Fatal& failure) {
    EXPECT_EQ(test::line_of(failure), "img: image too large for the memory at hand (256 x 256 pixels)\n");
    EXPECT_EQ(failure.kind(), pixchain::ErrorKind::out_of_memory);
  }
}

TEST(ImageReader, TiffDepthsColoursLayoutsAndCompressions) {
  const struct {
    const char* name;
    TiffOptions o;
  } cases[] = {
      {"grey 8, strips", {}},
      {"grey 16", {.bits = 16}},
      {"grey 8, min-is-white", {.photometric = PHOTOMETRIC_MINISWHITE}},
      {"grey 16, min-is-white", {.bits = 16, .photometric = PHOTOMETRIC_MINISWHITE}},
      {"grey and alpha", {.samples = 2}},
      {"RGB 8, LZW", {.samples = 3, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_LZW}},
      {"RGB 16, planes, deflate",
          {.bits = 16, .samples = 3, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_ADOBE_DEFLATE, .planar = true}},
      {"RGBA 8, tiles, PackBits",
          {.width = 37, .height = 21, .samples = 4, .photometric = PHOTOMETRIC_RGB, .compression = COMPRESSION_PACKBITS, .tiled = true}},
      {"RGB 8, planes in tiles", {.width = 20, .height = 17, .samples = 3, .photometric = PHOTOMETRIC_RGB, .planar = true, .tiled = true}},
      {"one strip of the whole image", {.width = 40, .height = 30, .compression = COMPRESSION_LZW, .rows_per_strip = 30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> expected;
    const std::string file = tiff(c.o, &expected);
    const pixchain::SampleImage image = pixchain::read_image_bytes(file, "img");
    EXPECT_EQ(image.info.width, c.o.width);
    EXPECT_EQ(image.info.height, c.o.height);
    EXPECT_EQ(image.info.depth, c.o.bits);
    EXPECT_EQ(samples_of(image), expected);
  }
}

// A JPEG with an APP1 segment of EXIF in the byte order `order` ("II" or
// "MM") whose first directory holds `entries` (tag, type, count, value:
// SHORT values in the field's first two bytes), right after its SOI.
std::string with_exif(const std::string& file, const std::string& order, const std::vector<std::array<uint32_t, 4>>& entries) {
  const bool little = order == "II";
  const auto put = [&](std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>(v >> (8 * (little ? i : bytes - 1 - i)));
  };
  std::string tiff = order;
  put(tiff, 42, 2);
  put(tiff, 8, 4);
  put(tiff, static_cast<uint32_t>(entries.size()), 2);
  for (const auto& [tag, type, count, value] : entries) {
    put(tiff, tag, 2);
    put(tiff, type, 2);
    put(tiff, count, 4);
    if (type == 3) {
      put(tiff, value, 2);
      put(tiff, 0, 2);
    } else {
      put(tiff, value, 4);
    }
  }
  put(tiff, 0, 4);
  const std::string data = std::string("Exif\0\0", 6) + tiff;
  return file.substr(0, 2) + "\xFF\xE1" + be16(static_cast<int>(data.size() + 2)) + data + file.substr(2);
}

// Where each orientation shows the stored pixel (y, x) of a w x h image:
// its row and column when shown.
std::pair<int, int> shown_at(int orientation, int y, int x, int w, int h) {
  switch (orientation) {
    case 2: return {y, w - 1 - x};
    case 3: return {h - 1 - y, w - 1 - x};
    case 4: return {h - 1 - y, x};
    case 5: return {x, y};
    case 6: return {x, h - 1 - y};
    case 7: return {w - 1 - x, h - 1 - y};
    case 8: return {w - 1 - x, y};
    default: return {y, x};
  }
}

// Each of the eight orientations, as a TIFF's tag (grey, and RGB of 16
// bits) and as a JPEG's EXIF (both byte orders), gives the image as stored
// moved where the orientation shows it; sizes swap for 5 to 8.
TEST(ImageReader, EveryOrientationIsShownUpright) {
  const std::string grey_jpeg = jpeg({.width = 32, .height = 16, .channels = 1});
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const TiffOptions grey = {.width = 13, .height = 7, .orientation = static_cast<uint16_t>(orientation)};
    const TiffOptions rgb16 =
        {.width = 5, .height = 3, .bits = 16, .samples = 3, .photometric = PHOTOMETRIC_RGB, .orientation = static_cast<uint16_t>(orientation)};
    TiffOptions grey_stored = grey, rgb16_stored = rgb16;
    grey_stored.orientation = rgb16_stored.orientation = 0;
    const uint32_t tag = static_cast<uint32_t>(orientation);
    const std::pair<std::string, std::string> files[] = {
        {tiff(grey), tiff(grey_stored)},
        {tiff(rgb16), tiff(rgb16_stored)},
        {with_exif(grey_jpeg, "II", {{0x010F, 2, 4, 0}, {0x0112, 3, 1, tag}}), grey_jpeg},
        {with_exif(grey_jpeg, "MM", {{0x0112, 3, 1, tag}}), grey_jpeg},
    };
    for (const auto& [file, stored_file] : files) {
      const pixchain::SampleImage stored = pixchain::read_image_bytes(stored_file, "img");
      const pixchain::SampleImage shown = pixchain::read_image_bytes(file, "img");
      const int w = stored.info.width, h = stored.info.height;
      ASSERT_EQ(shown.info.width, orientation >= 5 ? h : w);
      ASSERT_EQ(shown.info.height, orientation >= 5 ? w : h);
      const size_t pixel = static_cast<size_t>(stored.info.channels) * stored.info.sample_bytes();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const auto [row, column] = shown_at(orientation, y, x, w, h);
          ASSERT_TRUE(std::equal(stored.row(y) + static_cast<size_t>(x) * pixel, stored.row(y) + static_cast<size_t>(x + 1) * pixel,
              shown.row(row) + static_cast<size_t>(column) * pixel))
              << x << "," << y;
        }
      // As the detector reads it, row by row.
      pixchain::ReaderRows rows(pixchain::open_image_bytes(file, "img"));
      EXPECT_EQ(pixchain::detect_edges(rows).pixels, pixchain::detect_edges(shown).pixels);
    }
  }
  // EXIF that holds no orientation, or lies about where it is: as stored.
  const struct {
    const char* name;
    std::string file;
  } unturned[] = {
      {"an orientation of 9", with_exif(grey_jpeg, "II", {{0x0112, 3, 1, 9}})},
      {"an orientation as a LONG", with_exif(grey_jpeg, "II", {{0x0112, 4, 1, 6}})},
      {"two orientations in one entry", with_exif(grey_jpeg, "MM", {{0x0112, 3, 2, 6}})},
      // SOI, APP1's marker and length, "Exif\0\0": the TIFF header from byte 12.
      {"a directory beyond the segment", with_exif(grey_jpeg, "II", {{0x0112, 3, 1, 6}}).replace(16, 4, "\xF0\xFF\x00\x00", 4)},
      {"entries beyond the segment", with_exif(grey_jpeg, "II", {{0x010F, 2, 4, 0}}).replace(20, 2, "\xFF\x7F", 2)},
      {"no TIFF header", with_exif(grey_jpeg, "XX", {{0x0112, 3, 1, 6}})},
  };
  for (const auto& c : unturned) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(pixchain::read_image_bytes(c.file, "img").bytes == pixchain::read_image_bytes(grey_jpeg, "img").bytes);
  }
}

// JPEG inside TIFF is stored as YCbCr, and comes back as RGB: a smooth
// picture within JPEG's loss of what was written.
TEST(ImageReader, TiffOfJpegInYCbCrIsRgb) {
  test::TempDir dir;
  const int width = 48, height = 32;
  // The largest value is 20 + 94 + 62 + 60 = 236, at the last pixel's third channel, so nothing
  // wraps in a byte and the gradient stays smooth.
  const auto value = [](int x, int y, int k) { return 20 + 2 * x + 2 * y + 30 * k; };
  TIFF* t = TIFFOpen(dir.file("j.tif").c_str(), "w");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The JPEG tags below belong to the codec, so libtiff knows them only after the compression has
  // been chosen.
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  // Lets the program write RGB rows while the file stores YCbCr; libtiff converts between them.
  TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
  // A strip of JPEG data must hold whole rows of coding blocks, 16 pixels high with chroma halved
  // in both directions, as libtiff does by default.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) row[static_cast<size_t>(3 * x + k)] = static_cast<uint8_t>(value(x, y, k));
    // TIFFWriteScanline returns 1 on success. Checked here because a row that failed would show up
    // later as a difference in the image.
    ASSERT_EQ(TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0), 1);
  }
  TIFFClose(t);
  // Read by its path, where the other cases in this group pass bytes.
  const pixchain::SampleImage image = pixchain::read_image(dir.file("j.tif"));
  ASSERT_EQ(image.info.channels, 3);
  const std::vector<int> samples = samples_of(image);
  // One figure for the whole picture: the largest difference of any sample, in grey levels of 255.
  int worst = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(samples[static_cast<size_t>((y * width + x) * 3 + k)] - value(x, y, k)));
  EXPECT_LE(worst, 12);
}

TEST(ImageReader, RefusesJpegAndTiffItCannotRead) {
  std::string cmyk = jpeg({.channels = 4});
  std::string lying = jpeg({});
  const size_t sof = lying.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  lying[sof + 5] = lying[sof + 6] = lying[sof + 7] = lying[sof + 8] = '\x7F';  // 32639 x 32639 pixels
  std::string scrambled = jpeg({});
  for (size_t i = 2; i < 40; ++i) scrambled[i] = static_cast<char>(i * 37);
  std::string twelve_bits = jpeg({});
  twelve_bits[twelve_bits.find("\xFF\xC0") + 4] = 12;  // a precision the library refuses in its own error path
  const std::string good = jpeg({.width = 256, .height = 64}), good_tiff = tiff({.width = 64, .height = 64});
  // Damaged data that libjpeg decodes to garbage, only warning.
  const std::string noisy = jpeg({.width = 64, .height = 64, .noise = true});
  std::string flipped = noisy;
  for (size_t i = noisy.rfind("\xFF\xDA") + 40; i + 10 < noisy.size(); i += 97)
    if (flipped[i] != '\xFF' && flipped[i] != '\0') flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  std::string huffman = noisy;
  const size_t ac_table = huffman.find("\xFF\xC4", huffman.find("\xFF\xC4") + 2);
  std::swap(huffman[ac_table + 5 + 16], huffman[ac_table + 5 + 20]);  // two of its symbols
  std::string arithmetic = noisy;
  arithmetic[arithmetic.find("\xFF\xC0") + 1] = '\xC9';
  // A progression whose last scan (every AC coefficient, at full
  // precision: libjpeg sees nothing wrong in it again) comes 99 times (100
  // scans in all, read), then once more.
  const std::string one_pass = jpeg(
      {.width = 64, .height = 64, .channels = 1, .noise = true, .scans = {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}}});
  const size_t last_scan = one_pass.rfind("\xFF\xDA");
  std::string repeated = one_pass.substr(0, last_scan);
  for (int i = 0; i < 99; ++i) repeated += one_pass.substr(last_scan, one_pass.size() - 2 - last_scan);
  const std::string valid_scans = repeated + "\xFF\xD9";
  repeated += one_pass.substr(last_scan);
  EXPECT_NO_THROW(pixchain::read_image_bytes(valid_scans, "img"));
  // 16 x 16 pixels in tiles of 32768 x 32768 (a GiB each), and an image
  // taller than its uncompressed strips.
  const std::string tile_bomb = tiff_with_tags(tiff({.width = 16, .height = 16, .tiled = true}),
      {{TIFFTAG_TILEWIDTH, 32768}, {TIFFTAG_TILELENGTH, 32768}});
  const std::string tall = tiff_with_tags(tiff({}), {{TIFFTAG_IMAGELENGTH, 4000}});
  const struct {
    const char* name;
    std::string bytes;
    std::string message;
  } cases[] = {
      {"CMYK JPEG", cmyk, "img: a CMYK JPEG image, which has no grey levels of its own (convert it to RGB)\n"},
      {"JPEG lying about its size", lying, "img: image larger than its compressed data can hold\n"},
      {"JPEG cut in its data", good.substr(0, good.size() * 3 / 4), "img: file cut short: the image ends before its last row\n"},
      {"JPEG without its end marker", good.substr(0, good.size() - 2), "img: file cut short: the image ends before its"},
      {"JPEG scrambled", scrambled, ""},
      {"JPEG of 12-bit samples", twelve_bits, "img: "},
      {"JPEG of its first half, then its end marker", noisy.substr(0, noisy.size() / 2) + "\xFF\xD9",
          "img: not a readable JPEG image (Corrupt JPEG data: premature end of data segment)\n"},
      {"JPEG of flipped bytes", flipped, "img: not a readable JPEG image (Corrupt JPEG data: 13687 extraneous bytes before marker 0xd9)\n"},
      {"JPEG of a broken Huffman table", huffman, "img: not a readable JPEG image (Corrupt JPEG data: 13567 extraneous bytes before marker 0xd9)\n"},
      {"JPEG re-marked as arithmetic-coded", arithmetic,
          "img: not a readable JPEG image (Corrupt JPEG data: 16682 extraneous bytes before marker 0xd9)\n"},
      {"JPEG of 101 scans", repeated, "img: not a readable JPEG image (more than 100 scans)\n"},
      {"TIFF of tiles far larger than the image", tile_bomb,
          "img: not a readable TIFF image (tiles of 32768 x 32768 pixels, larger than the image)\n"},
      {"TIFF taller than its uncompressed strips", tall, "img: not a readable TIFF image (image larger than its uncompressed data can hold)\n"},
      {"TIFF of 1-bit samples", tiff({.bits = 1}), "img: not a readable TIFF image (1-bit samples (8 or 16 are read))\n"},
      {"TIFF of floats", tiff({.bits = 32, .sample_format = SAMPLEFORMAT_IEEEFP}),
          "img: not a readable TIFF image (32-bit samples (8 or 16 are read))\n"},
      {"TIFF of RGB in one sample", tiff({.photometric = PHOTOMETRIC_RGB}),
          "img: not a readable TIFF image (fewer samples a pixel than its colours)\n"},
      {"TIFF of two pages", tiff({.pages = 2}), "img: not a readable TIFF image (more than one page (one page is read))\n"},
      {"TIFF in CMYK", tiff({.samples = 4, .photometric = PHOTOMETRIC_SEPARATED}),
          "img: not a readable TIFF image (a photometric interpretation other than grey or RGB)\n"},
      {"TIFF cut short", good_tiff.substr(0, good_tiff.size() / 2), ""},
      {"TIFF header only", std::string("II*\0\x08\0\0\0", 8), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const pixchain::SampleImage image = pixchain::read_image_bytes(c.bytes, "img");
      ADD_FAILURE() << "accepted";
    } catch (const pixchain::Fatal& failure) {
      if (c.message.empty() || c.message.back() != '\n') {
        EXPECT_EQ(test::line_of(failure).rfind(c.message.empty() ? "img: " : c.message, 0), 0u) << test::line_of(failure);
      } else {
        EXPECT_EQ(test::line_of(failure), c.message);
      }
      EXPECT_EQ(failure.kind(), pixchain::ErrorKind::bad_input);
    }
  }
}

// An image of floats for the detector.
struct FloatImage {
  pixchain::ImageInfo info;
  // Row by row with the channels of a pixel together, width * channels floats to a row.
  std::vector<float> pixels;
};

// Feeds a FloatImage to the detector one row at a time. It offers floats only and never the
// image's samples, unlike a source made from a SampleImage.
class FloatRows final : public pixchain::SampleRows {
 public:
  // Keeps a reference, so the image must outlive the source. info_ comes from the base class and
  // tells the detector the size and the range.
  explicit FloatRows(const FloatImage& image) : image_(image) { info_ = image.info; }
  void next(float* out) override {
    // Each call moves on by a row, and nothing stops it at the last one: a source serves one
    // detection and must be asked for no more than height rows.
    const size_t n = static_cast<size_t>(info_.width) * static_cast<size_t>(info_.channels);
    std::copy_n(image_.pixels.data() + static_cast<size_t>(row_++) * n, n, out);
  }

 private:
  const FloatImage& image_;
  int row_ = 0;
};

// A square image of one channel: channels is left at its default. value is a plain function
// pointer, so only lambdas without captures can be passed.
FloatImage image_of(int side, float max_value, float (*value)(int x, int y)) {
  FloatImage image;
  image.info.width = image.info.height = side;
  image.info.max_value = max_value;
  image.pixels.resize(static_cast<size_t>(side) * static_cast<size_t>(side));
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) image.pixels[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] = value(x, y);
  return image;
}

// The fast detector's map (the learned one's tests: learned_edges_test.cpp).
pixchain::CharImage detect(const FloatImage& image, pixchain::EdgeOptions options = {}, pixchain::EdgeReport* report = nullptr) {
  FloatRows rows(image);
  options.set_detector(pixchain::EdgeDetector::fast);
  return pixchain::detect_edges(rows, options, report);
}

// The set pixels as (x, y), top row first and left to right, although the map itself is addressed
// as (y, x).
std::vector<std::pair<int, int>> edge_pixels(const pixchain::CharImage& map) {
  std::vector<std::pair<int, int>> found;
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; ++x)
      if (map.at(y, x) != 0) found.push_back({x, y});
  return found;
}

TEST(EdgeDetector, AStepIsOneLineAtItsPlace) {
  for (float max_value : {255.0f, 65535.0f}) {
    SCOPED_TRACE(max_value);
    const FloatImage image = image_of(
        64, max_value,
        max_value == 255.0f ? [](int x, int) { return x < 32 ? 50.0f : 150.0f; } : [](int x, int) { return x < 32 ? 12850.0f : 38550.0f; });
    pixchain::EdgeReport report;
    const pixchain::CharImage map = detect(image, {}, &report);
    const auto found = edge_pixels(map);
    EXPECT_EQ(found.size(), 62u);  // every row but the border ones
    for (const auto& [x, y] : found) {
      EXPECT_TRUE(x == 31 || x == 32) << x;
      EXPECT_EQ(map.at(y, x), map.at(found[0].second, found[0].first));  // all alike
    }
    EXPECT_GT(map.at(found[0].second, found[0].first), 100);  // a clean step is a likely boundary
    EXPECT_EQ(report.edge_pixels, 62);
  }
}

// Two halves of one grey level (their luma the same) but of other
// colours: luma alone sees nothing, the colour channels see the boundary.
TEST(EdgeDetector, AStepInColourOnly) {
  FloatImage image;
  image.info.width = image.info.height = 48;
  image.info.channels = 3;
  // (200, 80, 95) and (40, 160, 95): luma 0.299 R + 0.587 G + 0.114 B of 117.6 and 117.6.
  const float left[3] = {200, 80, 95}, right[3] = {40, 160, 95};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x)
      for (int c = 0; c < 3; ++c) image.pixels.push_back(x < 24 ? left[c] : right[c]);
  // Nothing is asked about the strength here, only that the boundary is there and in its place.
  const auto found = edge_pixels(detect(image));
  // 48 rows less the two at the border, one pixel each.
  EXPECT_EQ(found.size(), 46u);
  for (const auto& [x, y] : found) EXPECT_TRUE(x == 23 || x == 24) << x;
}

// A patch of texture (random blocks of 4 x 4 pixels, of high contrast)
// beside a plain region, their boundary a straight line: the texture's own
// gradients, surrounded by gradient energy in every orientation, are
// weighed as texture, far below the boundary.
TEST(EdgeDetector, TextureWeighsLessThanTheBoundaryBesideIt) {
  std::mt19937 random(5);
  // 32 x 32 blocks cover the image at 4 pixels a block, of which the left half is used. Pixel x =
  // 5, y = 9 takes block 9 / 4 * 32 + 5 / 4 = 65.
  std::vector<float> blocks(32 * 32);
  for (float& b : blocks) b = random() % 2 ? 70.0f : 190.0f;
  FloatImage image = image_of(128, 255, [](int, int) { return 0.0f; });
  for (int y = 0; y < 128; ++y)
    for (int x = 0; x < 128; ++x)
      image.pixels[static_cast<size_t>(y) * 128 + static_cast<size_t>(x)] = x < 64 ? blocks[static_cast<size_t>(y / 4 * 32 + x / 4)] : 200.0f;
  const pixchain::CharImage map = detect(image);
  double boundary = 0, texture = 0;
  int on_boundary = 0, in_texture = 0;
  // Eight pixels on every side are left out, so that what happens at the image's border does not
  // enter the averages.
  for (int y = 8; y < 120; ++y)
    for (int x = 8; x < 120; ++x) {
      if (map.at(y, x) == 0) continue;
      // Columns 62 to 65 count as the boundary and those before 56 as texture. The strip from 56
      // to 61 belongs to neither, as both may act on it.
      if (x >= 62 && x <= 65) boundary += map.at(y, x), ++on_boundary;
      else if (x < 56) texture += map.at(y, x), ++in_texture;
    }
  // At least 80 boundary pixels over 112 rows, and some texture found at all. These also keep the
  // two averages below from dividing by zero.
  ASSERT_GT(on_boundary, 80);
  ASSERT_GT(in_texture, 0);
  // Averages for each pixel found, so the far larger area of texture does not decide the
  // comparison.
  EXPECT_GT(boundary / on_boundary, 2 * texture / in_texture);
}

TEST(EdgeDetector, ADiscIsItsCircle) {
  // The centre, 47.5, is the middle of the columns 0 to 95, so the disc is symmetrical in the
  // pixel grid.
  const pixchain::CharImage map = detect(image_of(96, 255, [](int x, int y) { return std::hypot(x - 47.5, y - 47.5) < 25 ? 200.0f : 60.0f; }));
  const auto found = edge_pixels(map);
  // The circumference is 2 * pi * 25, about 157 pixels, and 80 percent of it must be there: at
  // least 126 pixels.
  EXPECT_GT(found.size(), static_cast<size_t>(0.8 * 2 * M_PI * 25));
  for (const auto& [x, y] : found) EXPECT_NEAR(std::hypot(x - 47.5, y - 47.5), 25, 1.5) << x << " " << y;
}

TEST(EdgeDetector, PureNoiseIsBelowTheFloor) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(128, 10);
  FloatImage image = image_of(256, 255, [](int, int) { return 0.0f; });
  for (float& v : image.pixels) v = std::round(std::clamp(noise(random), 0.0f, 255.0f));
  pixchain::EdgeReport report;
  const pixchain::CharImage map = detect(image, {}, &report);
  // Noise of 10 grey levels about mid-grey: about 0.345 x 10 in L, whose
  // steps there are 0.345 of a grey level.
  EXPECT_NEAR(report.noise_sigma, 3.45, 0.35);
  EXPECT_LT(report.edge_pixels, 256 * 256 / 1000);
  // And exactly: the estimate reads every other row's second differences.
  EXPECT_EQ(pixchain::format("%.6f %.6f %.6f %lld", report.noise_sigma, report.noise_gradient, report.floor,
                static_cast<long long>(report.edge_pixels)),
      "3.455655 1.261362 2.522724 40");
  EXPECT_EQ(report.floor, 2.0 * report.noise_gradient);
  // The same noise on a step: the step is found whole, the noise is not.
  FloatImage step = image_of(256, 255, [](int, int) { return 0.0f; });
  for (size_t i = 0; i < step.pixels.size(); ++i) step.pixels[i] = image.pixels[i] + (i % 256 < 128 ? -60.0f : 60.0f);
  const auto found = edge_pixels(detect(step));
  size_t on_step = 0;
  for (const auto& [x, y] : found) on_step += x >= 126 && x <= 129;
  EXPECT_GT(on_step, 240u);
  EXPECT_LT(found.size() - on_step, 256u * 256u / 500u);
}

TEST(EdgeDetector, RefusesOptionsThatAreNoPositiveNumbers) {
  const FloatImage flat = image_of(8, 255, [](int, int) { return 0.0f; });
  for (float bad : {0.0f, -1.0f, NAN, INFINITY, 100.5f, 1e7f, 3e9f}) {
    EXPECT_THROW(detect(flat, pixchain::EdgeOptions().set_sigma(bad).set_noise_factor(4)), pixchain::Fatal) << bad;
    if (bad < 100) {
      EXPECT_THROW(detect(flat, pixchain::EdgeOptions().set_sigma(2).set_noise_factor(bad)), pixchain::Fatal) << bad;
    }
  }
  EXPECT_TRUE(edge_pixels(detect(image_of(2, 255, [](int x, int) { return static_cast<float>(x) * 100.0f; }))).empty());
}

// An image whose info its bytes do not hold is the caller's mistake,
// refused before a row is read.
TEST(EdgeDetector, RefusesAnImageItsBytesDoNotHold) {
  const struct {
    const char* name;
    pixchain::ImageInfo info;
    size_t bytes;
    std::string message;
  } cases[] = {
      {"taller than its bytes", {8, 9, 1, 8, 255}, 64, "an image of 8 x 9 pixels needs 72 bytes, not the 64 it holds\n"},
      {"of 16 bits in bytes for 8", {8, 8, 3, 16, 65535}, 192, "an image of 8 x 8 pixels needs 384 bytes, not the 192 it holds\n"},
      {"of two channels", {8, 8, 2, 8, 255}, 128, "an image of 2 channels of 8 bits (1 or 3 channels of 8 or 16 bits are read)\n"},
      {"of negative size", {-8, 8, 1, 8, 255}, 64, "an image of negative size -8 x 8\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pixchain::SampleImage image;
    image.info = c.info;
    image.bytes.assign(c.bytes, 0);
    try {
      pixchain::detect_edges(image);
      ADD_FAILURE() << "accepted";
    } catch (const pixchain::Fatal& failure) {
      EXPECT_EQ(test::line_of(failure), c.message);
      EXPECT_EQ(failure.kind(), pixchain::ErrorKind::usage);
    }
  }
}

// The kernel is bounded by the image: the largest sigma on a tiny image
// costs a few rows, and what it finds is where the step is.
TEST(EdgeDetector, TheKernelIsBoundedByTheImage) {
  const FloatImage step = image_of(9, 255, [](int x, int) { return x < 4 ? 20.0f : 220.0f; });
  for (float sigma : {2.0f, 30.0f, 100.0f}) {
    SCOPED_TRACE(sigma);
    const pixchain::CharImage map = detect(step, pixchain::EdgeOptions().set_sigma(sigma).set_noise_factor(4));
    EXPECT_EQ(map.width, 9);
    const auto found = edge_pixels(map);
    if (sigma == 2.0f) {
      EXPECT_EQ(found.size(), 7u);
    }
    for (const auto& [x, y] : found) EXPECT_TRUE(x == 3 || x == 4) << x;
  }
  // On an image taller than the rings, a wide scale reads further ahead
  // and behind: the rings hold what it reads.
  const FloatImage disc = image_of(400, 255, [](int x, int y) { return std::hypot(x - 200, y - 190) < 120 ? 200.0f : 50.0f; });
  for (float sigma : {5.0f, 12.0f, 40.0f, 100.0f})
    EXPECT_NO_THROW(detect(disc, pixchain::EdgeOptions().set_sigma(sigma).set_noise_factor(2))) << sigma;
}

// The library's read_image and detect_edges are pixedge: the image's own
// range travels with it (a PGM's maximum of 1000 included), never guessed
// from its samples.
TEST(EdgeDetector, TheLibraryMakesPixedgesMap) {
  test::TempDir dir;
  std::vector<std::string> photos;
  for (const char* name : {"camera-photo.png", "coffee.png"}) photos.push_back(std::string(PIX_SOURCE_DIR) + "/samples/" + name);
  // These photographs lie beside the source tree and may be absent. They are then left out, and
  // the test still has its two samples and the made one.
  const std::filesystem::path shared = std::filesystem::path(PIX_SOURCE_DIR).parent_path() / "shared" / "data" / "photos";
  if (std::filesystem::is_directory(shared))
    for (const auto& entry : std::filesystem::directory_iterator(shared)) photos.push_back(entry.path().string());
  // A map with a maximum of 1000. Taken as 65535, the range of 16-bit samples, it would look
  // almost black, so the maximum has to reach the detector.
  std::string deep = "P5 48 40 1000\n";
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 48; ++x) {
      // Inside the disc 700 + x, at most 735; outside 90 + 3 y, at most 207. The high byte goes
      // first: 724 is written as 02 D4.
      const int sample = std::hypot(x - 24, y - 20) < 12 ? 700 + x : 90 + 3 * y;
      deep += static_cast<char>(sample >> 8);
      deep += static_cast<char>(sample & 255);
    }
  dir.write("deep.pgm", deep);
  photos.push_back(dir.file("deep.pgm"));
  for (const std::string& photo : photos) {
    SCOPED_TRACE(photo);
    const test::Result r = test::run(test::program_path("pixedge"), {photo, "edges.pgm"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The program's result, read back from its file, is what the library's map is measured
    // against.
    const pixchain::CharImage expected = pixchain::read_pgm(dir.file("edges.pgm"));
    const pixchain::CharImage map = pixchain::detect_edges(pixchain::read_image(photo));
    ASSERT_EQ(map.width, expected.width);
    ASSERT_EQ(map.height, expected.height);
    // The sizes are asserted first, because this form of std::equal takes the second range to be
    // as long as the first.
    EXPECT_TRUE(std::equal(map.pixels.begin(), map.pixels.end(), expected.pixels.begin()));
    // Guards against two maps that agree because both are empty.
    EXPECT_GT(std::count_if(map.pixels.begin(), map.pixels.end(), [](uint8_t v) { return v != 0; }), 50);
  }
}

// A scene of a megapixel and more, with something at every column: discs
// and bars of many sizes and colours over shading, blocks of texture, noise.
pixchain::SampleImage busy_scene(int width, int height, int channels, int depth, unsigned seed) {
  pixchain::SampleImage image;
  image.info = {width, height, channels, depth, depth == 16 ? 65535.0f : 255.0f};
  image.bytes.resize(image.info.row_bytes() * static_cast<size_t>(height));
  std::mt19937 random(seed);
  struct Shape {
    float x, y, r;
    float colour[3];
  };
  std::vector<Shape> shapes(60);
  for (Shape& s : shapes) {
    s = {static_cast<float>(random() % static_cast<unsigned>(width)), static_cast<float>(random() % static_cast<unsigned>(height)),
        static_cast<float>(10 + random() % 120), {}};
    for (float& c : s.colour) c = static_cast<float>(random() % 256) / 255.0f;
  }
  std::normal_distribution<float> noise(0, 0.02f);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const float fx = static_cast<float>(x), fy = static_cast<float>(y);
      float rgb[3] = {0.2f + 0.5f * fx / static_cast<float>(width), 0.3f, 0.2f + 0.5f * fy / static_cast<float>(height)};
      for (size_t i = 0; i < shapes.size(); ++i) {
        const Shape& s = shapes[i];
        const bool inside = i % 3 == 0 ? std::fabs(fx - s.x) < s.r && std::fabs(fy - s.y) < s.r / 4 : std::hypot(fx - s.x, fy - s.y) < s.r;
        if (!inside) continue;
        const float texture = i % 5 == 0 && ((x / 3 + y / 3) * 2654435761u >> 13) % 2 ? 0.3f : 0.0f;
        for (int c = 0; c < 3; ++c) rgb[c] = s.colour[c] - texture;
      }
      for (int c = 0; c < channels; ++c) {
        const float v = std::clamp((channels == 1 ? (rgb[0] + rgb[1] + rgb[2]) / 3 : rgb[c]) + noise(random), 0.0f, 1.0f);
        uint8_t* at = image.bytes.data() + image.info.row_bytes() * static_cast<size_t>(y) +
                      (static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c)) * image.info.sample_bytes();
        const auto sample = static_cast<uint16_t>(std::lround(v * image.info.max_value));
        if (depth == 16) std::memcpy(at, &sample, 2);
        else *at = static_cast<uint8_t>(sample);
      }
    }
  return image;
}

// Strips of columns detected at once make the map, the lightness and the
// report of one pass, whatever the count (the strips then differ in number
// and in their edges), the scale (its reach) and the samples; and a source
// of floats alone, which cannot be held as samples, takes one thread.
TEST(EdgeDetector, TheSameMapForEveryThreadCount) {
  const struct {
    const char* name;
    int width, height, channels, depth;
    float sigma;
  } cases[] = {
      {"grey, 8 bits", 1100, 1000, 1, 8, 2.0f},
      {"colour, 16 bits", 1043, 1024, 3, 16, 2.0f},
      {"grey, a wide scale", 1030, 1020, 1, 8, 12.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pixchain::SampleImage image = busy_scene(c.width, c.height, c.channels, c.depth, 11);
    const auto detect_with = [&](int threads, pixchain::CharImage& lightness, pixchain::EdgeReport& report) {
      pixchain::ImageRows rows(image);
      return pixchain::detect_edges(rows, pixchain::EdgeOptions().set_detector(pixchain::EdgeDetector::fast).set_sigma(c.sigma), &report, {},
          &lightness, threads);
    };
    pixchain::CharImage one_lightness;
    pixchain::EdgeReport one_report;
    const pixchain::CharImage one = detect_with(1, one_lightness, one_report);
    ASSERT_GT(one_report.edge_pixels, 1000) << one_report.edge_pixels;
    for (int threads : {2, 3, 16}) {
      SCOPED_TRACE(threads);
      pixchain::CharImage lightness;
      pixchain::EdgeReport report;
      const pixchain::CharImage map = detect_with(threads, lightness, report);
      EXPECT_TRUE(map.pixels == one.pixels);
      EXPECT_TRUE(lightness.pixels == one_lightness.pixels);
      EXPECT_EQ(pixchain::format("%.9f %.9f %lld", report.noise_sigma, report.floor, static_cast<long long>(report.edge_pixels)),
          pixchain::format("%.9f %.9f %lld", one_report.noise_sigma, one_report.floor, static_cast<long long>(one_report.edge_pixels)));
    }
  }
  FloatImage floats = image_of(1024, 255, [](int x, int y) { return std::hypot(x - 500, y - 520) < 300 ? 200.0f : 40.0f; });
  FloatRows one(floats), many(floats);
  const pixchain::EdgeOptions fast = pixchain::EdgeOptions().set_detector(pixchain::EdgeDetector::fast);
  EXPECT_TRUE(pixchain::detect_edges(one, fast).pixels == pixchain::detect_edges(many, fast, nullptr, {}, nullptr, 8).pixels);
}

// A stage of one plane of random floats, each row the same every time.
class RandomRows final : public pixchain::stages::Stage {
 public:
  RandomRows(int width, int height) : Stage(width, height, 1, height) {}

 private:
  void make(int y) override {
    std::mt19937 random(static_cast<unsigned>(y));
    std::uniform_real_distribution<float> value(-50.0f, 150.0f);
    for (int x = 0; x < width(); ++x) slot(y, 0)[x] = value(random);
  }
};

// The row kernels for wider registers (a column blur making two rows at
// once, the Sobel row's fused multiply-adds where the machine has them)
// give the floats of the plain sums, borders repeated, in their order.
TEST(RowStages, VectorKernelsGiveThePlainSums) {
  namespace stages = pixchain::stages;
  const auto same = [](const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * static_cast<size_t>(n)) == 0; };
  for (const std::pair<int, int>& size : {std::pair{1, 1}, {2, 5}, {3, 2}, {17, 13}, {45, 24}}) {
    const int width = size.first, height = size.second;  // a lambda may not take a structured binding in clang 14
    SCOPED_TRACE(testing::Message() << width << " x " << height);
    RandomRows rows(width, height);
    const auto at = [&](int y) { return rows.row(std::clamp(y, 0, height - 1)); };
    for (float sigma : {1.0f, 2.0f}) {  // radius 3 and 6
      const std::vector<float> w = stages::gaussian_weights(sigma, 1000);
      const int radius = static_cast<int>(w.size()) - 1;
      RandomRows input(width, height), paired_input(width, height);
      stages::ColumnBlur one(input, 1, w, false, 1), two(paired_input, 1, w, false, 1, true);
      for (int y = 0; y < height; ++y) {
        std::vector<float> plain(static_cast<size_t>(width));
        for (int x = 0; x < width; ++x) {
          float s = w[0] * at(y)[x];
          for (int k = 1; k <= radius; ++k) s += w[static_cast<size_t>(k)] * (at(y - k)[x] + at(y + k)[x]);
          plain[static_cast<size_t>(x)] = s;
        }
        EXPECT_TRUE(same(one.row(y), plain.data(), width)) << sigma << " " << y;
        EXPECT_TRUE(same(two.row(y), plain.data(), width)) << sigma << " " << y;
      }
    }
    for (int y = 0; y < height; ++y) {
      const float *u = at(y - 1), *m = at(y), *d = at(y + 1);
      std::vector<float> gx(static_cast<size_t>(width)), gy(gx), plain_x(gx), plain_y(gx);
      stages::sobel_row(u, m, d, width, gx.data(), gy.data());
      for (int x = 0; x < width; ++x) {
        const int l = std::max(x - 1, 0), r = std::min(x + 1, width - 1);
        plain_x[static_cast<size_t>(x)] = (u[r] + 2 * m[r] + d[r]) - (u[l] + 2 * m[l] + d[l]);
        plain_y[static_cast<size_t>(x)] = (d[l] + 2 * d[x] + d[r]) - (u[l] + 2 * u[x] + u[r]);
      }
      EXPECT_TRUE(same(gx.data(), plain_x.data(), width) && same(gy.data(), plain_y.data(), width)) << y;
    }
  }
}

}  // namespace

namespace {

// Whether every chunk of a PNG file carries the CRC of its type and data
// (libspng does not check IEND's; libpng, and OpenCV with it, refuse).
bool chunk_crcs_hold(const std::string& file) {
  // Each char goes through uint8_t first. A plain char may be signed, and a byte above 0x7f would
  // then fill the higher bits with ones.
  const auto be32 = [&](size_t at) {
    return uint32_t{static_cast<uint8_t>(file[at])} << 24 | uint32_t{static_cast<uint8_t>(file[at + 1])} << 16 |
           uint32_t{static_cast<uint8_t>(file[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(file[at + 3])};
  };
  // Starts behind the 8 bytes of the PNG signature.
  size_t at = 8, chunks = 0;
  // A chunk takes 12 bytes besides its data: length, type and CRC of 4 each. A rest shorter than
  // that ends the loop.
  for (; at + 12 <= file.size(); ++chunks) {
    const size_t length = be32(at);
    // A length that reaches past the end of the file is refused before the data is cut out.
    if (at + 12 + length > file.size()) return false;
    if (crc32(file.substr(at + 4, length + 4)) != be32(at + 8 + length)) return false;
    at += 12 + length;
  }
  // The last chunk must end exactly where the file does, so stray bytes fail, as does a file with
  // too few chunks.
  return at == file.size() && chunks >= 4;
}

// Inflates a bare deflate stream with zlib, as a decoder independent of the encoder under test.
std::string inflate_raw(const std::string& deflated) {
  z_stream z{};
  // A negative window size means raw deflate, with no zlib header or checksum; 15 is the full
  // window of 32 KiB.
  EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
  z.avail_in = static_cast<uInt>(deflated.size());
  int status = Z_OK;
  while (status == Z_OK) {
    char buffer[1 << 14];
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    // Only the part of the buffer that was filled: its size less what inflate left free.
    out.append(buffer, sizeof buffer - z.avail_out);
    if (status == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  // A stream without a final block runs out of input and never gets to Z_STREAM_END, so the
  // missing end mark fails here.
  EXPECT_EQ(status, Z_STREAM_END);
  EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
  inflateEnd(&z);
  return out;
}

// The run-length encoder, on inputs whose codes are easy and hard: pieces
// made apart and joined inflate to the bytes joined, whatever is cut where.
TEST(Overlay, RunDeflatePiecesInflateToTheirBytes) {
  std::mt19937 random(11);
  const auto bytes = [&](size_t n, auto&& value) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(value(i));
    return v;
  };
  // Counts of Fibonacci numbers in one block (with the end of block's one)
  // make a Huffman code deeper than deflate's 15 bits; no byte beside its
  // like, so that all are literals (the most common is under half: even
  // places, then odd ones).
  std::vector<uint8_t> by_count;
  for (uint64_t a = 1, b = 2, symbol = 0; symbol < 20; ++symbol, std::tie(a, b) = std::pair{b, a + b})
    by_count.insert(by_count.begin(), a, static_cast<uint8_t>(symbol * 8 + 1));
  std::vector<uint8_t> skewed(by_count.size());
  const size_t half = (skewed.size() + 1) / 2;
  for (size_t i = 0; i < by_count.size(); ++i) skewed[i < half ? 2 * i : 2 * (i - half) + 1] = by_count[i];
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      {7},
      {0, 0},
      bytes(1000, [](size_t) { return 0; }),                                                        // one run, longer than a match
      bytes(259 * 3 + 2, [](size_t i) { return i < 5 ? i : 9; }),                                   // runs at the limits of a match
      bytes(5000, [](size_t i) { return i % 2; }),                                                  // no run of one byte, one of two
      bytes(9000, [&](size_t i) { return i % 700 < 350 ? (i % 2 ? 0x34 : 0x43) : random() % 3; }),  // a dither's rows, and noise
      bytes(800, [](size_t i) { return (i / 259) % 2 ? i % 2 : 7; }),           // pairs and runs in turn, at the limits of a match
      bytes(70000, [&](size_t) { return random() % 256; }),                     // every literal, several blocks
      bytes(300000, [&](size_t i) { return i % 97 < 90 ? 0 : random() % 4; }),  // an overlay's rows
      skewed,
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    const std::vector<uint8_t>& all = cases[c];
    const std::string expected(all.begin(), all.end());
    for (const size_t pieces : {size_t{1}, size_t{2}, size_t{5}}) {
      std::string stream;
      for (size_t p = 0; p < pieces; ++p) {
        const size_t from = all.size() * p / pieces, to = all.size() * (p + 1) / pieces;
        pixchain::deflate_runs(std::span<const uint8_t>(all).subspan(from, to - from), p + 1 == pieces, stream);
      }
      EXPECT_TRUE(inflate_raw(stream) == expected) << "case " << c << ", " << pieces << " pieces";
    }
  }
}

// Every pixel of the overlay, decoded by libspng as RGB, against its label;
// the bytes are the same for every thread count. Maps of one strip and of
// several (taller than a MiB of scanlines), and the empty map.
TEST(Overlay, DecodesToItsLabelsForEveryThreadCount) {
  std::mt19937 random(3);
  for (auto [width, height] : {std::pair{7, 5}, {513, 9}, {3001, 1500}, {0, 0}}) {
    pixchain::CharImage map = pixchain::malloc_char_image(width, height);
    // About one pixel in nine is set, to a level from 1 to 255; 0 must stay the mark of an empty
    // pixel.
    for (uint8_t& v : map.pixels) v = random() % 9 == 0 ? static_cast<uint8_t>(1 + random() % 255) : 0;
    const pixchain::Threshold job = pixchain::threshold(pixchain::EdgeMapView::of(map));
    const pixchain::LabelPlane labels = pixchain::label_overlay(job, pixchain::EdgeMapView::of(map));
    // The labels are made with the default count and with four threads, before the PNG is looked
    // at, so a difference in labelling is not taken for one in writing.
    ASSERT_EQ(pixchain::label_overlay(job, pixchain::EdgeMapView::of(map), 4).bytes, labels.bytes) << width << "x" << height;
    pixchain::MemorySink one, four;
    pixchain::write_overlay_png(labels, one, 1);
    pixchain::write_overlay_png(labels, four, 4);
    ASSERT_TRUE(one.bytes() == four.bytes()) << width << "x" << height;
    // Checked apart, since the decoder used below does not look at every chunk's CRC.
    EXPECT_TRUE(chunk_crcs_hold(one.bytes())) << width << "x" << height;

    // The deleter frees the context on every way out of the loop's body, through continue or a
    // failed ASSERT as well.
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), one.bytes().data(), one.bytes().size());
    size_t size = 0;
    ASSERT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), 0);
    std::vector<uint8_t> rgb(size);
    ASSERT_EQ(spng_decode_image(ctx.get(), rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
    // Indexed by the label's value, so the order of the rows must follow that of the labels.
    const uint8_t colours[4][3] = {{255, 255, 255}, {170, 170, 170}, {230, 159, 0}, {0, 114, 178}};
    // An image of no pixels cannot be a PNG, so the empty map is written as a single white one.
    if (width == 0) {
      EXPECT_EQ(rgb, std::vector<uint8_t>({255, 255, 255}));
      continue;
    }
    size_t kept = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const pixchain::OverlayLabel label = labels.at(x, y);
        kept += label == pixchain::kKept;
        // Holds both ways: a set pixel always has a label of its own, and an empty one never does.
        EXPECT_EQ(label == pixchain::kBackground, map.at(y, x) == 0);
        const uint8_t* pixel = rgb.data() + 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
        ASSERT_TRUE(std::equal(pixel, pixel + 3, colours[label])) << x << "," << y;
      }
    // The smallest map has too few pixels to be sure of a kept chain; the larger ones must show
    // some.
    if (width > 7) {
      EXPECT_GT(kept, 0u);
    }
  }
}

}  // namespace

namespace {

// The dither: each lightness is the level below it or the one above, in
// shares that make its mean over the 16 ranks the lightness itself.
TEST(Overlay, DitheredGreysAverageToTheLightness) {
  for (int lightness = 0; lightness <= 251; ++lightness) {
    const double level = lightness * 11.0 / 251.0;
    double sum = 0;
    for (int rank = 0; rank < 16; ++rank) {
      const int k = pixchain::dithered_grey(lightness, rank);
      ASSERT_TRUE(k == static_cast<int>(std::floor(level)) || k == static_cast<int>(std::ceil(level))) << lightness << " rank " << rank;
      sum += k;
    }
    EXPECT_NEAR(sum / 16, level, 1.0 / 32 + 1e-9) << lightness;
  }
}

// Curves drawn wide, against the plain reading: each pixel the largest
// label in the square around it (width w: (w - 1) / 2 before it, w / 2
// after), dropped ones left out with kept_only; the same whatever rows are
// drawn at once.
TEST(Overlay, WideCurvesAreTheLargestLabelAround) {
  std::mt19937 random(5);
  for (auto [width, height] : {std::pair{1, 1}, {37, 29}, {70, 140}, {200, 3}}) {
    pixchain::LabelPlane labels;
    labels.width = width;
    labels.height = height;
    labels.row_bytes = (static_cast<size_t>(width) + 3) / 4;
    labels.bytes.resize(labels.row_bytes * static_cast<size_t>(height));
    std::fill(labels.bytes.begin(), labels.bytes.end(), uint8_t{0});
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        if (random() % 23 == 0)
          labels.bytes[static_cast<size_t>(y) * labels.row_bytes + static_cast<size_t>(x / 4)] |= static_cast<uint8_t>(
              (1 + random() % 3) << (6 - 2 * (x % 4)));
    for (const int w : {1, 2, 3, 8, 33})
      for (const bool kept_only : {false, true}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " -W " + std::to_string(w) + (kept_only ? " kept only" : ""));
        const pixchain::DrawOptions drawing{w, kept_only};
        std::vector<uint8_t> whole(labels.bytes.size() + 1, 0xEE), parts(labels.bytes.size() + 1, 0xEE);
        pixchain::draw_rows(labels, drawing, 0, height, whole.data(), labels.row_bytes);
        for (int first = 0, step = 1; first < height; first += step, step = step * 3 + 1)
          pixchain::draw_rows(labels, drawing, first, std::min(height, first + step), parts.data() + static_cast<size_t>(first) * labels.row_bytes,
              labels.row_bytes);
        ASSERT_EQ(parts, whole);
        EXPECT_EQ(whole.back(), 0xEE) << "a byte past the rows";
        pixchain::LabelPlane drawn = labels;
        std::copy(whole.begin(), whole.end() - 1, drawn.bytes.begin());
        for (int y = 0; y < height; ++y) {
          for (int x = 0; x < width; ++x) {
            int expected = 0;
            for (int v = y - (w - 1) / 2; v <= y + w / 2; ++v)
              for (int u = x - (w - 1) / 2; u <= x + w / 2; ++u)
                if (u >= 0 && v >= 0 && u < width && v < height) {
                  const int label = labels.at(u, v);
                  if (!(kept_only && label == pixchain::kDropped)) expected = std::max(expected, label);
                }
            ASSERT_EQ(drawn.at(x, y), expected) << x << "," << y;
          }
          if (width % 4 != 0) {
            EXPECT_EQ(drawn.bytes[static_cast<size_t>(y) * labels.row_bytes + labels.row_bytes - 1] & ((1 << (8 - 2 * (width % 4))) - 1), 0)
                << "padding of row " << y;
          }
        }
      }
  }
}

TEST(Overlay, CurveWidthFollowsTheLongerSide) {
  const struct {
    int width, height, curve;
  } cases[] = {{0, 0, 1}, {256, 256, 1}, {999, 10, 1}, {1499, 1499, 1}, {1500, 20, 2}, {3000, 4000, 4}, {8192, 8192, 8}};
  for (const auto& c : cases) EXPECT_EQ(pixchain::default_curve_width(c.width, c.height), c.curve) << c.width << "x" << c.height;
}

// Over a photograph: every pixel of the PNG decoded, against the label it
// has and, where it has none, the photograph's lightness in twelve pale
// greys, dithered.
TEST(Overlay, OverAPhotographDecodesToItsLabelsAndGreys) {
  FloatImage photo = image_of(150, 255,
      [](int x, int y) { return std::hypot(x - 70.0, y - 80.0) < 40 ? 210.0f : 30.0f + 0.8f * static_cast<float>(x); });
  FloatRows rows(photo);
  pixchain::CharImage lightness;
  const pixchain::CharImage map = pixchain::detect_edges(rows, {}, nullptr, {}, &lightness);
  ASSERT_EQ(lightness.width, 150);
  const pixchain::ThresholdOptions photograph = pixchain::ThresholdOptions().set_decision(pixchain::kPhotographDecision);
  const pixchain::Threshold job = pixchain::threshold(pixchain::EdgeMapView::of(map), photograph);
  const pixchain::LabelPlane labels = pixchain::label_overlay(job, pixchain::EdgeMapView::of(map));
  for (const int threads : {1, 3}) {
    const pixchain::PhotoOverlay overlay = pixchain::photo_overlay(labels, {}, lightness, threads);
    pixchain::OverlayPng png(overlay.rows);
    for (int i = 0; i < png.strip_count(); ++i) png.deflate(i);
    pixchain::MemorySink file;
    png.write(file);
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), file.bytes().data(), file.bytes().size());
    size_t size = 0;
    ASSERT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGB8, &size), 0);
    std::vector<uint8_t> rgb(size);
    ASSERT_EQ(spng_decode_image(ctx.get(), rgb.data(), size, SPNG_FMT_RGB8, 0), 0);
    int kept = 0, greys_seen = 0;
    std::vector<bool> grey_used(12, false);
    for (int y = 0; y < 150; ++y)
      for (int x = 0; x < 150; ++x) {
        const uint8_t* pixel = rgb.data() + 3 * (static_cast<size_t>(y) * 150 + static_cast<size_t>(x));
        const pixchain::OverlayLabel label = labels.at(x, y);
        uint8_t expected[3];
        if (label == pixchain::kBackground) {
          constexpr int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
          const int k = pixchain::dithered_grey(lightness.at(y, x), kBayer[y % 4][x % 4]);
          const auto v = static_cast<uint8_t>(150 + 105 * k / 11);
          expected[0] = expected[1] = expected[2] = v;
          greys_seen += !grey_used[static_cast<size_t>(k)];
          grey_used[static_cast<size_t>(k)] = true;
        } else {
          const uint8_t colours[4][3] = {{0, 0, 0}, {60, 60, 60}, {230, 159, 0}, {0, 114, 178}};
          std::copy_n(colours[label], 3, expected);
          kept += label == pixchain::kKept;
        }
        ASSERT_TRUE(std::equal(pixel, pixel + 3, expected)) << x << "," << y << " label " << int{label};
      }
    EXPECT_GT(kept, 100);      // the disc
    EXPECT_GE(greys_seen, 5);  // the shading shows
  }
}

}  // namespace

// The job of one map with the options as they come: the map is an edge map
// (not a photograph to detect first), and pixthresh's outputs are written.
TEST(Library, TheJobOfAMapWithDefaultOptions) {
  test::TempDir dir;
  const pixchain::JobReport report = pixchain::run_job(std::string(PIX_SOURCE_DIR) + "/samples/camera.pgm", dir.file("out"), pixchain::JobOptions{});
  std::vector<std::string> names;
  for (const std::string& output : report.outputs) names.push_back(std::filesystem::path(output).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"camera.super", "camera.lists", "camera.kept.pgm", "camera.svg", "camera.csv", "camera.overlay.png"}));
  EXPECT_GT(report.lists_kept, 0);
}
