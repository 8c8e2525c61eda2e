// pixchain: links the pixels of an edge map into lists and writes a summary,
// statistics lines, or the lists that pass a decision.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/arguments.hpp"
#include "cli/process.hpp"
#include "io/fatal.hpp"
#include "chain/run.hpp"
#include "chain/settings.hpp"
#include "cli/pixchain_line.hpp"

int main(int argc, char** argv) {
  return pixchain::cli::run_main("pixchain", [&] {
    // The -a lines come first on standard output, also when a later
    // argument is rejected.
    std::string notes;
    pixchain::Settings settings;
    try {
      settings = pixchain::parse_command_line(argc, argv, notes);
    } catch (const pixchain::Fatal&) {
      std::fputs(notes.c_str(), stdout);
      throw;
    }
    // A lost note is a failure, found before the output is made.
    if (!notes.empty() && (std::fputs(notes.c_str(), stdout) < 0 || std::fflush(stdout) != 0)) throw pixchain::write_error("standard output");
    // Threads for the one map: an environment variable, since the options
    // and the usage text are those of old.
    int threads = 1;
    if (const char* text = std::getenv("PIXCHAIN_THREADS"); text && *text) {
      const std::optional<int> count = pixchain::cli::count(text);
      if (!count)
        throw pixchain::Fatal(pixchain::ErrorKind::usage, pixchain::format("pixchain: bad value for PIXCHAIN_THREADS: %s (a count from 1)", text));
      threads = *count;
    }
    return pixchain::link_and_save(settings, threads);
  });
}
