// Temporary output files that are not in place yet, so that a fatal signal
// does not leave them behind.
//
// The registry is the one piece of process-wide state: a signal handler has
// no other way to find the files. Registering is cheap and always done; the
// handlers are installed only by the programs (a library must not take the
// signals of the process it is loaded into).
#pragma once

#include <string>

namespace pixchain {

// A slot for `path`, or -1 when every slot is taken (the file is then only
// removed by its owner).
int add_pending(const std::string& path);
void forget_pending(int slot);

// Removes every pending file; safe in a signal handler.
void remove_pending_files();

// On SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ (those not ignored):
// removes every pending file, then dies of the signal as before.
void remove_pending_on_fatal_signals();

}  // namespace pixchain
