/*
 * Keeps the paths of unfinished outputs in a fixed table of atomic pointers, where null marks a
 * free slot. add_pending returns the index that forget_pending later needs; the signal handler
 * walks the table and unlinks what it finds.
 */
#include "image/pending.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace pixchain {

namespace {

// Lock-free pointers, so that the handler may read them at any moment.
constexpr int kSlots = 256;
std::atomic<char*> pending_paths[kSlots];
static_assert(std::atomic<char*>::is_always_lock_free);

extern "C" void remove_pending_and_die(int signal_number) {
  remove_pending_files();
  // The default action is restored first; the raised signal stays blocked until this handler
  // returns, and then ends the process.
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

void remove_pending_files() {
  for (std::atomic<char*>& slot : pending_paths)
    if (const char* path = slot.load()) unlink(path);
}

int add_pending(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (!copy) return -1;
  for (int i = 0; i < kSlots; ++i) {
    // Reset on each pass, because a failed exchange overwrites it with the pointer it found.
    char* empty = nullptr;
    if (pending_paths[i].compare_exchange_strong(empty, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void forget_pending(int slot) {
  if (slot >= 0 && slot < kSlots) std::free(pending_paths[slot].exchange(nullptr));
}

void remove_pending_on_fatal_signals() {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
    struct sigaction now;
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction handler = {};
    handler.sa_handler = remove_pending_and_die;
    sigemptyset(&handler.sa_mask);
    sigaction(signal_number, &handler, nullptr);
  }
}

}  // namespace pixchain
