// The programs' files from the chains: super file, statistics lines and
// pixel lists, to a path, to standard output ("-") or as a str.
#include <pybind11/stl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "bindings/common.hpp"

namespace pixchain::python {

namespace {

// Writes the chains in `options` to `path`, or returns the text when no path.
py::object write(const Chains& chains, const OutputOptions& options, const std::optional<FilePath>& given) {
  if (given) {
    write_to_path(given->value, [&](ByteSink& out) { write_chains(chains, options, out); });
    return py::none();
  }
  MemorySink memory;
  {
    py::gil_scoped_release release;
    write_chains(chains, options, memory);
  }
  return py::str(memory.bytes());
}

}  // namespace

void write_to_path(const std::string& given, const std::function<void(ByteSink&)>& body) {
  const std::string& path = checked_path(given);
  // "-" is the process's standard output as it is open, after what Python
  // has buffered for it.
  if (path == "-") py::module_::import("sys").attr("stdout").attr("flush")();
  bool created = false;
  int error = 0;
  {
    py::gil_scoped_release release;
    errno = 0;
    std::optional<OutputFile> out = path == "-" ? OutputFile::standard_output() : OutputFile::create(path);
    error = errno;
    if (out) {
      created = true;
      body(*out);
      out->close();
    }
  }
  if (created) return;
  // The system's reason, where it gave one: a folder is refused with none.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) error = EISDIR;
  throw Fatal(ErrorKind::cannot_create, error != 0 ? std::strerror(error) : "", {.path = path, .error_number = error});
}

void bind_writers(py::module_& m) {
  m.def(
      "write_super", [](const ChainsPtr& chains, const std::optional<FilePath>& path) { return write(chains->chains, {}, path); }, py::arg("chains"),
      py::arg("path") = py::none(), "Writes the super file of the chains (pixchain's summary) to `path`, or returns it as a str.");

  m.def(
      "write_stats",
      [](const ChainsPtr& chains, const std::optional<FilePath>& path) {
        OutputOptions options;
        options.format = Format::stats;
        return write(chains->chains, options, path);
      },
      py::arg("chains"), py::arg("path") = py::none(),
      "Writes the statistics lines of the chains (pixchain -n) to `path`, or returns them as a str.");

  m.def(
      "write_pixel_lists",
      [](const ChainsPtr& chains, const std::optional<FilePath>& path, const std::optional<std::tuple<float, float, float, float>>& linear,
          const std::optional<std::vector<float>>& significance, bool real_form, float aspect_ratio) {
        OutputOptions options;
        options.format = Format::pixel_list;
        options.decision = decision_of(linear, significance);
        options.real_form = real_form;
        if (!(finite(aspect_ratio, "aspect_ratio") > 0)) throw py::value_error("aspect_ratio must be a positive number");
        options.aspect_ratio = aspect_ratio;
        return write(chains->chains, options, path);
      },
      py::arg("chains"), py::arg("path") = py::none(), py::kw_only(), py::arg("linear") = py::none(), py::arg("significance") = py::none(),
      py::arg("real_form") = false, py::arg("aspect_ratio") = 1.0f,
      R"doc(Writes the pixel list file of the chains a decision keeps (all without one).

The bytes of pixchain -d (linear) or -D (significance), with -f
(real_form) and -a (aspect_ratio), to `path`, or returned as a str.
)doc");
}

}  // namespace pixchain::python
