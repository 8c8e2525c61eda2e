// Maps and photographs between numpy and the library: edge maps as views
// or copies, photographs read as their files hold them, and the detector
// over any array, a row at a time.
#include <pybind11/stl.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bindings/common.hpp"

namespace pixchain::python {

// The pixels of a 2-D uint8 array as the library's own buffer: one copy, by
// rows when they are contiguous, else element by element.
CharImage edge_map_of(const py::array& edges) {
  if (edges.ndim() != 2) throw py::value_error("edges must be a 2-D array, not " + std::to_string(edges.ndim()) + "-D");
  if (!edges.dtype().is(py::dtype::of<uint8_t>()))
    throw py::value_error("edges must be an array of uint8, not " + std::string(py::str(edges.dtype())));
  if (edges.shape(0) > INT32_MAX || edges.shape(1) > INT32_MAX) throw py::value_error("edges is larger than 2^31 in a dimension");
  const int height = static_cast<int>(edges.shape(0)), width = static_cast<int>(edges.shape(1));
  const auto* base = static_cast<const uint8_t*>(edges.data());
  const py::ssize_t row_stride = edges.strides(0), column_stride = edges.strides(1);
  py::gil_scoped_release release;
  if (column_stride == 1) return copy_edge_map({base, width, height, row_stride});
  CharImage map;
  map.width = width;
  map.height = height;
  map.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) map.at(y, x) = base[y * row_stride + x * column_stride];
  return map;
}

// The pixels of a 2-D uint8 array as a view: the array itself when its
// columns are contiguous, else a copy of it in `copy`.
EdgeMapView edge_view_of(const py::array& edges, CharImage& copy) {
  if (edges.ndim() == 2 && edges.dtype().is(py::dtype::of<uint8_t>()) && edges.strides(1) == 1 && edges.shape(0) <= INT32_MAX &&
      edges.shape(1) <= INT32_MAX)
    return {static_cast<const uint8_t*>(edges.data()), static_cast<int>(edges.shape(1)), static_cast<int>(edges.shape(0)), edges.strides(0)};
  copy = edge_map_of(edges);
  return EdgeMapView::of(copy);
}

namespace {}  // namespace

py::array_t<uint8_t> array_of(CharImage image) {
  auto* owned = new CharImage(std::move(image));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<CharImage*>(p); });
  return py::array_t<uint8_t>({static_cast<py::ssize_t>(owned->height), static_cast<py::ssize_t>(owned->width)}, owned->pixels.data(),
      free_when_done);
}

namespace {

// A message in printf's words.
__attribute__((format(printf, 1, 2))) std::string printed(const char* pattern, ...) {
  char text[256];
  va_list values;
  va_start(values, pattern);
  std::vsnprintf(text, sizeof text, pattern, values);
  va_end(values);
  return text;
}

// A whole image as numpy holds it: rows x columns (x 3 for colour), in
// its own 8 or 16 bits.
py::array array_of(SampleImage image) {
  auto* owned = new SampleImage(std::move(image));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<SampleImage*>(p); });
  const ImageInfo& info = owned->info;
  std::vector<py::ssize_t> shape = {info.height, info.width};
  if (info.channels == 3) shape.push_back(3);
  if (info.depth == 16) return py::array_t<uint16_t>(shape, reinterpret_cast<const uint16_t*>(owned->bytes.data()), free_when_done);
  return py::array_t<uint8_t>(shape, owned->bytes.data(), free_when_done);
}

// The rows of any 2-D (grey) or 3-D (rows x columns x 3 or 4 channels,
// alpha dropped) array of numbers, of any strides, as the detector reads
// them: converted a row at a time, never copied whole. The largest sample
// is the caller's, else the dtype's for integers (255 for one byte, 65535
// for more), else the array's own maximum (at least 1).
class ArrayRows final : public SampleRows {
 public:
  ArrayRows(const py::array& image, std::optional<float> max_value) : image_(image) {
    if (image.ndim() != 2 && !(image.ndim() == 3 && (image.shape(2) == 3 || image.shape(2) == 4)))
      throw py::value_error("image must be a 2-D array, or 3-D of 3 or 4 channels, not of shape " +
                            std::string(py::str(py::tuple(py::cast(std::vector<py::ssize_t>(image.shape(), image.shape() + image.ndim()))))));
    if (image.shape(0) > INT32_MAX || image.shape(1) > INT32_MAX) throw py::value_error("image is larger than 2^31 in a dimension");
    const char kind = image.dtype().kind();
    if (kind != 'u' && kind != 'i' && kind != 'f' && kind != 'b')
      throw py::value_error("image must hold numbers, not " + std::string(py::str(image.dtype())));
    kind_ = kind;
    item_ = image.dtype().itemsize();
    if (kind == 'f' && item_ != 4 && item_ != 8)
      throw py::value_error("image must hold float32 or float64, not " + std::string(py::str(image.dtype())));
    info_.height = static_cast<int>(image.shape(0));
    info_.width = static_cast<int>(image.shape(1));
    info_.channels = image.ndim() == 3 ? 3 : 1;
    info_.depth = kind == 'u' && item_ == 2 ? 16 : 8;
    if (max_value) {
      info_.max_value = *max_value;
    } else if (kind == 'f') {
      info_.max_value = 1;
      for (int y = 0; y < info_.height; ++y)
        for (int x = 0; x < info_.width; ++x)
          for (int c = 0; c < info_.channels; ++c) info_.max_value = std::max(info_.max_value, finite_sample(y, x, c));
    } else {
      info_.max_value = item_ == 1 ? 255.0f : 65535.0f;
    }
    if (!(info_.max_value > 0) || !std::isfinite(info_.max_value)) throw py::value_error("max_value must be a positive number");
  }

  // Arrays of 8 or 16-bit unsigned samples give their rows as such, so
  // that the detector may share them among its strips.
  bool gives_integers() const override { return kind_ == 'u' && item_ <= 2; }
  const uint8_t* next_integers() override {
    if (!gives_integers()) return nullptr;
    const int y = next_row_++;
    // A row laid out as the detector reads it is read where it is.
    const bool packed = image_.strides(1) == static_cast<py::ssize_t>(info_.channels) * item_ &&
                        (image_.ndim() == 2 || (image_.shape(2) == 3 && image_.strides(2) == item_));
    if (packed) return reinterpret_cast<const uint8_t*>(address(y, 0, 0));
    const size_t item = static_cast<size_t>(item_);
    row_.resize(static_cast<size_t>(info_.width) * static_cast<size_t>(info_.channels) * item);
    uint8_t* to = row_.data();
    for (int x = 0; x < info_.width; ++x)
      for (int c = 0; c < info_.channels; ++c, to += item) std::memcpy(to, address(y, x, c), item);
    return row_.data();
  }

  void next(float* out) override {
    const int y = next_row_++;
    for (int x = 0; x < info_.width; ++x)
      for (int c = 0; c < info_.channels; ++c)
        out[static_cast<size_t>(x) * static_cast<size_t>(info_.channels) + static_cast<size_t>(c)] = finite_sample(y, x, c);
  }

 private:
  float finite_sample(int y, int x, int c) const {
    const float v = sample(y, x, c);
    if (!std::isfinite(v) && kind_ == 'f' && item_ == 8) {
      double wide;
      std::memcpy(&wide, address(y, x, c), sizeof wide);
      if (std::isfinite(wide))
        throw Fatal(ErrorKind::bad_input,
            printed("image holds %g at row %d, column %d: beyond float range (a sample must be within +-3.4e38)", wide, y, x));
    }
    if (!std::isfinite(v))
      throw Fatal(ErrorKind::bad_input, printed("image holds %s at row %d, column %d: a sample must be a finite number",
                                            std::isnan(v) ? "nan"
                                            : v < 0       ? "-inf"
                                                          : "inf",
                                            y, x));
    return v;
  }

  // Where sample (y, x, c) is, whatever the strides.
  const char* address(int y, int x, int c) const {
    return static_cast<const char*>(image_.data()) + y * image_.strides(0) + x * image_.strides(1) + (image_.ndim() == 3 ? c * image_.strides(2) : 0);
  }

  float sample(int y, int x, int c) const {
    const char* at = address(y, x, c);
    const auto load = [at]<class T>(T) {
      T v;
      std::memcpy(&v, at, sizeof v);
      return static_cast<float>(v);
    };
    if (kind_ == 'f') return item_ == 4 ? load(float{}) : load(double{});
    if (kind_ == 'b') return load(bool{});
    if (kind_ == 'u') return item_ == 1 ? load(uint8_t{}) : item_ == 2 ? load(uint16_t{}) : item_ == 4 ? load(uint32_t{}) : load(uint64_t{});
    return item_ == 1 ? load(int8_t{}) : item_ == 2 ? load(int16_t{}) : item_ == 4 ? load(int32_t{}) : load(int64_t{});
  }

  py::array image_;
  char kind_ = 'u';
  py::ssize_t item_ = 1;
  int next_row_ = 0;
  std::vector<uint8_t> row_;
};

}  // namespace

// "learned" or "fast" as the detector; sigma and noise_factor are the fast
// one's only.
EdgeOptions edge_options_of(const std::string& detector, std::optional<float> sigma, std::optional<float> noise_factor) {
  EdgeOptions options;
  if (detector == "fast") options.set_detector(EdgeDetector::fast);
  else if (detector != "learned") throw py::value_error("detector must be \"learned\" or \"fast\", not \"" + detector + "\"");
  if (sigma) options.set_sigma(*sigma);
  if (noise_factor) options.set_noise_factor(*noise_factor);
  const std::optional<OptionProblem> problem = options.check();
  if (problem && problem->kind == OptionProblem::Kind::not_taken)
    throw py::value_error("sigma and noise_factor are the fast detector's (detector=\"fast\")");
  refuse(problem, {{"sigma", options.sigma()}, {"noise_factor", options.noise_factor()}});
  return options;
}

namespace {

// The detector's map of `rows`, the interpreter free meanwhile.
py::array_t<uint8_t> edge_map_from(SampleRows& rows, const EdgeOptions& options, int threads) {
  CharImage map;
  {
    py::gil_scoped_release release;
    map = detect_edges(rows, options, nullptr, threads);
  }
  return python::array_of(std::move(map));  // the CharImage one, hidden here by this file's own
}

}  // namespace

void bind_images(py::module_& m) {
  // pixthresh -e's decision, as keep() and threshold() take it.
  const Decision photograph = photograph_decision(), fast = photograph_decision(EdgeDetector::fast);
  m.attr("PHOTOGRAPH_SIGNIFICANCE") = py::make_tuple(photograph.med_mag(), photograph.dev(), photograph.fact());
  m.attr("FAST_PHOTOGRAPH_SIGNIFICANCE") = py::make_tuple(fast.med_mag(), fast.dev(), fast.fact());

  m.def(
      "read_pgm", [](const FilePath& path) { return array_of(read_pgm(checked_path(path.value))); }, py::arg("path"),
      R"doc(Reads a binary PGM edge map (P5, depth 255) as a 2-D uint8 array.

Raises
------
OSError
    When the file cannot be opened: the system's own kind of it
    (FileNotFoundError, PermissionError...), with its errno and the path.
ValueError
    When it is no such map (the message is pixchain's).
)doc");

  m.def(
      "_read_image",
      [](const FilePath& path) {
        SampleImage image;
        {
          py::gil_scoped_release release;
          image = read_image(checked_path(path.value));
        }
        const float max_value = image.info.max_value;
        return py::make_tuple(array_of(std::move(image)), max_value);
      },
      py::arg("path"), "The samples of an image file and its largest sample; see read_image.");

  m.def(
      "_detect_edges",
      [](const py::array& image, const std::string& detector, std::optional<float> sigma, std::optional<float> noise_factor,
          std::optional<float> max_value, std::optional<int> threads_given) {
        const int threads = thread_count(threads_given);
        const EdgeOptions options = edge_options_of(detector, sigma, noise_factor);
        ArrayRows rows(image, max_value);
        return edge_map_from(rows, options, threads);
      },
      py::arg("image"), py::arg("detector"), py::arg("sigma"), py::arg("noise_factor"), py::arg("max_value"), py::arg("threads"),
      "See detect_edges.");

  // A file's rows as they are decoded, on threads as pixedge reads them:
  // the same map, without the whole image in memory first.
  m.def(
      "_detect_edges_in_file",
      [](const FilePath& path, const std::string& detector, std::optional<float> sigma, std::optional<float> noise_factor,
          std::optional<int> threads_given) {
        const int threads = thread_count(threads_given);
        const EdgeOptions options = edge_options_of(detector, sigma, noise_factor);
        CharImage map;
        {
          py::gil_scoped_release release;
          map = detect_edges_in_file(checked_path(path.value), options, nullptr, threads);
        }
        return python::array_of(std::move(map));
      },
      py::arg("path"), py::arg("detector"), py::arg("sigma"), py::arg("noise_factor"), py::arg("threads"), "See detect_edges.");
}

}  // namespace pixchain::python
