// Temporary output files that are not in place yet, so that a fatal signal
// does not leave them behind.
//
// The registry is the one piece of process-wide state: a signal handler has
// no other way to find the files. Registering is cheap and always done; the
// handlers are installed only by the programs (a library must not take the
// signals of the process it is loaded into).
#pragma once

#include <signal.h>

#include <string>

namespace pixchain {

// A slot for `path`, or -1 when every slot is taken.
int add_pending(const std::string& path);
void forget_pending(int slot);

// Held while a temporary file is registered and created: the fatal signals
// wait in this thread, and a handler on another thread waits for the
// section to end before it sweeps, so that no file is created behind its
// back. Once a handler has begun, a new section never returns (the process
// is about to die).
class CreationSection {
 public:
  CreationSection();
  ~CreationSection();
  CreationSection(const CreationSection&) = delete;
  CreationSection& operator=(const CreationSection&) = delete;

 private:
  sigset_t saved_;
};

// Removes every pending file; safe in a signal handler. After it, the
// registry is sealed: no new temporary file is made.
void remove_pending_files();

// Once the pending files are being removed the process is about to die: a
// file that fails now (its temporary file swept away) is no failure to
// report. Returns at once when no sweep has begun, and never otherwise.
void wait_if_dying();

// On SIGINT, SIGTERM, SIGHUP, SIGPIPE and SIGXFSZ (those not ignored):
// removes every pending file, then dies of the signal as before (as PID 1
// of a PID namespace, which no signal of its own ends: exits with 128 + N).
void remove_pending_on_fatal_signals();

}  // namespace pixchain
