// The Python module: a thin binding over the library, with no logic of its
// own, by topic: chains, decisions, images, writers, jobs. Arrays are handed
// out as read-only views of the library's buffers where the layout allows,
// and the GIL is released while the library works.
#include <cerrno>

#include "bindings/common.hpp"

namespace py = pybind11;

namespace pixchain::python {

namespace {

// The exception of a kind: the system's own OSError where the system
// refused (FileNotFoundError, PermissionError...), ValueError for an input
// or a call that is not right, MemoryError, and pixchain.Error where none
// of Python's fits. Each carries the kind's name as `kind`.
void raise_fatal(const Fatal& failure, PyObject* error) {
  PyObject* type = error;
  const ErrorKind kind = failure.kind();
  const int number = failure.fields().error_number;
  if (number != 0 && is_refused_file(kind)) {
    const py::object name = py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(failure.path().c_str()));
    errno = number;  // the error's own, not whatever the calls since have left
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  } else {
    if (kind == ErrorKind::not_found) type = PyExc_FileNotFoundError;
    else if (kind == ErrorKind::cannot_open || kind == ErrorKind::cannot_create || kind == ErrorKind::write_failed || kind == ErrorKind::io)
      type = PyExc_OSError;
    else if (is_bad_input(kind) || kind == ErrorKind::usage) type = PyExc_ValueError;
    else if (kind == ErrorKind::out_of_memory) type = PyExc_MemoryError;
    PyErr_SetString(type, failure.what());
  }
  PyObject *raised_type, *value, *trace;
  PyErr_Fetch(&raised_type, &value, &trace);
  PyErr_NormalizeException(&raised_type, &value, &trace);
  if (value) PyObject_SetAttrString(value, "kind", py::str(std::string(to_string(kind))).ptr());
  PyErr_Restore(raised_type, value, trace);
}

}  // namespace

}  // namespace pixchain::python

PYBIND11_MODULE(_core, m) {
  using namespace pixchain;
  using namespace pixchain::python;
  m.doc() = "Ordered pixel chains of edge maps, and the decision which to keep (see help(pixchain)).";
  m.attr("__version__") = PIXCHAIN_VERSION;

  static PyObject* const error = PyErr_NewExceptionWithDoc("pixchain.Error", "A failure of the library that none of Python's own exceptions names.",
      PyExc_Exception, nullptr);
  if (!error) throw py::error_already_set();
  m.attr("Error") = py::reinterpret_borrow<py::object>(error);
  // NOLINTNEXTLINE(performance-unnecessary-value-param): pybind11's translator type takes it by value
  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const Fatal& f) {
      raise_fatal(f, error);
    }
  });

  bind_chains(m);
  bind_decisions(m);
  bind_images(m);
  bind_writers(m);
  bind_jobs(m);
  bind_curves(m);
}
