// pixchain: links the pixels of an edge map into lists and writes a summary,
// statistics lines, or the lists that pass a decision.
#include <cstdio>
#include <new>
#include <string>

#include "image/fatal.hpp"
#include "pixchain/run.hpp"
#include "pixchain/settings.hpp"

int main(int argc, char** argv) {
  std::string notes;
  try {
    const pix::Settings settings = pix::parse_command_line(argc, argv, notes);
    std::fputs(notes.c_str(), stdout);
    notes.clear();
    return pix::link_and_save(settings);
  } catch (const pix::Fatal& failure) {
    std::fputs(notes.c_str(), stdout);
    return pix::report(failure);
  } catch (const std::bad_alloc&) {
    std::fputs(notes.c_str(), stdout);
    return pix::report(pix::Fatal(pix::Stream::err, "pixchain: out of memory\n"));
  }
}
