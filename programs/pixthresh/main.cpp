// pixthresh: edge maps in, kept curves out, in one command.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/arguments.hpp"
#include "cli/process.hpp"
#include "cli/report.hpp"
#include "cli/pixthresh_line.hpp"
#include "io/fatal.hpp"
#include "job/batch.hpp"

namespace {

// Never 255: xargs stops a whole batch at a command that exits with 255.
constexpr int kMapFailed = 1, kBadCommandLine = 2;

int run(int argc, char** argv) {
  std::optional<int> answered;
  pixchain::PixthreshLine line = pixchain::parse_pixthresh(argc, argv, answered);
  if (answered) return *answered;
  pixchain::BatchOptions& options = line.options;
  options.progress = ::isatty(STDERR_FILENO) == 1;
  // Every output is the same whatever the count: the default takes what the
  // process may use, a map a processor, and the rest shared among the maps.
  const int processors = pixchain::cli::processors();
  options.jobs = line.jobs > 0 ? line.jobs : static_cast<int>(std::min<size_t>(static_cast<size_t>(processors), line.maps.size()));
  options.job.threads = line.threads > 0 ? line.threads : std::clamp(processors / options.jobs, 1, 8);
  // More arenas than maps running at once would only reserve more room.
  const size_t running = std::min({static_cast<size_t>(std::max(options.jobs, 1)), line.maps.size(), static_cast<size_t>(std::max(processors, 1))});
  pixchain::cli::keep_freed_memory(static_cast<int>(running));
  const int failed = pixchain::run_batch(line.maps, line.outdir, options, pixchain::cli::map_failure_line, stdout, stderr);
  return failed == 0 ? 0 : kMapFailed;
}

}  // namespace

int main(int argc, char** argv) {
  pixchain::cli::set_up_program();
  try {
    return run(argc, argv);
  } catch (const pixchain::cli::UsageError& usage) {
    std::fputs(usage.message.c_str(), stderr);
    std::fputs(pixchain::pixthresh_usage().c_str(), stderr);
    return kBadCommandLine;
  } catch (const pixchain::Fatal& failure) {
    return pixchain::cli::tell("pixthresh", failure);
  } catch (const std::bad_alloc&) {
    return pixchain::cli::tell("pixthresh", pixchain::out_of_memory());
  }
}
