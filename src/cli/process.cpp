/*
 * Prepares the process before a program's work and turns a failure into a printed report and an
 * exit status. The malloc settings apply only where the C library defines their constants.
 */
#include "cli/process.hpp"

#include <malloc.h>

#include "io/mapped.hpp"
#include "io/pending.hpp"

namespace pixchain::cli {

void one_malloc_arena() {
#if defined(M_ARENA_MAX)
  mallopt(M_ARENA_MAX, 1);
#endif
}

void keep_freed_memory(int workers) {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD) && defined(M_ARENA_MAX)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);  // the most glibc takes
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
  // Lifts the limit of one arena that set_up_program() sets, so it must run after it; 4 workers
  // allow 5 arenas.
  if (workers > 1) mallopt(M_ARENA_MAX, workers + 1);
#endif
}

void set_up_program() {
  one_malloc_arena();
  remove_pending_on_fatal_signals();
  report_shrunk_inputs();
}

int tell(const char* program, const Fatal& failure, int argc, char** argv) {
  Report report = report_of(program, failure);
  report.text = with_printable_arguments(report.text, argc, argv);
  return print(report);
}

}  // namespace pixchain::cli
