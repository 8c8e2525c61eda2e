#include "job/batch.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "io/fatal.hpp"
#include "io/file.hpp"
#include "job/report.hpp"

namespace pixchain {

namespace {

struct Outcome {
  std::string warning;                 // before the summary, on standard error
  std::string summary;                 // on success
  std::string failure;                 // the line, without the "pixthresh: MAP: " before it and its newline
  std::optional<ThreshReport> report;  // on success, for the report page
  bool done = false;
};

Outcome run_one(const std::string& map, const std::string& outdir, const ThreshOptions& options, const FailureWords& words) {
  Outcome outcome;
  try {
    const ThreshReport report = pixthresh(map, outdir, options);
    outcome.warning = report.warning;
    outcome.summary = format_summary(report);
    if (options.thumbnail) outcome.report = report;
  } catch (const Fatal& failure) {
    outcome.failure = words(failure, map);
  } catch (const std::bad_alloc&) {
    outcome.failure = words(out_of_memory(), map);
  } catch (const std::exception& failure) {  // a worker thread must not end the process
    outcome.failure = failure.what();
  }
  return outcome;
}

void write_out(std::FILE* out, const std::string& text) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size()) throw write_error("standard output");
}

}  // namespace

std::vector<std::optional<Fatal>> batch_conflicts(const std::vector<std::string>& maps, const std::string& outdir, const ThreshOptions& options) {
  std::vector<std::optional<Fatal>> conflicts(maps.size());
  CanonicalNames canonical;
  std::map<std::string, size_t> inputs;  // canonical name -> first map
  for (size_t i = 0; i < maps.size(); ++i) inputs.emplace(canonical.of(maps[i]), i);
  const std::vector<std::string> suffixes = output_suffixes(options);
  std::map<std::string, size_t> names;
  for (size_t i = 0; i < maps.size(); ++i) {
    std::string stem;
    try {
      stem = output_stem(maps[i], outdir, options.keep_folders);
    } catch (const Fatal& failure) {
      conflicts[i] = failure;
      continue;
    }
    const auto [first, fresh] = names.emplace(canonical.of(stem), i);
    if (!fresh) {
      conflicts[i] = Fatal(ErrorKind::usage,
          format("writes %s.* as %s does already: give the maps distinct names", stem.c_str(), maps[first->second].c_str()));
      continue;
    }
    for (const std::string& suffix : suffixes) {
      const auto input = inputs.find(canonical.of(stem + suffix));
      if (input == inputs.end()) continue;
      conflicts[i] = Fatal(ErrorKind::usage,
          format("output %s%s would overwrite the input %s", stem.c_str(), suffix.c_str(), maps[input->second].c_str()));
      break;
    }
  }
  return conflicts;
}

int run_batch(const std::vector<std::string>& maps, const std::string& outdir, const BatchOptions& options, const FailureWords& words, std::FILE* out,
    std::FILE* err) {
  const std::vector<std::optional<Fatal>> conflicts = batch_conflicts(maps, outdir, options.job);
  const bool reporting = !options.report_path.empty();
  ThreshOptions job = options.job;
  job.thumbnail = reporting;
  std::vector<ReportEntry> entries;
  std::vector<Outcome> outcomes(maps.size());
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  std::atomic<int> go{0};
  const size_t threads = std::min<size_t>(static_cast<size_t>(std::max(options.jobs, 1)), maps.size());
  std::atomic<size_t> working{threads};
  const auto work = [&](size_t self) {
    go.wait(0);
    if (self >= working.load()) return;
    go.wait(1);  // until those that end have ended
    for (size_t i; (i = next++) < maps.size();) {
      Outcome outcome;
      if (!conflicts[i]) outcome = run_one(maps[i], outdir, job, words);
      else outcome.failure = words(*conflicts[i], maps[i]);
      std::lock_guard<std::mutex> hold(lock);
      outcomes[i] = std::move(outcome);
      outcomes[i].done = true;
      finished.notify_one();
    }
  };
  // Threads that cannot all be made mean the address space is spent (a
  // limit, and a stack a thread). A worker needs room for its map as well
  // as its stack: half of those made take the maps, once the others have
  // ended and left their room to the maps. With none, the maps are worked
  // on here.
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (size_t t = 0; t < threads; ++t) {
    try {
      workers.emplace_back(work, t);
    } catch (const std::system_error&) {
      working = std::max<size_t>(workers.size() / 2, 1);
      break;
    }
  }
  go = 1;
  go.notify_all();
  for (size_t t = working; t < workers.size(); ++t) workers[t].join();
  go = 2;
  go.notify_all();
  if (workers.empty()) work(0);

  // Reported in the maps' order, each as soon as it and all before it are done.
  int failed = 0;
  bool progress_shown = false;
  std::exception_ptr output_failure;
  for (size_t i = 0; i < maps.size(); ++i) {
    if (options.progress) {
      std::fprintf(err, "\r\033[K[%zu/%zu] %s", i, maps.size(), printable_name(maps[i]).c_str());
      std::fflush(err);
      progress_shown = true;
    }
    Outcome outcome;
    {
      std::unique_lock<std::mutex> hold(lock);
      finished.wait(hold, [&] { return outcomes[i].done; });
      outcome = std::move(outcomes[i]);
    }
    if (reporting) entries.push_back({maps[i], std::move(outcome.report), outcome.failure});
    if (progress_shown) std::fputs("\r\033[K", err);
    const std::string map = printable_name(maps[i]);
    if (!outcome.warning.empty()) std::fprintf(err, "pixthresh: %s: warning: %s\n", map.c_str(), printable_name(outcome.warning).c_str());
    if (!outcome.failure.empty()) {
      ++failed;
      std::fprintf(err, "pixthresh: %s: %s\n", map.c_str(), printable_name(outcome.failure).c_str());
      std::fflush(err);
    } else if (!options.quiet && !output_failure) {
      try {
        write_out(out, outcome.summary);
      } catch (...) {
        output_failure = std::current_exception();
      }
    }
  }
  for (std::thread& worker : workers)
    if (worker.joinable()) worker.join();
  if (!output_failure && std::fflush(out) != 0) output_failure = std::make_exception_ptr(write_error("standard output"));
  // The page is written whatever became of standard output.
  if (reporting) {
    try {
      write_batch_report(options.report_path, entries);
    } catch (const Fatal&) {  // no map's: told as the program's
      if (!output_failure) output_failure = std::current_exception();
    }
  }
  // A batch ends with its count, which a long run's scrolled errors hide;
  // after the summaries, where both streams go to one log.
  if (maps.size() > 1 && (!options.quiet || failed > 0)) {
    std::fprintf(err, "%zu maps: %zu written, %d failed\n", maps.size(), maps.size() - static_cast<size_t>(failed), failed);
    std::fflush(err);
  }
  if (output_failure) std::rethrow_exception(output_failure);
  return failed;
}

}  // namespace pixchain
