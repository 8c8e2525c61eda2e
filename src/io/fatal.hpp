// One error convention for the whole toolkit.
//
// A fatal failure travels as a `Fatal` exception up to the program's `main`,
// which prints its message, byte for byte, on the stream that message belongs
// to and returns 255. Nothing below `main` exits, so every stage can be run,
// tested and fuzzed in-process.
#pragma once

#include <cstdio>
#include <new>
#include <string>

#include "io/mapped.hpp"
#include "io/pending.hpp"
#include "pixchain/error.hpp"

namespace pixchain {

// Writes the message of `failure` to its stream. Returns 255, the status that
// every program of the toolkit ends with after a failure.
int report(const Fatal& failure);

// printf-style formatting into a std::string, for messages.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The one message for a failed write or close, shared by every program.
Fatal write_error(const std::string& path);

// `name` as a terminal may show it: each control character (a byte below
// 32, and 127) as \n, \t, \r or \NNN in octal, so that an ESC in a file's
// name changes no terminal and a newline splits no line of a report.
std::string printable_name(const std::string& name);

// `failure` with "PROGRAM: " before its message, for the library's messages
// that name a file and line but no program.
Fatal with_program(const char* program, const Fatal& failure);

// Threads here allocate little, and each malloc arena of its own would
// reserve 64 MiB of address space; a program keeps to one.
void one_malloc_arena();

// What every program sets up first: one malloc arena, pending outputs
// removed on a fatal signal, a shrunk input reported.
inline void set_up_program() {
  one_malloc_arena();
  remove_pending_on_fatal_signals();
  report_shrunk_inputs();
}

// The body of a program's main: runs `body` and turns a Fatal, or running
// out of memory, into its message and status 255. A fatal signal removes
// the outputs not yet in place.
template <class Body>
int run_main(const char* program, Body&& body) {
  set_up_program();
  const Fatal out_of_memory_here(ErrorKind::out_of_memory, Stream::err, std::string(program) + ": out of memory\n");
  try {
    return body();
  } catch (const Fatal& failure) {
    // The library's own word for it, which names no program.
    return report(failure.kind() == ErrorKind::out_of_memory && failure.message() == out_of_memory().message() ? out_of_memory_here : failure);
  } catch (const std::bad_alloc&) {
    return report(out_of_memory_here);
  }
}

}  // namespace pixchain
