// Opening applications on any desktop: a running instance through the desktop's own activation,
// else the desktop entry launched through GIO.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "main/platform/launcher.h"

namespace quillmar::platform::gio {

// `activate` brings a window of the application (a desktop-entry id) to the front: true or false
// for what the activation reported, nothing when the application has no window, which launches
// its entry on a thread of its own. Called on the main thread.
class ActivatingLauncher final : public AppLauncher {
public:
  using Activate = std::function<std::optional<bool>(const std::string &application)>;
  explicit ActivatingLauncher(Activate activate) : activate_(std::move(activate)) {}

  std::optional<std::string> applicationFor(const std::string &bundleId) override;
  void openApplication(const std::string &application, std::function<void(bool)> completion) override;
  bool openByName(const std::string &name, std::chrono::milliseconds wait) override;

private:
  Activate activate_;
};

} // namespace quillmar::platform::gio
