// The main thread's hand-offs on the Qt event loop, and without it once the toolkit is gone.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>

#include "main/platform/main_thread.h"

namespace quillmar::platform::qt {

// Hands work to the thread of the QCoreApplication. The application object must exist before
// any other thread calls in; work handed over before exec() runs once the loop starts. The work
// waits in a queue of its own, so that when the toolkit can no longer run its loop (its display
// is gone) the main thread can go on serving the same queue without it.
class QtMainThread final : public MainThread {
public:
  void runSync(const std::function<void()> &work) override;
  void post(std::function<void()> work) override;
  void quit() override;

  // Serves the queued work on the calling thread, which must be the main thread, without the
  // event loop from now on; returns when `quit` has run.
  void serveWithoutLoop();

private:
  void enqueue(std::function<void()> work);
  void drain();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  bool withoutLoop_ = false; // under mutex_
  bool quit_ = false;        // main thread only
};

} // namespace quillmar::platform::qt
