// The Python module: a thin binding over the library, with no logic of its
// own. Arrays are handed out as views of the library's buffers where the
// layout allows, and the GIL is released while the library works.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "image/fatal.hpp"
#include "picture/edges.hpp"
#include "picture/image_file.hpp"
#include "pixchain/pixchain.hpp"

namespace py = pybind11;
using namespace pixchain;

namespace {

// Holds the chains; every array handed out keeps it alive.
struct PyChains {
  // Filled before the object is handed to Python and left alone after that: the views point
  // straight into its buffers, so replacing or resizing it would leave them dangling.
  Chains chains;
};

using ChainsPtr = std::shared_ptr<PyChains>;

// Takes off one newline at most, so "a\n\n" becomes "a\n". The empty case is tested first because
// back() on an empty string is undefined.
std::string without_newline(const std::string& message) {
  return !message.empty() && message.back() == '\n' ? message.substr(0, message.size() - 1) : message;
}

// A read-only view of `data` whose lifetime is `owner`'s: the chains' arrays
// hold each other's invariants (offsets into points, lengths of them), so
// that no caller may write them.
template <class T>
py::array_t<T> view(const T* data, std::vector<py::ssize_t> shape, py::handle owner) {
  // Passing an owner as the base makes pybind11 wrap the memory instead of copying it, and the
  // array then holds a reference to that owner. The array comes out writable, so the flag has to
  // be cleared afterwards.
  py::array_t<T> array(shape, data, owner);
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

// A path from Python: the system would read it only up to a NUL.
const std::string& checked_path(const std::string& path) {
  // The argument itself is returned, so the check can be wrapped around a path inside another
  // call, as read_pgm does below; the reference lives no longer than the caller's string.
  if (path.find('\0') != std::string::npos) throw py::value_error("path holds a NUL character");
  return path;
}

// Refuses nan and both infinities with a ValueError that names the argument, and otherwise returns
// the value unchanged so that the check can sit inside an expression.
float finite(float value, const char* name) {
  if (!std::isfinite(value)) throw py::value_error(std::string(name) + " must be a finite number, not " + std::string(py::str(py::float_(value))));
  return value;
}

// Gives the Python object for these chains, to serve as the base of a view. The cast works from
// the shared pointer because Chains is registered with ChainsPtr as its holder, so the wrapper
// shares ownership and does not copy.
py::object owner_of(const ChainsPtr& chains) { return py::cast(chains); }

// The pixels of a 2-D uint8 array as the library's own buffer: one copy, by
// rows when they are contiguous, else element by element.
CharImage edge_map_of(const py::array& edges) {
  // The checks raise Python errors and read Python objects, so they come before the GIL is
  // released.
  if (edges.ndim() != 2) throw py::value_error("edges must be a 2-D array, not " + std::to_string(edges.ndim()) + "-D");
  // The dtype is compared by identity and nothing is cast: an array of bool or int64 is refused,
  // even when its values would fit in a byte.
  if (!edges.dtype().is(py::dtype::of<uint8_t>()))
    throw py::value_error("edges must be an array of uint8, not " + std::string(py::str(edges.dtype())));
  // Both sizes are narrowed to int on the next line, so anything above 2147483647 has to be
  // refused first.
  if (edges.shape(0) > INT32_MAX || edges.shape(1) > INT32_MAX) throw py::value_error("edges is larger than 2^31 in a dimension");
  const int height = static_cast<int>(edges.shape(0)), width = static_cast<int>(edges.shape(1));
  const auto* base = static_cast<const uint8_t*>(edges.data());
  // Strides are in bytes, which for uint8 are also elements, and may be negative: for edges[::-1]
  // the data pointer is at the last row in memory and row_stride is below zero.
  const py::ssize_t row_stride = edges.strides(0), column_stride = edges.strides(1);
  // From here on the code uses just the raw pointer, the sizes and the strides; the caller's
  // reference keeps the array alive meanwhile.
  py::gil_scoped_release release;
  // A column stride of 1 means that each row is contiguous, even if the rows are padded or
  // reversed. A slice such as edges[:, ::2] has stride 2 and takes the loop below, as does the
  // transpose of an ordinary array.
  if (column_stride == 1) return copy_edge_map({base, width, height, row_stride});
  CharImage map;
  map.width = width;
  map.height = height;
  // Each factor is widened before multiplying, since a map of 65536 x 65536 has 2^32 pixels, more
  // than an int holds.
  map.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) map.at(y, x) = base[y * row_stride + x * column_stride];
  return map;
}

// The pixels of a 2-D uint8 array as a view: the array itself when its
// columns are contiguous, else a copy of it in `copy`.
EdgeMapView edge_view_of(const py::array& edges, CharImage& copy) {
  // These are the same conditions that edge_map_of checks, plus contiguous columns. An array that
  // fails one of them falls through to edge_map_of, which either copies it or raises the fitting
  // error, so no message is needed here.
  if (edges.ndim() == 2 && edges.dtype().is(py::dtype::of<uint8_t>()) && edges.strides(1) == 1 &&
      edges.shape(0) <= INT32_MAX && edges.shape(1) <= INT32_MAX)
    return {static_cast<const uint8_t*>(edges.data()), static_cast<int>(edges.shape(1)), static_cast<int>(edges.shape(0)),
            edges.strides(0)};
  // The returned view points into `copy`, so the caller must keep that image alive, and unchanged,
  // for as long as it uses the view.
  copy = edge_map_of(edges);
  return EdgeMapView::of(copy);
}

void check_threads(int threads) {
  if (threads < 1) throw py::value_error("threads must be at least 1, not " + std::to_string(threads));
}

// Hands the image to numpy without copying the pixels: it moves to the heap, the array points at
// its buffer, and the capsule that serves as the array's base deletes it when the last reference
// goes. Unlike view(), the result stays writable, as nothing else shares the buffer. Needs the
// GIL.
py::array_t<uint8_t> array_of(CharImage image) {
  auto* owned = new CharImage(std::move(image));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<CharImage*>(p); });
  return py::array_t<uint8_t>({static_cast<py::ssize_t>(owned->height), static_cast<py::ssize_t>(owned->width)},
                              owned->pixels.data(), free_when_done);
}

// A whole image as numpy holds it: rows x columns (x 3 for colour), in
// its own 8 or 16 bits.
py::array array_of(SampleImage image) {
  // The same ownership scheme as for CharImage: the capsule frees the image once no array refers
  // to it.
  auto* owned = new SampleImage(std::move(image));
  py::capsule free_when_done(owned, [](void* p) { delete static_cast<SampleImage*>(p); });
  const ImageInfo& info = owned->info;
  // A grey image of 480 rows and 640 columns gets the shape (480, 640), a colour one (480, 640,
  // 3). The third dimension is added for exactly three channels.
  std::vector<py::ssize_t> shape = {info.height, info.width};
  if (info.channels == 3) shape.push_back(3);
  // `bytes` is a byte buffer whatever the depth, so 16-bit samples are reached by reinterpreting
  // it; the shape counts samples, not bytes.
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
  // Everything that needs Python, the checks and their error messages, is done here with the GIL
  // held, so that next() can run without it.
  ArrayRows(const py::array& image, std::optional<float> max_value) : image_(image) {
    if (image.ndim() != 2 && !(image.ndim() == 3 && (image.shape(2) == 3 || image.shape(2) == 4)))
      throw py::value_error("image must be a 2-D array, or 3-D of 3 or 4 channels, not of shape " + std::string(py::str(py::tuple(py::cast(std::vector<py::ssize_t>(image.shape(), image.shape() + image.ndim()))))));
    if (image.shape(0) > INT32_MAX || image.shape(1) > INT32_MAX) throw py::value_error("image is larger than 2^31 in a dimension");
    const char kind = image.dtype().kind();
    if (kind != 'u' && kind != 'i' && kind != 'f' && kind != 'b') throw py::value_error("image must hold numbers, not " + std::string(py::str(image.dtype())));
    kind_ = kind;
    item_ = image.dtype().itemsize();
    // Numpy's half and extended precision floats are of kind 'f' too, but sample() can load only 4
    // and 8 byte ones.
    if (kind == 'f' && item_ != 4 && item_ != 8) throw py::value_error("image must hold float32 or float64, not " + std::string(py::str(image.dtype())));
    info_.height = static_cast<int>(image.shape(0));
    info_.width = static_cast<int>(image.shape(1));
    // With four channels this is still 3, so loops over c stop before the alpha sample; the
    // array's own stride then steps over it.
    info_.channels = image.ndim() == 3 ? 3 : 1;
    if (max_value) {
      info_.max_value = *max_value;
    } else if (kind == 'f') {
      // The search starts from 1, so an image with samples up to 0.7 gets 1 and one with samples
      // up to 3.5 gets 3.5. It reads the whole array once before detection and so also meets any
      // nan or infinity early; it leaves next_row_ alone.
      info_.max_value = 1;
      for (int y = 0; y < info_.height; ++y)
        for (int x = 0; x < info_.width; ++x)
          for (int c = 0; c < info_.channels; ++c) info_.max_value = std::max(info_.max_value, finite_sample(y, x, c));
    } else {
      // This goes by the width of the type and not by the contents: a uint16 image with samples up
      // to 4095 still gets 65535 unless the caller passes max_value.
      info_.max_value = item_ == 1 ? 255.0f : 65535.0f;
    }
    // Written as a negated comparison because nan fails every comparison: nan > 0 is false, so nan
    // is refused along with zero and negative values. Infinity is caught by the second test.
    if (!(info_.max_value > 0) || !std::isfinite(info_.max_value)) throw py::value_error("max_value must be a positive number");
  }

  // Delivers the next row and moves on, so the rows come once, from the top, and there is no
  // rewind. `out` needs width x channels floats, interleaved: in colour, pixel 2 fills elements 6,
  // 7 and 8. The row number is not checked, so the caller must stop after `height` calls. It runs
  // with the GIL released, so it must not create or change Python objects.
  void next(float* out) override {
    const int y = next_row_++;
    for (int x = 0; x < info_.width; ++x)
      for (int c = 0; c < info_.channels; ++c)
        out[static_cast<size_t>(x) * static_cast<size_t>(info_.channels) + static_cast<size_t>(c)] = finite_sample(y, x, c);
  }

 private:
  // The test is made on the converted float, the value the detector would get. The failure is
  // thrown as Fatal, which the module's translator turns into ValueError once the GIL is held
  // again. Either infinity is reported as "inf".
  float finite_sample(int y, int x, int c) const {
    const float v = sample(y, x, c);
    if (!std::isfinite(v))
      throw Fatal(ErrorKind::bad_input, Stream::err,
                  format("image holds %s at row %d, column %d: a sample must be a finite number\n", std::isnan(v) ? "nan" : "inf", y, x));
    return v;
  }

  float sample(int y, int x, int c) const {
    // The address is computed from byte strides, so slices, transposes and reversed arrays need no
    // copy. A 2-D array has no third stride to ask for, hence the test on ndim.
    const char* at = static_cast<const char*>(image_.data()) + y * image_.strides(0) + x * image_.strides(1) +
                     (image_.ndim() == 3 ? c * image_.strides(2) : 0);
    // The argument serves only to pick the type T. The bytes are copied with memcpy because a
    // numpy array need not be aligned for its type. Conversion to float rounds large integers:
    // 16777217 becomes 16777216.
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

  // Holds a reference to the array, so its memory outlives the caller's own use of it. Copying or
  // destroying this member changes a reference count and needs the GIL.
  py::array image_;
  char kind_ = 'u';
  py::ssize_t item_ = 1;
  // The row that the next call of next() reads; the scan for the maximum passes its own y and does
  // not move it.
  int next_row_ = 0;
};

// Turns the two optional Python arguments into one Decision for keep and write_pixel_lists. Giving
// both is an error; giving neither returns a default Decision, which keep() rules out beforehand
// and write_pixel_lists accepts.
Decision decision_of(const std::optional<std::tuple<float, float, float, float>>& linear,
                     const std::optional<std::vector<float>>& significance) {
  if (linear && significance) throw py::value_error("give linear or significance, not both");
  if (linear) {
    const auto [xx1, yy1, xx2, yy2] = *linear;
    return Decision::linear(xx1, yy1, xx2, yy2);
  }
  if (significance) {
    // The size is checked before any element is read, since operator[] on a vector does not check
    // its index.
    if (significance->size() != 2 && significance->size() != 3)
      throw py::value_error("significance is (med_mag, dev) or (med_mag, dev, fact)");
    // A pair such as (40, 5) gets the factor 2.0; in (40, 5, 3) the third number is used, after a
    // check that it is finite.
    const float fact = significance->size() == 3 ? finite((*significance)[2], "fact") : 2.0f;
    return Decision::significance((*significance)[0], (*significance)[1], fact);
  }
  return {};
}

// Builds a plain C++ tuple and no Python object, so decision_line can call it with the GIL
// released; pybind11 converts the tuple after the function has returned.
std::tuple<double, double, double, double> as_tuple(const DecisionLine& line) {
  return {line.xx1, line.yy1, line.xx2, line.yy2};
}

// Writes the chains in `options` to `path`, or returns the text when no path.
py::object write(const Chains& chains, const OutputOptions& options, const std::optional<std::string>& path) {
  if (path) {
    checked_path(*path);
    // "-" is the process's standard output as it is open, after what Python
    // has buffered for it.
    if (*path == "-") py::module_::import("sys").attr("stdout").attr("flush")();
    {
      // Released only after the flush above, which is a call into Python. The inner braces end the
      // release before None is returned.
      py::gil_scoped_release release;
      std::optional<OutputFile> out = *path == "-" ? OutputFile::standard_output() : OutputFile::create(*path);
      // An empty optional means that the file could not be opened. This Fatal has kind io, so
      // Python sees an OSError.
      if (!out) throw Fatal(ErrorKind::io, Stream::err, "cannot create " + *path + "\n");
      write_chains(chains, options, *out);
      out->close();
    }
    return py::none();
  }
  MemorySink memory;
  {
    py::gil_scoped_release release;
    write_chains(chains, options, memory);
  }
  // Making a str needs the GIL, which is why the release above has a block of its own.
  return py::str(memory.bytes());
}

// A light handle: the shared pointer to the whole set and a position in it. A Chain therefore
// keeps every chain of its map alive, even after the Chains object is dropped. The index is
// checked where the handle is made, not in the properties.
struct PyChain {
  ChainsPtr owner;
  size_t index;
};

// What threshold() returns. `kept` has one entry for each chain of `chains`, in the same order,
// while kept_chains is a separate set with its own buffers and positions. The array member is a
// Python object, so a PyThreshold must be created and destroyed with the GIL held.
struct PyThreshold {
  ChainsPtr chains;
  ChainsPtr kept_chains;
  std::vector<bool> kept;
  DecisionLine line;
  std::string line_text;
  int64_t lists_traced, pixels_traced;
  py::array_t<uint8_t> kept_edges;
};

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Ordered pixel chains of edge maps, and the decision which to keep (see help(pixchain)).";
  m.attr("__version__") = PIXCHAIN_VERSION;

  // Maps the library's Fatal to Python exceptions for the functions of this module. Just Fatal is
  // caught: anything else leaves through the rethrow, and pybind11 passes it to the next
  // translator.
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const Fatal& f) {
      // Python prints its own line end after an exception's text, so the message's final newline
      // is dropped.
      const std::string message = without_newline(f.message());
      switch (f.kind()) {
        case ErrorKind::io: PyErr_SetString(PyExc_OSError, message.c_str()); return;
        case ErrorKind::out_of_memory: PyErr_SetString(PyExc_MemoryError, message.c_str()); return;
        case ErrorKind::bad_input:
        case ErrorKind::usage: PyErr_SetString(PyExc_ValueError, message.c_str()); return;
      }
    }
  });

  py::class_<PyChain>(m, "Chain", "One chain: its pixels in tracing order and what the records say of it.")
      .def_property_readonly(
          "points",
          [](const PyChain& c) {
            // The chain's pixels are one run in the shared points array: with offsets 0, 3, 8,
            // chain 1 starts at point 3 and has 5 points. The view starts at the x of the first
            // point and relies on x and y being adjacent 32-bit integers.
            const Chains& all = c.owner->chains;
            return view<int32_t>(&all.points()[static_cast<size_t>(all.offsets()[c.index])].x,
                                 {static_cast<py::ssize_t>(all.lengths()[c.index]), 2}, owner_of(c.owner));
          },
          "N x 2 int32 array of (x, y) = (column, row), in tracing order, the start pixel first.")
      .def_property_readonly("length", [](const PyChain& c) { return c.owner->chains.lengths()[c.index]; }, "Number of pixels.")
      .def_property_readonly("sum", [](const PyChain& c) { return c.owner->chains.sums()[c.index]; }, "Sum of the pixel values.")
      .def_property_readonly("mean", [](const PyChain& c) { return c.owner->chains.means()[c.index]; },
                             "Truncated integer mean of the pixel values, as the super file carries it.")
      .def_property_readonly("number", [](const PyChain& c) { return c.owner->chains.numbers()[c.index]; },
                             "List number, counted from 1 over both passes.")
      .def_property_readonly("closed", [](const PyChain& c) { return c.owner->chains.passes()[c.index] == Pass::closed; },
                             "True when the closed pass traced it (a closed curve or a leftover), False for an open curve.")
      .def("__repr__", [](const PyChain& c) {
        // Gives text such as "<pixchain.Chain 3: 6 pixels, mean 90, open>". The number is the list
        // number, which can differ from the position in the sequence, for instance after select().
        const Chains& all = c.owner->chains;
        return "<pixchain.Chain " + std::to_string(all.numbers()[c.index]) + ": " + std::to_string(all.lengths()[c.index]) +
               " pixels, mean " + std::to_string(all.means()[c.index]) + (all.passes()[c.index] == Pass::closed ? ", closed>" : ", open>");
      });

  // The holder is ChainsPtr, so the functions below can take the shared pointer itself and pass it
  // on to handles and views.
  py::class_<PyChains, ChainsPtr>(m, "Chains", "All chains of a map, as a sequence of Chain and as whole arrays.")
      .def("__len__", [](const PyChains& c) { return c.chains.size(); })
      .def("__getitem__",
           [](const ChainsPtr& c, py::ssize_t i) {
             // The size is made signed so that negative indices work as in Python: with 3 chains,
             // -1 becomes 2, while -4 becomes -1 and is refused.
             const auto n = static_cast<py::ssize_t>(c->chains.size());
             if (i < 0) i += n;
             if (i < 0 || i >= n) throw py::index_error("chain index out of range");
             return PyChain{c, static_cast<size_t>(i)};
           })
      .def(
          "__iter__",
          [](const ChainsPtr& c) {
            // Iterates over a list of handles made at once, not a lazy iterator; each handle
            // shares ownership, so the loop stays valid if the Chains object is released
            // meanwhile.
            py::list chains;
            for (size_t i = 0; i < c->chains.size(); ++i) chains.append(PyChain{c, i});
            return py::iter(chains);
          })
      .def(
          "select",
          [](const ChainsPtr& c, const py::array_t<bool>& mask) {
            // The parameter type converts other element types to bool, so a list of 0 and 1 works
            // as a mask. A list of positions such as [0, 2] is refused for 5 chains, because its
            // length does not match.
            if (mask.ndim() != 1 || static_cast<size_t>(mask.shape(0)) != c->chains.size())
              throw py::value_error("the mask needs one bool per chain");
            std::vector<bool> keep(c->chains.size());
            for (size_t i = 0; i < keep.size(); ++i) keep[i] = mask.at(static_cast<py::ssize_t>(i));
            auto kept = std::make_shared<PyChains>();
            // The selection goes into a new PyChains with its own arrays; the original and the
            // views of it are untouched.
            kept->chains = select_chains(c->chains, keep);
            return kept;
          },
          py::arg("mask"), "The chains where `mask` (one bool per chain) is True, in their order.")
      .def_property_readonly(
          "points",
          [](const ChainsPtr& c) {
            // Without points there is no element 0 whose address could be taken, so a null pointer
            // is passed with a shape of 0 x 2.
            return view<int32_t>(c->chains.points().empty() ? nullptr : &c->chains.points()[0].x,
                                 {static_cast<py::ssize_t>(c->chains.points().size()), 2}, owner_of(c));
          },
          "Points of every chain, one chain after the other: M x 2 int32, (x, y) = (column, row).")
      .def_property_readonly(
          "offsets",
          [](const ChainsPtr& c) {
            // One entry more than there are chains, so the end of the last chain can be looked up
            // like any other: lengths 3 and 5 give 0, 3, 8.
            return view<int64_t>(c->chains.offsets().data(), {static_cast<py::ssize_t>(c->chains.offsets().size())}, owner_of(c));
          },
          "len + 1 int64: chain i is points[offsets[i]:offsets[i + 1]].")
      .def_property_readonly(
          "lengths",
          [](const ChainsPtr& c) { return view<int64_t>(c->chains.lengths().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c)); },
          "int64 length of each chain.")
      .def_property_readonly(
          "sums",
          [](const ChainsPtr& c) { return view<int64_t>(c->chains.sums().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c)); },
          "int64 sum of the pixel values of each chain.")
      .def_property_readonly(
          "means",
          [](const ChainsPtr& c) { return view<int64_t>(c->chains.means().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c)); },
          "int64 truncated mean of each chain.")
      .def_property_readonly(
          "numbers",
          [](const ChainsPtr& c) {
            return view<int64_t>(c->chains.numbers().data(), {static_cast<py::ssize_t>(c->chains.size())}, owner_of(c));
          },
          "int64 list number of each chain.")
      .def_property_readonly(
          "closed",
          [](const ChainsPtr& c) {
            // The passes are stored as an enum, not as bools, so there is nothing to view. Each
            // access builds a new array, which the caller may change without affecting the chains.
            py::array_t<bool> closed(static_cast<py::ssize_t>(c->chains.size()));
            auto out = closed.mutable_unchecked<1>();
            for (size_t i = 0; i < c->chains.size(); ++i) out(static_cast<py::ssize_t>(i)) = c->chains.passes()[i] == Pass::closed;
            return closed;
          },
          "bool per chain: traced by the closed pass.")
      .def("__repr__", [](const PyChains& c) { return "<pixchain.Chains: " + std::to_string(c.chains.size()) + " chains>"; });

  m.def(
      "trace",
      [](const py::array& edges, bool closed_only, int threads) {
        // The array is only read, and stays alive through the call.
        check_threads(threads);
        // Must be declared before `map` and live until tracing ends, because the view points into
        // it when the array's columns are not contiguous.
        CharImage copy;
        const EdgeMapView map = edge_view_of(edges, copy);
        auto chains = std::make_shared<PyChains>();
        // Comes after edge_view_of, which reads Python objects and may raise. The lock is taken
        // again when the lambda returns, before pybind11 converts the result.
        py::gil_scoped_release release;
        TraceOptions options;
        options.closed_only = closed_only;
        options.threads = threads;
        chains->chains = trace(map, options);
        return chains;
      },
      py::arg("edges"), py::arg("closed_only") = false, py::kw_only(), py::arg("threads") = 1,
      R"doc(Links the edge pixels of a map into ordered chains.

Parameters
----------
edges : numpy.ndarray
    2-D uint8 array of any strides: 0 is no edge, any other value is an
    edge pixel and its magnitude. It is not changed.
closed_only : bool
    Return only the closed pass's chains, as pixchain -c writes them (the
    open chains are still traced and numbered).
threads : int
    Threads for this map (from 1): bands of rows traced at once on a map of
    16 Mpixel or more; the chains are the same for every count.

Returns
-------
Chains
    The chains in pixchain's order, each with its points, length, sum of
    values, truncated mean, list number and pass.

Raises
------
ValueError
    When `edges` is not a 2-D uint8 array, or `threads` is below 1.

Examples
--------
>>> import numpy as np, pixchain
>>> edges = np.zeros((5, 8), np.uint8)
>>> edges[2, 1:7] = 90
>>> chains = pixchain.trace(edges)
>>> len(chains), chains[0].length, chains[0].mean
(1, 6, 90)
>>> chains[0].points[:2].tolist()
[[1, 2], [2, 2]]
)doc");

  m.def(
      "decision_line",
      [](const ChainsPtr& chains, float median_factor) {
        finite(median_factor, "median_factor");
        py::gil_scoped_release release;
        return as_tuple(robust_decision_line(chains->chains, median_factor));
      },
      py::arg("chains"), py::arg("median_factor") = 2.0f,
      R"doc(The robust decision line of the chains: cutline's four numbers.

Medians and median absolute deviations of the lengths and means, in
float32, with no limit on the number of chains.

Returns
-------
tuple of float
    (xx1, yy1, xx2, yy2), the values pixchain -d takes, as pixchain reads
    them from cutline's printed line.
)doc");

  m.def(
      "keep",
      [](const ChainsPtr& chains, const std::optional<std::tuple<float, float, float, float>>& linear,
         const std::optional<std::vector<float>>& significance) {
        // Without this check decision_of would return a default Decision, and the call would give
        // a mask although no test had been named.
        if (!linear && !significance) throw py::value_error("give linear=(xx1, yy1, xx2, yy2) or significance=(med_mag, dev[, fact])");
        const Decision decision = decision_of(linear, significance);
        const Chains& c = chains->chains;
        py::array_t<bool> mask(static_cast<py::ssize_t>(c.size()));
        auto out = mask.mutable_unchecked<1>();
        // The test gets length and sum, not the truncated mean that Chain.mean reports, so
        // comparing that mean by hand can differ near the limit.
        for (size_t i = 0; i < c.size(); ++i) out(static_cast<py::ssize_t>(i)) = decision.keeps(c.lengths()[i], c.sums()[i]);
        return mask;
      },
      py::arg("chains"), py::kw_only(), py::arg("linear") = py::none(), py::arg("significance") = py::none(),
      R"doc(Which chains a decision keeps, with pixchain's exact float32 tests.

Parameters
----------
chains : Chains
linear : tuple of 4 float, optional
    (xx1, yy1, xx2, yy2) as pixchain -d takes them: keeps a chain whose
    mean lies strictly above mean = slope x length + yy1.
significance : tuple of 2 or 3 float, optional
    (med_mag, dev[, fact]) as pixchain -D (and -F, default 2.0) take them:
    keeps a chain whose mean exceeds med_mag + dev x fact / sqrt(length).

Returns
-------
numpy.ndarray
    One bool per chain.
)doc");

  py::class_<PyThreshold>(m, "Threshold", "The result of threshold().")
      .def_readonly("chains", &PyThreshold::chains, "Every chain of the summary (closed_only: the closed ones).")
      .def_readonly("kept_chains", &PyThreshold::kept_chains, "The chains the decision keeps.")
      .def_property_readonly(
          "kept",
          [](const PyThreshold& t) {
            // A vector<bool> packs its entries into bits and has no bool buffer to share, so each
            // access copies it into a new array.
            py::array_t<bool> kept(static_cast<py::ssize_t>(t.kept.size()));
            auto out = kept.mutable_unchecked<1>();
            for (size_t i = 0; i < t.kept.size(); ++i) out(static_cast<py::ssize_t>(i)) = t.kept[i];
            return kept;
          },
          "One bool per chain of `chains`.")
      .def_property_readonly("line", [](const PyThreshold& t) { return as_tuple(t.line); }, "The decision line (xx1, yy1, xx2, yy2).")
      .def_readonly("line_text", &PyThreshold::line_text, "cutline's printed line, without its newline.")
      .def_readonly("kept_edges", &PyThreshold::kept_edges, "The edge map of the kept chains (uint8, the input's shape).")
      .def_readonly("lists_traced", &PyThreshold::lists_traced, "Chains traced in both passes.")
      .def_readonly("pixels_traced", &PyThreshold::pixels_traced, "Their pixels.");

  m.def(
      "threshold",
      [](const py::array& edges, float median_factor, bool closed_only, int threads) {
        check_threads(threads);
        finite(median_factor, "median_factor");
        // This is always a copy, unlike in trace(), because the job works in place on the map and
        // the caller's array must stay as it was.
        CharImage map = edge_map_of(edges);
        // Created before the GIL is released, since its array member is already a Python object.
        PyThreshold result;
        auto all = std::make_shared<PyChains>();
        auto kept = std::make_shared<PyChains>();
        {
          py::gil_scoped_release release;
          ThresholdOptions options;
          options.median_factor = median_factor;
          options.closed_only = closed_only;
          options.threads = threads;
          Threshold job = threshold_in_place(map, options);
          // Draws the kept chains into the map's own buffer, which later becomes kept_edges
          // without another copy. It needs the job's chains, so it has to come before they are
          // moved out.
          draw_kept(job, map);
          kept->chains = select_chains(job.chains, job.kept);
          result.kept = job.kept;
          result.line = job.line;
          result.line_text = without_newline(job.line_text);
          result.lists_traced = job.lists_traced;
          result.pixels_traced = job.pixels_traced;
          // Moved last: draw_kept and select_chains above still read job.chains, and after the
          // move it holds nothing to rely on.
          all->chains = std::move(job.chains);
        }
        result.chains = all;
        result.kept_chains = kept;
        // The GIL is held again here, as wrapping the buffer creates a capsule and an array.
        result.kept_edges = array_of(std::move(map));
        return result;
      },
      py::arg("edges"), py::arg("median_factor") = 2.0f, py::arg("closed_only") = false, py::kw_only(),
      py::arg("threads") = 1,
      R"doc(The whole job of pixthresh: trace, find the decision line, keep.

Parameters
----------
edges : numpy.ndarray
    2-D uint8 edge map (magnitudes), of any strides; not changed.
median_factor : float
    The multiple of the deviations that lifts the line (cutline's factor).
closed_only : bool
    As pixchain -c.
threads : int
    As for trace().

Returns
-------
Threshold
    .chains, .kept (mask), .kept_chains, .line, .line_text, .kept_edges,
    .lists_traced, .pixels_traced.
)doc");

  m.def(
      "read_pgm", [](const std::string& path) { return array_of(read_pgm(checked_path(path))); }, py::arg("path"),
      R"doc(Reads a binary PGM edge map (P5, depth 255) as a 2-D uint8 array.

Raises
------
OSError
    When the file cannot be opened.
ValueError
    When it is no such map (the message is pixchain's).
)doc");

  m.def(
      "_read_image",
      [](const std::string& path) {
        SampleImage image;
        {
          py::gil_scoped_release release;
          image = read_image(checked_path(path));
        }
        // Read before the image is moved. Inside the make_tuple call the order of evaluation is
        // not fixed, so the move could come first.
        const float max_value = image.info.max_value;
        return py::make_tuple(array_of(std::move(image)), max_value);
      },
      py::arg("path"), "The samples of an image file and its largest sample; see read_image.");

  m.def(
      "_detect_edges",
      [](const py::array& image, float sigma, float noise_factor, std::optional<float> max_value) {
        // Declared outside the released block: its constructor may raise Python errors and its
        // destructor drops a reference to the array, and both need the GIL.
        ArrayRows rows(image, max_value);
        CharImage map;
        {
          py::gil_scoped_release release;
          // The detector pulls its input through rows.next(), so a bad sample can still stop it
          // midway when max_value was given and no scan was made.
          map = detect_edges(rows, {sigma, noise_factor});
        }
        return array_of(std::move(map));
      },
      py::arg("image"), py::arg("sigma"), py::arg("noise_factor"), py::arg("max_value"), "See detect_edges.");

  m.def(
      "write_super",
      [](const ChainsPtr& chains, const std::optional<std::string>& path) { return write(chains->chains, {}, path); },
      py::arg("chains"), py::arg("path") = py::none(),
      "Writes the super file of the chains (pixchain's summary) to `path`, or returns it as a str.");

  m.def(
      "write_stats",
      [](const ChainsPtr& chains, const std::optional<std::string>& path) {
        // Only the format differs from write_super, which passes default options.
        OutputOptions options;
        options.format = Format::stats;
        return write(chains->chains, options, path);
      },
      py::arg("chains"), py::arg("path") = py::none(),
      "Writes the statistics lines of the chains (pixchain -n) to `path`, or returns them as a str.");

  m.def(
      "write_pixel_lists",
      [](const ChainsPtr& chains, const std::optional<std::string>& path, const std::optional<std::tuple<float, float, float, float>>& linear,
         const std::optional<std::vector<float>>& significance, bool real_form, float aspect_ratio) {
        OutputOptions options;
        options.format = Format::pixel_list;
        // With neither linear nor significance the decision stays at its default. All arguments
        // are checked before write() opens anything, so a bad value leaves no new file behind.
        options.decision = decision_of(linear, significance);
        options.real_form = real_form;
        if (!(finite(aspect_ratio, "aspect_ratio") > 0)) throw py::value_error("aspect_ratio must be a positive number");
        options.aspect_ratio = aspect_ratio;
        return write(chains->chains, options, path);
      },
      py::arg("chains"), py::arg("path") = py::none(), py::kw_only(), py::arg("linear") = py::none(),
      py::arg("significance") = py::none(), py::arg("real_form") = false, py::arg("aspect_ratio") = 1.0f,
      R"doc(Writes the pixel list file of the chains a decision keeps (all without one).

The bytes of pixchain -d (linear) or -D (significance), with -f
(real_form) and -a (aspect_ratio), to `path`, or returned as a str.
)doc");
}
