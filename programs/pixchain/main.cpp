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
    std::fputs(notes.c_str(), stdout);
    return pixchain::link_and_save(settings);
  });
}
