#include "io/reaper.hpp"

#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace pixchain {
namespace {

class Reaper {
 public:
  Reaper() { pthread_atfork(&Reaper::before_fork, &Reaper::after_fork_in_parent, &Reaper::after_fork_in_child); }

  // Joined when the process exits normally, so that every old file is
  // freed before it ends (the kernel would close them anyway).
  ~Reaper() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (started_) pthread_join(thread_, nullptr);
  }

  void hand(int fd) noexcept {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!stopping_ && start_locked()) {
        queue_.push_back(fd);
        wake_.notify_all();
        return;
      }
    }
    ::close(fd);
  }

  void drain() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [&] { return queue_.empty() && !closing_; });
  }

  static Reaper& the() {
    static Reaper reaper;
    return reaper;
  }

 private:
  bool start_locked() noexcept {
    if (!started_) started_ = pthread_create(&thread_, nullptr, &Reaper::body, this) == 0;
    return started_;
  }

  static void* body(void* self) {
    static_cast<Reaper*>(self)->run();
    return nullptr;
  }

  void run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      wake_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      const int fd = queue_.front();
      queue_.pop_front();
      closing_ = true;
      hold.unlock();
      ::close(fd);
      hold.lock();
      closing_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  // A child of fork has no reaper thread: it starts its own, and the
  // descriptors queued in the parent are the parent's to close.
  static void before_fork() { the().lock_.lock(); }
  static void after_fork_in_parent() { the().lock_.unlock(); }
  static void after_fork_in_child() {
    Reaper& reaper = the();
    reaper.started_ = false;  // its thread does not exist here
    for (int fd : reaper.queue_) ::close(fd);
    reaper.queue_.clear();
    reaper.closing_ = false;
    reaper.lock_.unlock();
  }

  std::mutex lock_;
  std::condition_variable wake_, idle_;
  std::deque<int> queue_;
  pthread_t thread_{};
  bool started_ = false;
  bool closing_ = false;
  bool stopping_ = false;
};

}  // namespace

void close_later(int fd) noexcept { Reaper::the().hand(fd); }
void drain_closes() noexcept { Reaper::the().drain(); }

}  // namespace pixchain
