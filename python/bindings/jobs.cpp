// One map's whole job, as pixthresh does it, from a path: the function to
// hand a cluster (dask.distributed's client.map, say) a map at a time.
#include <pybind11/stl.h>

#include "bindings/common.hpp"

namespace pixchain::python {

namespace {

// The report as plain values: what a process elsewhere can send back.
py::dict summary_of(const std::string& map, const JobReport& r) {
  py::dict d;
  d["map"] = map;
  // Present on success too, so a reader can test this key first: the dict of a failed job has only
  // "map" and "failure", and none of the counts.
  d["failure"] = py::none();
  d["warning"] = r.warning.empty() ? py::object(py::none()) : py::object(py::str(r.warning));
  d["summary"] = r.summary;
  d["pixels_read"] = r.pixels_read;
  d["pixels_traced"] = r.pixels_traced;
  d["open_lists"] = r.open_lists;
  d["closed_lists"] = r.closed_lists;
  d["lists_kept"] = r.lists_kept;
  d["lists_dropped"] = r.lists_dropped;
  d["pixels_kept"] = r.pixels_kept;
  d["pixels_counted"] = r.pixels_counted;
  // Only the text before the first newline is kept: "a\nb" gives "a". Without a newline, find()
  // returns npos and substr() takes the whole line.
  d["decision_line"] = r.decision_line.empty() ? py::object(py::none()) : py::object(py::str(r.decision_line.substr(0, r.decision_line.find('\n'))));
  py::list outputs;
  for (const std::string& output : r.outputs) outputs.append(output);
  d["outputs"] = outputs;
  return d;
}

}  // namespace

// Bad arguments raise in the caller, before the job starts; a Fatal thrown by the job itself comes
// back as text in the dict, so one failed map does not end a run over many.
void bind_jobs(py::module_& m) {
  m.def(
      "_pixthresh",
      [](const FilePath& map_path, const FilePath& outdir_path, bool edges_first, std::optional<float> median_factor,
          const std::optional<std::vector<float>>& significance, float aspect_ratio, bool closed_only, bool floating_point,
          std::optional<int> threads, const std::string& detector, std::optional<float> sigma, std::optional<float> noise_factor) {
        const std::string& map = checked_path(map_path.value);
        const std::string& outdir = checked_path(outdir_path.value);
        // Tests whether each was given, not its value: a median_factor of 0 still counts as given.
        if (median_factor && significance) throw py::value_error("give median_factor or significance, not both");
        JobOptions options;
        // Runs even when edges_first is false, so an unknown detector name is refused either way.
        options.edges = edge_options_of(detector, sigma, noise_factor);
        options.edges_first = edges_first;
        if (median_factor) options.median_factor = *median_factor;
        // With neither significance nor median_factor, edges_first=True takes the photograph
        // decision of the chosen detector. In the remaining cases options.decision keeps its
        // default.
        if (significance) options.decision = decision_of(std::nullopt, significance);
        else if (edges_first && !median_factor) options.decision = photograph_decision(options.edges.detector());
        options.aspect_ratio = aspect_ratio;
        options.closed_only = closed_only;
        options.floating_point = floating_point;
        // As pixthresh -t for one map: at most 8.
        options.threads = thread_count(threads, 8);
        options.edges_first_hint = "edges_first=True";
        // Comes after every field is set, since check() looks at the options as a whole. The
        // median_factor passed on is the option's own, which is the default when the caller gave
        // none.
        refuse(options.check(), {{"aspect_ratio", aspect_ratio}, {"median_factor", options.median_factor}});
        std::string failure;
        JobReport report;
        {
          // Nothing in this block may touch a Python object. Results leave it through the two C++
          // locals above, and the dicts are built after the block, once the GIL is held again.
          py::gil_scoped_release release;
          try {
            report = run_job(map, outdir, options);
          } catch (const Fatal& f) {
            // The map's name is the report's "map"; a file's own sentence names it.
            failure = !is_refused_file(f.kind()) && f.path() == map ? f.message() : f.what();
          }
        }
        if (failure.empty()) return summary_of(map, report);
        py::dict d;
        d["map"] = map;
        d["failure"] = failure;
        return d;
      },
      py::arg("map"), py::arg("outdir"), py::kw_only(), py::arg("edges_first") = false, py::arg("median_factor") = py::none(),
      py::arg("significance") = py::none(), py::arg("aspect_ratio") = 1.0f, py::arg("closed_only") = false, py::arg("floating_point") = false,
      py::arg("threads") = py::none(), py::arg("detector") = "learned", py::arg("sigma") = py::none(), py::arg("noise_factor") = py::none(),
      "pixchain.pixthresh's work; the Python function wraps it, as a builtin does not pickle.");
}

}  // namespace pixchain::python
