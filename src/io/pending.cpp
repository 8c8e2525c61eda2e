#include "io/pending.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace pixchain {

namespace {

// Lock-free pointers, so that the handler may read them at any moment.
constexpr int kSlots = 4096;
std::atomic<char*> pending_paths[kSlots];
static_assert(std::atomic<char*>::is_always_lock_free);

// The handshake between a thread that creates a temporary file and the
// handler: the handler raises `dying` and waits until no creation is under
// way, so that it never sweeps while a file is being made that it would
// miss; a creation that starts after it sees `dying` and makes nothing.
std::atomic<bool> dying{false};
std::atomic<int> creations{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

sigset_t fatal_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kFatalSignals) sigaddset(&set, signal_number);
  return set;
}

// A creation takes a system call or two; a second is far beyond it.
void wait_for_creations() {
  const timespec tick = {0, 1000000};
  for (int waited = 0; creations.load() != 0 && waited < 1000; ++waited) nanosleep(&tick, nullptr);
}

// The signal, raised again with its default action, ends the process once
// it is unblocked. A PID namespace's init (PID 1 in a container) is not
// ended by a signal it raises itself, and returning would leave the thread
// that failed a file waiting for ever: it ends with the status a shell
// gives a process killed by the signal.
extern "C" void remove_pending_and_die(int signal_number) {
  remove_pending_files();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  sigset_t raised;
  sigemptyset(&raised);
  sigaddset(&raised, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &raised, nullptr);
  _exit(128 + signal_number);
}

}  // namespace

void remove_pending_files() {
  dying.store(true);
  wait_for_creations();
  for (std::atomic<char*>& slot : pending_paths)
    if (const char* path = slot.load()) unlink(path);
}

void wait_if_dying() {
  if (!dying.load()) return;
  for (;;) pause();
}

CreationSection::CreationSection() {
  const sigset_t set = fatal_signals();
  pthread_sigmask(SIG_BLOCK, &set, &saved_);
  creations.fetch_add(1);
  if (dying.load()) {
    // The process is being taken down by a handler on another thread: make
    // nothing it would have to find.
    creations.fetch_sub(1);
    wait_if_dying();
  }
}

CreationSection::~CreationSection() {
  creations.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

int add_pending(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (!copy) return -1;
  for (int i = 0; i < kSlots; ++i) {
    char* empty = nullptr;
    if (pending_paths[i].compare_exchange_strong(empty, copy)) return i;
  }
  std::free(copy);
  return -1;
}

void forget_pending(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  char* path = pending_paths[slot].exchange(nullptr);
  // A handler that is sweeping may still hold the name.
  if (!dying.load()) std::free(path);
}

void remove_pending_on_fatal_signals() {
  for (int signal_number : kFatalSignals) {
    struct sigaction now;
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction handler = {};
    handler.sa_handler = remove_pending_and_die;
    handler.sa_mask = fatal_signals();
    sigaction(signal_number, &handler, nullptr);
  }
}

}  // namespace pixchain
