// The Python module: a thin binding over the library, with no logic of its
// own, by topic: chains, decisions, images, writers, jobs. Arrays are handed
// out as read-only views of the library's buffers where the layout allows,
// and the GIL is released while the library works.
#include "bindings/common.hpp"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
  using namespace pixchain;
  using namespace pixchain::python;
  m.doc() = "Ordered pixel chains of edge maps, and the decision which to keep (see help(pixchain)).";
  m.attr("__version__") = PIXCHAIN_VERSION;

  py::register_exception_translator([](std::exception_ptr failure) {
    try {
      if (failure) std::rethrow_exception(failure);
    } catch (const Fatal& f) {
      const std::string message = without_newline(f.message());
      switch (f.kind()) {
        case ErrorKind::io: PyErr_SetString(PyExc_OSError, message.c_str()); return;
        case ErrorKind::out_of_memory: PyErr_SetString(PyExc_MemoryError, message.c_str()); return;
        case ErrorKind::bad_input:
        case ErrorKind::usage: PyErr_SetString(PyExc_ValueError, message.c_str()); return;
      }
    }
  });

  bind_chains(m);
  bind_decisions(m);
  bind_images(m);
  bind_writers(m);
  bind_jobs(m);
  bind_curves(m);
}
