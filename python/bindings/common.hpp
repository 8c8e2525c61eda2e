// What the bindings share: the chains' holder, read-only views of the
// library's buffers, and checks of what Python hands the library. The
// bindings use the installed library's API alone (pixchain/*.hpp).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "pixchain/job.hpp"
#include "pixchain/pixchain.hpp"

namespace pixchain::python {

namespace py = pybind11;

// Holds the chains; every array handed out keeps it alive.
struct PyChains {
  Chains chains;
};
using ChainsPtr = std::shared_ptr<PyChains>;

// A read-only view of `data` whose lifetime is `owner`'s: the chains' arrays
// hold each other's invariants (offsets into points, lengths of them), so
// that no caller may write them.
template <class T>
py::array_t<T> view(const T* data, std::vector<py::ssize_t> shape, py::handle owner) {
  py::array_t<T> array(shape, data, owner);
  py::detail::array_proxy(array.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
  return array;
}

// A path from Python: the system would read it only up to a NUL.
inline const std::string& checked_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("path holds a NUL character");
  return path;
}

// A path argument as Python code passes one: str, bytes or os.PathLike,
// in the file system's own encoding (checked_path still refuses a NUL).
struct FilePath {
  std::string value;
};

// Writes through `body` to the output `path` ("-": standard output), the
// GIL released while it runs; a file that cannot be made raises the
// system's OSError.
void write_to_path(const std::string& path, const std::function<void(ByteSink&)>& body);

inline float finite(float value, const char* name) {
  if (!std::isfinite(value)) throw py::value_error(std::string(name) + " must be a finite number, not " + std::string(py::str(py::float_(value))));
  return value;
}

// Raises ValueError for what an options type's check() found, with the
// value of the argument it names when `values` holds it ("sigma must be at
// most 100, not 1e7").
inline void refuse(const std::optional<OptionProblem>& problem, std::initializer_list<std::pair<const char*, float>> values = {}) {
  if (!problem) return;
  std::string text = to_string(*problem);
  for (const auto& [name, value] : values)
    if (problem->option == name) text += ", not " + std::string(py::str(py::float_(value)));
  throw py::value_error(text);
}

inline void check_threads(int threads) {
  if (threads < 1) throw py::value_error("threads must be at least 1, not " + std::to_string(threads));
}

// A thread count from Python: None is the processors the process may use
// (at most `most`), as the programs' default.
inline int thread_count(const std::optional<int>& threads, int most = INT_MAX) {
  if (!threads) return std::min(processors(), most);
  check_threads(*threads);
  return *threads;
}

// The decision of `linear` or `significance`, or none.
Decision decision_of(const std::optional<std::tuple<float, float, float, float>>& linear, const std::optional<std::vector<float>>& significance);

// The pixels of a 2-D uint8 array as the library's own buffer, or as a view
// of it where its columns are contiguous (then `copy` stays empty).
CharImage edge_map_of(const py::array& edges);
EdgeMapView edge_view_of(const py::array& edges, CharImage& copy);
// The detector of a name ("learned" or "fast"), with the fast one's options when given.
EdgeOptions edge_options_of(const std::string& detector, std::optional<float> sigma, std::optional<float> noise_factor);

// The chains where `keep` is true, in their order, as Chains of their own.
ChainsPtr kept_chains(const Chains& chains, std::span<const uint8_t> keep);

// A map the library made, handed to numpy (which then owns it).
py::array_t<uint8_t> array_of(CharImage image);

void bind_chains(py::module_& m);
void bind_decisions(py::module_& m);
void bind_images(py::module_& m);
void bind_writers(py::module_& m);
void bind_jobs(py::module_& m);
void bind_curves(py::module_& m);

}  // namespace pixchain::python

namespace pybind11::detail {

template <>
struct type_caster<pixchain::python::FilePath> {
  PYBIND11_TYPE_CASTER(pixchain::python::FilePath, const_name("str | os.PathLike[str]"));

  bool load(handle source, bool) {
    object path = reinterpret_steal<object>(PyOS_FSPath(source.ptr()));
    if (!path) {
      PyErr_Clear();
      return false;
    }
    if (PyUnicode_Check(path.ptr())) path = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
    if (!path) throw error_already_set();
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(path.ptr(), &bytes, &size) != 0) throw error_already_set();
    value.value.assign(bytes, static_cast<size_t>(size));
    return true;
  }
};

}  // namespace pybind11::detail
