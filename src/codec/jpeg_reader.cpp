// JPEG through libjpeg-turbo: baseline and progressive, grey and colour
// (YCbCr and RGB, given as RGB); CMYK and YCCK are refused.
//
// libjpeg reports a fatal error by calling back and never returning, so
// every call into it goes through one function that catches that return
// with setjmp, on a frame that holds nothing to be destroyed; the error
// then travels on as Fatal. A file cut short is refused, not padded, and so
// is a file whose data libjpeg warns about (it would decode garbage, or grey
// where the data stops): its warning is the message.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// jpeglib.h needs the size types first.
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "io/fatal.hpp"
#include "codec/orientation.hpp"
#include "codec/source_bytes.hpp"

namespace pixchain {

namespace {

// The compressed data holds at least a bit for each 8 x 8 block of a
// component in its first scan: more pixels than this per byte is a lie.
constexpr uint64_t kMaxPixelsPerByte = 512;
// A scan costs a pass over the image's blocks however few its bytes: a
// short scan repeated thousands of times is a bomb of time. Encoders write
// about ten; a valid file of more is contrived.
constexpr int kMaxScans = 100;

struct Failure {
  jpeg_error_mgr manager;  // first: libjpeg hands us a pointer to it
  std::jmp_buf back;
  char message[JMSG_LENGTH_MAX];
  bool warned = false;  // a warning about the data, not an error
};

extern "C" void fail(j_common_ptr info) {
  auto* failure = reinterpret_cast<Failure*>(info->err);
  (*info->err->format_message)(info, failure->message);
  std::longjmp(failure->back, 1);
}

// Warnings about metadata go by; any other says the data is damaged, and
// fails as an error does.
extern "C" void on_message(j_common_ptr info, int level) {
  const int code = info->err->msg_code;
  if (level != -1 || code == JWRN_JFIF_MAJOR || code == JWRN_ADOBE_XFORM || code == JWRN_BOGUS_ICC) return;
  reinterpret_cast<Failure*>(info->err)->warned = true;
  fail(info);
}

extern "C" void count_scans(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number <= kMaxScans) return;
  auto* failure = reinterpret_cast<Failure*>(info->err);
  std::snprintf(failure->message, sizeof failure->message, "more than %d scans", kMaxScans);
  std::longjmp(failure->back, 1);
}

// APP1 is at most this long: an EXIF segment is held whole, and no more.
constexpr size_t kMaxSegment = 65533;

// The source: the file's bytes, a piece at a time, each let go once read;
// and the first EXIF segment met.
struct Source {
  jpeg_source_mgr manager;  // first
  SourceBytes* bytes;
  size_t given = 0;
  bool cut = false;
  unsigned char* exif;  // kMaxSegment bytes
  size_t exif_size = 0;
};

constexpr size_t kPiece = size_t{1} << 16;

extern "C" void start_source(j_decompress_ptr) {}
extern "C" void end_source(j_decompress_ptr) {}

extern "C" boolean fill_source(j_decompress_ptr info) {
  auto* source = reinterpret_cast<Source*>(info->src);
  source->bytes->release_before(source->given);
  const std::string_view piece = source->bytes->from(source->given, kPiece);
  if (piece.empty()) {
    // Cut short: libjpeg would go on with an invented end; the reader refuses.
    source->cut = true;
    static const JOCTET end[2] = {0xFF, JPEG_EOI};
    source->manager.next_input_byte = end;
    source->manager.bytes_in_buffer = 2;
    return TRUE;
  }
  const size_t n = std::min(kPiece, piece.size());
  source->manager.next_input_byte = reinterpret_cast<const JOCTET*>(piece.data());
  source->manager.bytes_in_buffer = n;
  source->given += n;
  return TRUE;
}

extern "C" void skip_source(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<Source*>(info->src);
  while (count > 0) {
    if (source->manager.bytes_in_buffer == 0) fill_source(info);
    const size_t n = std::min<size_t>(static_cast<size_t>(count), source->manager.bytes_in_buffer);
    source->manager.next_input_byte += n;
    source->manager.bytes_in_buffer -= n;
    count -= static_cast<long>(n);
    if (source->cut) return;
  }
}

int next_byte(j_decompress_ptr info) {
  jpeg_source_mgr& source = *info->src;
  if (source.bytes_in_buffer == 0) fill_source(info);
  --source.bytes_in_buffer;
  return *source.next_input_byte++;
}

// APP1: the first segment of "Exif\0\0" is kept, for its orientation;
// any other (XMP, a second EXIF) is passed over.
extern "C" boolean read_app1(j_decompress_ptr info) {
  auto* source = reinterpret_cast<Source*>(info->src);
  const int high = next_byte(info);
  long length = (high << 8 | next_byte(info)) - 2;
  if (source->exif_size == 0 && length >= 6) {
    size_t n = 0;
    for (; n < static_cast<size_t>(length) && n < kMaxSegment && !source->cut; ++n) source->exif[n] = static_cast<unsigned char>(next_byte(info));
    length -= static_cast<long>(n);
    if (n >= 6 && std::memcmp(source->exif, "Exif\0\0", 6) == 0) source->exif_size = n;
  }
  if (length > 0 && !source->cut) skip_source(info, length);
  return TRUE;
}

class JpegReader final : public ImageReader {
 public:
  JpegReader(SourceBytes source, const std::string& name, uint64_t memory) : source_bytes_(std::move(source)), name_(name), memory_(memory) {
    info.err = jpeg_std_error(&failure_.manager);
    failure_.manager.error_exit = fail;
    failure_.manager.emit_message = on_message;
    progress_.progress_monitor = count_scans;
    source_.manager.init_source = start_source;
    source_.manager.fill_input_buffer = fill_source;
    source_.manager.skip_input_data = skip_source;
    source_.manager.resync_to_restart = jpeg_resync_to_restart;
    source_.manager.term_source = end_source;
    source_.bytes = &source_bytes_;
    source_.exif = exif_;
  }
  ~JpegReader() override {
    if (created_) jpeg_destroy_decompress(&info);
  }
  JpegReader(const JpegReader&) = delete;
  JpegReader& operator=(const JpegReader&) = delete;

  void open() {
    call(
        [](JpegReader& r) {
          jpeg_create_decompress(&r.info);
          r.created_ = true;
          r.info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(r.memory_, LONG_MAX));
          r.info.src = &r.source_.manager;
          r.info.progress = &r.progress_;
          jpeg_set_marker_processor(&r.info, JPEG_APP0 + 1, read_app1);
          jpeg_read_header(&r.info, TRUE);
        },
        kCutInHeader);
    orientation_ = exif_orientation(std::string_view(reinterpret_cast<const char*>(exif_), source_.exif_size));
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK)
      bad("a CMYK JPEG image, which has no grey levels of its own (convert it to RGB)");
    const bool grey = info.num_components == 1;
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    const uint64_t pixels = uint64_t{info.image_width} * info.image_height;
    if (info.image_width > kMaxImageSide || info.image_height > kMaxImageSide) bad("image size out of range");
    // The memory first: a stream holds what the second check reads ahead.
    check_room(coefficient_bytes() + pixels, name_, static_cast<int>(info.image_width), static_cast<int>(info.image_height), memory_);
    if (!source_bytes_.can_hold(pixels, kMaxPixelsPerByte)) bad("image larger than its compressed data can hold");
    call([](JpegReader& r) { jpeg_start_decompress(&r.info); });
    info_.width = static_cast<int>(info.output_width);
    info_.height = static_cast<int>(info.output_height);
    info_.channels = info.output_components;
    info_.depth = 8;
    info_.max_value = 255;
    if (info_.channels != 1 && info_.channels != 3) bad("a JPEG image of " + std::to_string(info_.channels) + " channels");
  }

  void read_row(uint8_t* out) override {
    if (info.output_scanline >= info.output_height) bad("no row beyond the last");
    row_ = out;
    call([](JpegReader& r) {
      JSAMPROW rows[1] = {r.row_};
      jpeg_read_scanlines(&r.info, rows, 1);
    });
    if (source_.cut) bad(kCutInRows);
  }

  void finish() override {
    call([](JpegReader& r) { jpeg_finish_decompress(&r.info); }, kCutAtEnd);
    if (source_.cut) bad(kCutAtEnd);
    if (source_bytes_.shrunk()) bad("input file shrank while it was read");
  }

  jpeg_decompress_struct info{};

 private:
  static constexpr const char* kCutInHeader = "file cut short: the image ends before its first row";
  static constexpr const char* kCutInRows = "file cut short: the image ends before its last row";
  static constexpr const char* kCutAtEnd = "file cut short: the image ends before its end marker";

  [[noreturn]] void bad(const std::string& what) const { bad_image(name_, what); }

  // What the whole image's coefficients take, held at once when the file
  // has several scans (a progressive one); nothing otherwise.
  uint64_t coefficient_bytes() const {
    if (!info.progressive_mode && info.comps_in_scan == info.num_components) return 0;
    uint64_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
      const jpeg_component_info& component = info.comp_info[c];
      const auto round_up = [](uint64_t n, uint64_t step) { return (n + step - 1) / step * step; };
      bytes += round_up(component.width_in_blocks, static_cast<uint64_t>(component.h_samp_factor)) *
               round_up(component.height_in_blocks, static_cast<uint64_t>(component.v_samp_factor)) * sizeof(JBLOCK);
    }
    return bytes;
  }

  // Runs `step` in libjpeg, catching its error return on a frame of plain
  // data only; the failure goes on from here as Fatal. A warning about the
  // data where the file was cut says it was cut.
  void call(void (*step)(JpegReader&), const char* cut = kCutInRows) {
    if (protected_call(step, *this)) return;
    if (failure_.warned && source_.cut) bad(cut);
    bad(std::string("not a readable JPEG image (") + failure_.message + ")");
  }

  static bool protected_call(void (*step)(JpegReader&), JpegReader& reader) {
    if (setjmp(reader.failure_.back) != 0) return false;
    step(reader);
    return true;
  }

  SourceBytes source_bytes_;
  std::string name_;
  uint64_t memory_;
  Failure failure_{};
  jpeg_progress_mgr progress_{};
  Source source_{};
  unsigned char exif_[kMaxSegment];
  uint8_t* row_ = nullptr;
  bool created_ = false;
};

}  // namespace

std::unique_ptr<ImageReader> open_jpeg(SourceBytes source, const std::string& name, uint64_t memory) {
  auto reader = std::make_unique<JpegReader>(std::move(source), name, memory);
  reader->open();
  return reader;
}

}  // namespace pixchain
