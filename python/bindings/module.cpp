// The Python module: a thin binding over the library, with no logic of its
// own, by topic: chains, decisions, images, writers, jobs. Arrays are handed
// out as read-only views of the library's buffers where the layout allows,
// and the GIL is released while the library works.
#include "bindings/common.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace py = pybind11;

namespace pixchain::python {

void raise_os_error(int error, const std::string& path) {
  errno = error;
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::reinterpret_steal<py::object>(PyUnicode_DecodeFSDefault(path.c_str())).ptr());
  throw py::error_already_set();
}

// The library says only "cannot open": asked again, the system says why
// (without blocking on a FIFO, and a folder is no file to read).
void raise_reason_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) raise_os_error(errno, path);
  struct stat info;
  const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  ::close(fd);
  if (folder) raise_os_error(EISDIR, path);
}

}  // namespace pixchain::python

PYBIND11_MODULE(_core, m) {
  using namespace pixchain;
  using namespace pixchain::python;
  m.doc() = "Ordered pixel chains of edge maps, and the decision which to keep (see help(pixchain)).";
  m.attr("__version__") = PIXCHAIN_VERSION;

  // NOLINTNEXTLINE(performance-unnecessary-value-param): pybind11's translator type takes it by value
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
