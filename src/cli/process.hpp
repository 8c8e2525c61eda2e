// What every program sets up first, and the body of its main: a failure
// ends the run with the program's words for it (report.hpp).
#pragma once

#include <new>
#include <string>

#include "cli/arguments.hpp"
#include "cli/report.hpp"
#include "pixchain/error.hpp"

namespace pixchain::cli {

// Threads here allocate little, and each malloc arena of its own would
// reserve 64 MiB of address space; a program keeps to one.
void one_malloc_arena();

// A batch frees the same buffers map after map: kept in the heap, not
// handed back and faulted in again, they cost the threads no page faults
// and no waits on the address space's lock; with `workers` at once, each
// takes an arena of its own (one lock for all of them was their longest
// wait). Before the workers start.
void keep_freed_memory(int workers);

// One malloc arena, pending outputs removed on a fatal signal, a shrunk
// input reported.
void set_up_program();

// Prints `program`'s words for `failure`, with the command line's names
// of files shown as printable_name() shows them when `argv` is given.
// Returns the status to end with.
int tell(const char* program, const Fatal& failure, int argc = 0, char** argv = nullptr);

// The body of a program's main: runs `body` and turns a Fatal, or running
// out of memory, into its message and status. A fatal signal removes the
// outputs not yet in place.
template <class Body>
int run_main(const char* program, Body&& body) {
  set_up_program();
  try {
    return body();
  } catch (const Fatal& failure) {
    return tell(program, failure);
  } catch (const std::bad_alloc&) {
    return tell(program, out_of_memory());
  }
}

// run_main() for pixedge, pixdraw and pixplot: their messages show the
// names of files with control characters escaped.
template <class Body>
int run_main_printable(const char* program, int argc, char** argv, Body&& body) {
  set_up_program();
  try {
    return body();
  } catch (const Fatal& failure) {
    return tell(program, failure, argc, argv);
  } catch (const std::bad_alloc&) {
    return tell(program, out_of_memory(), argc, argv);
  }
}

}  // namespace pixchain::cli
