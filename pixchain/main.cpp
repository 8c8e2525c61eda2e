// pixchain: links the pixels of an edge map into lists and writes a summary,
// statistics lines, or the lists that pass a decision.
#include <cstdio>
#include <string>

#include "image/fatal.hpp"
#include "pixchain/run.hpp"
#include "pixchain/settings.hpp"

int main(int argc, char** argv) {
  return pix::run_main("pixchain", [&] {
    // The -a lines come first on standard output, also when a later
    // argument is rejected.
    std::string notes;
    pix::Settings settings;
    try {
      settings = pix::parse_command_line(argc, argv, notes);
    } catch (const pix::Fatal&) {
      std::fputs(notes.c_str(), stdout);
      throw;
    }
    std::fputs(notes.c_str(), stdout);
    return pix::link_and_save(settings);
  });
}
