// One map's whole job, as pixthresh does it, from a path: the function to
// hand a cluster (dask.distributed's client.map, say) a map at a time.
#include <pybind11/stl.h>

#include "bindings/common.hpp"
#include "io/fatal.hpp"
#include "job/batch.hpp"
#include "job/pixthresh.hpp"

namespace pixchain::python {

namespace {

// The report as plain values: what a process elsewhere can send back.
py::dict summary_of(const ThreshReport& r) {
  py::dict d;
  d["map"] = r.map_path;
  d["failure"] = py::none();
  d["warning"] = r.warning.empty() ? py::object(py::none()) : py::object(py::str(without_newline(r.warning)));
  d["summary"] = format_summary(r);
  d["pixels_read"] = r.pixels_read;
  d["pixels_traced"] = r.pixels_traced;
  d["open_lists"] = r.open_lists;
  d["closed_lists"] = r.closed_lists;
  d["lists_kept"] = r.lists_kept;
  d["lists_dropped"] = r.lists_dropped;
  d["pixels_kept"] = r.pixels_kept;
  d["pixels_counted"] = r.pixels_counted;
  d["decision_line"] = r.decision_line.empty() ? py::object(py::none()) : py::object(py::str(without_newline(r.decision_line)));
  py::list outputs;
  for (const std::string& suffix : r.suffixes) outputs.append(r.stem + suffix);
  d["outputs"] = outputs;
  return d;
}

}  // namespace

void bind_jobs(py::module_& m) {
  m.def(
      "_pixthresh",
      [](const FilePath& map_path, const FilePath& outdir_path, bool edges_first, std::optional<float> median_factor,
         const std::optional<std::vector<float>>& significance, float aspect_ratio, bool closed_only, bool floating_point,
         std::optional<int> threads, const std::string& detector, std::optional<float> sigma, std::optional<float> noise_factor) {
        const std::string& map = checked_path(map_path.value);
        const std::string& outdir = checked_path(outdir_path.value);
        if (median_factor && significance) throw py::value_error("give median_factor or significance, not both");
        ThreshOptions options;
        options.edges = edge_options_of(detector, sigma, noise_factor);
        options.edges_first = edges_first;
        if (median_factor) options.median_factor = *median_factor;
        if (significance) options.decision = decision_of(std::nullopt, significance);
        else if (edges_first && !median_factor) options.decision = photograph_decision(options.edges.detector());
        options.aspect_ratio = aspect_ratio;
        options.closed_only = closed_only;
        options.floating_point = floating_point;
        // As pixthresh -t for one map: at most 8.
        options.threads = thread_count(threads, 8);
        options.edges_first_hint = "edges_first=True";
        refuse(options.check(), {{"aspect_ratio", aspect_ratio}, {"median_factor", options.median_factor}});
        std::string failure;
        ThreshReport report;
        {
          py::gil_scoped_release release;
          failure = batch_conflicts({map}, outdir, options)[0];
          if (failure.empty()) {
            try {
              report = pixthresh(map, outdir, options);
            } catch (const Fatal& f) {
              failure = f.message();
            }
          }
        }
        if (failure.empty()) return summary_of(report);
        py::dict d;
        d["map"] = map;
        d["failure"] = without_newline(failure);
        return d;
      },
      py::arg("map"), py::arg("outdir"), py::kw_only(), py::arg("edges_first") = false, py::arg("median_factor") = py::none(),
      py::arg("significance") = py::none(), py::arg("aspect_ratio") = 1.0f, py::arg("closed_only") = false,
      py::arg("floating_point") = false, py::arg("threads") = py::none(), py::arg("detector") = "learned", py::arg("sigma") = py::none(),
      py::arg("noise_factor") = py::none(),
      "pixchain.pixthresh's work; the Python function wraps it, as a builtin does not pickle.");
}

}  // namespace pixchain::python
