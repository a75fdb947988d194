// The main thread's hand-offs on the Qt event loop.
#pragma once

#include "main/platform/main_thread.h"

namespace quillmar::platform::qt {

// Hands work to the thread of the QCoreApplication. The application object must exist before
// any other thread calls in; work handed over before exec() runs once the loop starts.
class QtMainThread final : public MainThread {
public:
  void runSync(const std::function<void()> &work) override;
  void post(std::function<void()> work) override;
  void quit() override;
};

} // namespace quillmar::platform::qt
