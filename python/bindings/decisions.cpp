// Deciding which chains to keep: the robust line, keep() with pixchain's
// exact tests, and threshold(), the whole job of pixthresh on a map.
#include <pybind11/stl.h>

#include <algorithm>

#include "bindings/common.hpp"

namespace pixchain::python {

namespace {

std::tuple<double, double, double, double> as_tuple(const DecisionLine& line) { return {line.xx1, line.yy1, line.xx2, line.yy2}; }

// The kept chains and the kept map are made when first asked for: a caller
// who wants the mask or the chains alone does not pay for a copy of the
// kept points and a map of the input's size.
struct PyThreshold {
  // Shared with Python through the chains property, so the chains may outlive this result.
  ChainsPtr chains;
  // One byte per chain of chains, in the same order; kept_chains and kept_edges are both made from
  // it.
  std::vector<uint8_t> kept;
  DecisionLine line;
  // Empty when the caller gave the decision, which is how __repr__ tells the two cases apart.
  std::string line_text;
  int64_t lists_traced = 0, pixels_traced = 0;
  // The size of the input map, stored because kept_map needs it later, when the input array may be
  // gone.
  int width = 0, height = 0;
  // Null until kept_chains_of is first called.
  ChainsPtr kept_chains;
  std::optional<py::array_t<uint8_t>> kept_edges;
};

ChainsPtr kept_chains_of(PyThreshold& t) {
  // Runs once per result. Later calls return the same shared chains, so both accesses see one
  // object and the copy is paid for once.
  if (!t.kept_chains) t.kept_chains = kept_chains(t.chains->chains, t.kept);
  return t.kept_chains;
}

py::array_t<uint8_t> kept_edges_of(PyThreshold& t) {
  // Made once and then handed out again: each access returns the same numpy array, not a new copy.
  if (!t.kept_edges) {
    CharImage map;
    {
      // The map is drawn without the GIL, but array_of makes a Python object, so the block has to
      // end before it is called.
      py::gil_scoped_release release;
      map = kept_map(t.chains->chains, t.kept, t.width, t.height);
    }
    t.kept_edges = array_of(std::move(map));
  }
  return *t.kept_edges;
}

}  // namespace

// Gives the default Decision when neither argument is set. Callers that need a real decision, as
// keep() does, must test for that themselves.
Decision decision_of(const std::optional<std::tuple<float, float, float, float>>& linear, const std::optional<std::vector<float>>& significance) {
  if (linear && significance) throw py::value_error("give linear or significance, not both");
  if (linear) {
    const auto [xx1, yy1, xx2, yy2] = *linear;
    return Decision::linear(xx1, yy1, xx2, yy2);
  }
  if (significance) {
    // The size is tested before the elements are read, as a vector from Python may have any
    // length.
    if (significance->size() != 2 && significance->size() != 3) throw py::value_error("significance is (med_mag, dev) or (med_mag, dev, fact)");
    const float med_mag = (*significance)[0], dev = (*significance)[1];
    const float fact = significance->size() == 3 ? (*significance)[2] : 2.0f;
    // With (10, 4) the factor is 2.0, so by the documented formula a chain of 16 pixels must have
    // a mean above 10 + 4 x 2 / 4 = 12.
    const Decision decision = Decision::significance(med_mag, dev, fact);
    // The values go along so that the message can show the number refused next to the name of its
    // option.
    refuse(decision.check(), {{"med_mag", med_mag}, {"dev", dev}, {"fact", fact}});
    return decision;
  }
  return {};
}

namespace {

void bind_decision_line(py::module_& m) {
  m.def(
      "decision_line",
      [](const ChainsPtr& chains, float median_factor) {
        // Tested while the GIL is still held, because the error text is built with Python objects.
        // What follows works on C++ values alone, and the tuple is turned into a Python one after
        // the lock is back.
        finite(median_factor, "median_factor");
        py::gil_scoped_release release;
        return as_tuple(robust_decision_line(chains->chains, median_factor));
      },
      py::arg("chains"), py::kw_only(), py::arg("median_factor") = 2.0f,
      R"doc(The robust decision line of the chains: cutline's four numbers.

Medians and median absolute deviations of the lengths and means, in
float32, with no limit on the number of chains.

Returns
-------
tuple of float
    (xx1, yy1, xx2, yy2), the values pixchain -d takes, as pixchain reads
    them from cutline's printed line.
)doc");
}

void bind_keep(py::module_& m) {
  m.def(
      "keep",
      [](const ChainsPtr& chains, const std::optional<std::tuple<float, float, float, float>>& linear,
          const std::optional<std::vector<float>>& significance) {
        // decision_of accepts neither argument and returns a default decision, so that case is
        // refused here.
        if (!linear && !significance) throw py::value_error("give linear=(xx1, yy1, xx2, yy2) or significance=(med_mag, dev[, fact])");
        const Decision decision = decision_of(linear, significance);
        const Chains& c = chains->chains;
        py::array_t<bool> mask(static_cast<py::ssize_t>(c.size()));
        auto out = mask.mutable_unchecked<1>();
        // The decision gets the sum and not the truncated mean: a chain of 2 pixels with the sum
        // 181 has 90 in means(), though its true mean is 90.5.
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
}

void bind_threshold_class(py::module_& m) {
  py::class_<PyThreshold>(m, "Threshold", "The result of threshold().")
      .def_readonly("chains", &PyThreshold::chains, "Every chain of the summary (closed_only: the closed ones).")
      .def_property_readonly("kept_chains", &kept_chains_of, "The chains the decision keeps.")
      .def_property_readonly(
          "kept",
          [](const PyThreshold& t) {
            // A new bool array at each access, so a caller may change it without touching the
            // bytes that kept_chains and kept_edges are made from.
            py::array_t<bool> kept(static_cast<py::ssize_t>(t.kept.size()));
            auto out = kept.mutable_unchecked<1>();
            for (size_t i = 0; i < t.kept.size(); ++i) out(static_cast<py::ssize_t>(i)) = t.kept[i] != 0;
            return kept;
          },
          "One bool per chain of `chains`.")
      .def_property_readonly(
          "line", [](const PyThreshold& t) { return as_tuple(t.line); }, "The decision line (xx1, yy1, xx2, yy2).")
      .def_readonly("line_text", &PyThreshold::line_text, "cutline's printed line, without its newline.")
      .def_property_readonly("kept_edges", &kept_edges_of, "The edge map of the kept chains (uint8, the input's shape).")
      .def_readonly("lists_traced", &PyThreshold::lists_traced, "Chains traced in both passes.")
      .def_readonly("pixels_traced", &PyThreshold::pixels_traced, "Their pixels.")
      .def("__repr__", [](const PyThreshold& t) {
        const auto kept = std::count(t.kept.begin(), t.kept.end(), 1);
        return "<pixchain.Threshold: " + std::to_string(kept) + " of " + std::to_string(t.kept.size()) + " chains kept " +
               (t.line_text.empty() ? std::string("by the decision given>") : "by the line " + t.line_text + ">");
      });
}

// Long for its docstring: the call itself is twenty lines.
void bind_threshold(py::module_& m) {
  // The call returns a new reference, which is why it is stolen and not borrowed, or null with a
  // Python error set. The threshold lambda captures the object, so the class stays alive even if
  // the module attribute is replaced.
  const py::object binary_map = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc("pixchain.BinaryMapWarning",
      "threshold() of a map whose edge pixels all share one value: the decision needs magnitudes.", PyExc_UserWarning, nullptr));
  if (!binary_map) throw py::error_already_set();
  m.attr("BinaryMapWarning") = binary_map;
  m.def(
      "threshold",
      [binary_map](const py::array& edges, float median_factor, bool closed_only, std::optional<int> threads_given,
          const std::optional<std::tuple<float, float, float, float>>& linear, const std::optional<std::vector<float>>& significance) {
        const int threads = thread_count(threads_given);
        ThresholdOptions options;
        options.set_median_factor(median_factor).set_closed_only(closed_only).set_threads(threads);
        // Set only when a decision was given; otherwise the options keep their default and the
        // robust line is computed.
        if (linear || significance) options.set_decision(decision_of(linear, significance));
        // Checked once everything is set and before the map is looked at, so bad options raise
        // ahead of any warning or work.
        refuse(options.check(), {{"median_factor", median_factor}});
        // Has to outlive view, which points into it when the array cannot be viewed in place.
        CharImage copy;
        const EdgeMapView view = edge_view_of(edges, copy);
        // As pixthresh warns, rather than keep next to nothing without a word.
        std::string warning;
        {
          // The scan of the map needs no Python; the lock must be back before PyErr_WarnEx below.
          py::gil_scoped_release release;
          warning = binary_map_warning(view);
        }
        // A nonzero result means that a warning filter turned the warning into an exception. It is
        // raised here, before the tracing starts.
        if (!warning.empty() && PyErr_WarnEx(binary_map.ptr(), warning.c_str(), 1) != 0) throw py::error_already_set();
        PyThreshold result;
        auto all = std::make_shared<PyChains>();
        {
          // Inside this block only plain C++ members of result are filled; its optional numpy
          // array stays empty until kept_edges is asked for.
          py::gil_scoped_release release;
          Threshold job = threshold(view, options);
          result.kept = std::move(job.kept);
          result.line = job.line;
          // Cuts at the first newline: "1 2 3 4\n" becomes "1 2 3 4". With no newline find gives
          // npos and the whole text is kept, so an empty text stays empty.
          result.line_text = job.line_text.substr(0, job.line_text.find('\n'));  // cutline's line, as a value
          result.lists_traced = job.lists_traced;
          result.pixels_traced = job.pixels_traced;
          all->chains = std::move(job.chains);
        }
        result.chains = all;
        // Taken from the view, which has the size of the input whether or not its pixels were
        // copied.
        result.width = view.width;
        result.height = view.height;
        return result;
      },
      py::arg("edges"), py::kw_only(), py::arg("median_factor") = 2.0f, py::arg("closed_only") = false, py::arg("threads") = py::none(),
      py::arg("linear") = py::none(), py::arg("significance") = py::none(),
      R"doc(The whole job of pixthresh: trace, find the decision line (or take the one given), keep.

Parameters
----------
edges : numpy.ndarray
    2-D uint8 edge map (magnitudes), of any strides; not changed.
median_factor : float
    The multiple of the deviations that lifts the line (cutline's factor).
closed_only : bool
    As pixchain -c.
threads : int, optional
    As for trace().
linear, significance : optional
    A decision to take instead of the robust line, as for keep(); for a
    map of detect_edges, significance=pixchain.PHOTOGRAPH_SIGNIFICANCE
    is what pixthresh -e takes. .line is then (0, 0, 0, 0) and
    .line_text empty.

Warns
-----
BinaryMapWarning
    When every edge pixel has the same value (a binary map, as Canny
    functions give): the decision then has nothing to tell apart.

Returns
-------
Threshold
    .chains, .kept (mask), .kept_chains, .line, .line_text, .kept_edges,
    .lists_traced, .pixels_traced. Points are (x, y): column, then row
    from the top.
)doc");
}

}  // namespace

void bind_decisions(py::module_& m) {
  bind_decision_line(m);
  bind_keep(m);
  // The class comes before threshold(), which returns it, so that the generated signature can use
  // its Python name.
  bind_threshold_class(m);
  bind_threshold(m);
}

}  // namespace pixchain::python
