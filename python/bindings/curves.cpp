// The curves for other programs, from the chains: GeoJSON, as pixthresh
// writes NAME.geojson.
#include <pybind11/stl.h>

#include "bindings/common.hpp"

namespace pixchain::python {

void bind_curves(py::module_& m) {
  // Reopens the class that bind_chains registered, to add a method to it. bind_chains must
  // therefore have run on this module first, or the attribute is not found.
  auto chains = py::reinterpret_borrow<py::class_<PyChains, ChainsPtr>>(m.attr("Chains"));
  chains.def(
      "to_geojson",
      [](const ChainsPtr& c, const std::optional<FilePath>& path, const std::optional<py::array_t<bool>>& kept, double tolerance) {
        // NaN needs the finite test, because NaN < 0 is false and would let it through.
        if (!std::isfinite(tolerance) || tolerance < 0) throw py::value_error("tolerance must be a number of pixels, 0 or more");
        // Without a mask every chain is marked as kept. The mask sets the flags handed to the
        // writer.
        std::vector<uint8_t> keep(c->chains.size(), 1);
        if (kept) {
          if (kept->ndim() != 1 || static_cast<size_t>(kept->shape(0)) != keep.size()) throw py::value_error("kept needs one bool per chain");
          for (size_t i = 0; i < keep.size(); ++i) keep[i] = kept->at(static_cast<py::ssize_t>(i)) ? 1 : 0;
        }
        if (!path) {
          MemorySink memory;
          {
            // Only the writing runs without the GIL; the inner block ends before py::str, which
            // needs the lock to make the Python string.
            py::gil_scoped_release release;
            write_geojson(c->chains, keep, tolerance, memory);
          }
          return py::object(py::str(memory.bytes()));
        }
        // No release here, since write_to_path gives up the GIL itself while the body runs. The
        // references captured stay valid because the body is used only during this call.
        write_to_path(path->value, [&](ByteSink& out) { write_geojson(c->chains, keep, tolerance, out); });
        return py::object(py::none());
      },
      py::arg("path") = py::none(), py::kw_only(), py::arg("kept") = py::none(), py::arg("tolerance") = 0.0,
      R"doc(The chains as GeoJSON, the bytes of pixthresh's NAME.geojson, to `path` ("-": standard output) or returned as a str.

A FeatureCollection of one LineString a chain, in pixels (x the column,
y the row down), with the properties number, length, mean, closed and
kept; a closed chain is a closed ring. `kept` is one bool per chain
(default: all True; a Threshold's `kept` gives pixthresh's file), and
`tolerance` simplifies the lines (Douglas-Peucker, pixels; 0 keeps every
point).
)doc");
}

}  // namespace pixchain::python
