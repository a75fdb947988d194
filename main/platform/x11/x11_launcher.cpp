// Activation of a running application's window, or a GIO launch off the main thread.
#include "main/platform/x11/x11_launcher.h"

#include <thread>

#include "main/platform/gio/desktop_entries.h"

namespace quillmar::platform::x11 {

std::optional<std::string> X11Launcher::applicationFor(const std::string &bundleId) {
  const auto entry = gio::entryById(bundleId);
  if (!entry)
    return std::nullopt;
  return entry->id;
}

void X11Launcher::openApplication(const std::string &application, std::function<void(bool)> completion) {
  if (const std::uint32_t window = windows_.windowOfApplication(application)) {
    completion(windows_.activate(window));
    return;
  }
  // Starting a process can take a while (GIO may also try the session bus first): the caller
  // waits on the completion with a deadline instead of being held here.
  std::thread([application, completion = std::move(completion)] { completion(gio::launch(application)); }).detach();
}

bool X11Launcher::openByName(const std::string &name, std::chrono::milliseconds wait) {
  return gio::openByName(name, wait, [this](const std::string &id, std::function<void(bool)> completion) {
    openApplication(id, std::move(completion));
  });
}

} // namespace quillmar::platform::x11
