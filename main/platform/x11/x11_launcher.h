// Opening applications on X11: desktop entries through GIO, running instances through EWMH.
#pragma once

#include "main/platform/launcher.h"
#include "main/platform/x11/x11_windows.h"

namespace quillmar::platform::x11 {

// Activates a managed window of the application when it has one, else launches its desktop
// entry on a thread of its own. Called on the main thread.
class X11Launcher final : public AppLauncher {
public:
  explicit X11Launcher(X11Windows &windows) : windows_(windows) {}

  std::optional<std::string> applicationFor(const std::string &bundleId) override;
  void openApplication(const std::string &application, std::function<void(bool)> completion) override;
  bool openByName(const std::string &name, std::chrono::milliseconds wait) override;

private:
  X11Windows &windows_;
};

} // namespace quillmar::platform::x11
