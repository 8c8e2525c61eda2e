// pixchain: links the pixels of an edge map into lists and writes a summary,
// statistics lines, or the lists that pass a decision.
#include <cstdio>
#include <string>

#include "image/fatal.hpp"
#include "chain/run.hpp"
#include "chain/settings.hpp"

int main(int argc, char** argv) {
  return pixchain::run_main("pixchain", [&] {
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
    if (!notes.empty() && (std::fputs(notes.c_str(), stdout) < 0 || std::fflush(stdout) != 0))
      throw pixchain::Fatal(pixchain::ErrorKind::io, pixchain::Stream::err, "write error on standard output\n");
    return pixchain::link_and_save(settings);
  });
}
