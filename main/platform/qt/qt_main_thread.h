// The main thread's hand-offs on the Qt event loop, and without it once the toolkit is gone.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "main/platform/main_thread.h"

namespace quillmar::platform::qt {

// Hands work to the thread of the QCoreApplication. The application object must exist before
// any other thread calls in; work handed over before exec() runs once the loop starts. The work
// waits in a queue of its own, so that when the toolkit can no longer run its loop (its display
// is gone) the main thread can go on serving the same queue without it. The toolkit gives up in
// the middle of whatever the main thread runs, hand-offs too: that work never finishes, and its
// caller's wait ends when the main thread starts serving without the loop.
class QtMainThread final : public MainThread {
public:
  void runSync(const std::function<void()> &work) override;
  void post(std::function<void()> work) override;
  void quit() override;

  // Serves the queued work on the calling thread, which must be the main thread, without the
  // event loop from now on; returns when `quit` has run. Called from inside a piece of work (the
  // toolkit's exit), it lets that work's waiting caller go on first.
  void serveWithoutLoop();

private:
  // A caller of runSync waiting for its work, told when the work has run or was given up.
  struct Waiter {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    void finish();
  };
  struct Work {
    std::function<void()> run;
    std::shared_ptr<Waiter> waiter; // null for posted work
  };

  void enqueue(Work work);
  void runOne(Work &work);
  void drain();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<Work> queue_;
  bool withoutLoop_ = false;        // under mutex_
  bool quit_ = false;               // main thread only
  std::shared_ptr<Waiter> running_; // main thread only: the waiter of the work in progress
};

} // namespace quillmar::platform::qt
