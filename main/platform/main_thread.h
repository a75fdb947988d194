// The main thread's event loop as seen from other threads: run work there, with or without waiting.
#pragma once

#include <functional>

namespace quillmar::platform {

// Hands work to the thread that runs the application event loop.
class MainThread {
public:
  virtual ~MainThread() = default;

  // Runs `work` on the main thread and returns after it has run, or after the main thread gave
  // it up unfinished (its toolkit lost the display in the middle of it). Called on the main thread
  // itself, runs it at once. Called before the event loop runs, waits until the loop starts.
  virtual void runSync(const std::function<void()> &work) = 0;

  // Queues `work` for the main thread's next turn and returns at once.
  virtual void post(std::function<void()> work) = 0;

  // Leaves the event loop; the process then ends with status 0. Main thread only.
  virtual void quit() = 0;
};

} // namespace quillmar::platform
