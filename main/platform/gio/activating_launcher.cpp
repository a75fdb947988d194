// Activation of a running application's window, or a GIO launch off the main thread.
#include "main/platform/gio/activating_launcher.h"

#include <thread>
#include <utility>

#include "main/platform/gio/desktop_entries.h"

namespace quillmar::platform::gio {

std::optional<std::string> ActivatingLauncher::applicationFor(const std::string &bundleId) {
  const auto entry = entryById(bundleId);
  if (!entry)
    return std::nullopt;
  return entry->id;
}

void ActivatingLauncher::openApplication(const std::string &application, std::function<void(bool)> completion) {
  if (const std::optional<bool> activated = activate_(application)) {
    completion(*activated);
    return;
  }
  // Starting a process can take a while (GIO may also try the session bus first): the caller
  // waits on the completion with a deadline instead of being held here.
  std::thread([application, completion = std::move(completion)] { completion(launch(application)); }).detach();
}

bool ActivatingLauncher::openByName(const std::string &name, std::chrono::milliseconds wait) {
  return gio::openByName(name, wait, [this](const std::string &id, std::function<void(bool)> completion) {
    openApplication(id, std::move(completion));
  });
}

} // namespace quillmar::platform::gio
