// Activation of a running application's window, or a GIO launch off the main thread.
#include "main/platform/x11/x11_launcher.h"

#include <future>
#include <memory>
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
  const auto entry = gio::entryByName(name);
  if (!entry)
    return false;
  auto opened = std::make_shared<std::promise<bool>>();
  std::future<bool> result = opened->get_future();
  openApplication(entry->id, [opened](bool ok) { opened->set_value(ok); });
  // A launch that hangs (a stalled session bus, say) is answered as a failure; the completion
  // still owns the promise when it comes late.
  if (result.wait_for(wait) != std::future_status::ready)
    return false;
  return result.get();
}

} // namespace quillmar::platform::x11
