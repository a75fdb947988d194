// Windows, the active one and activation from the Shell extension's answers.
#include "main/platform/gnome/gnome_windows.h"

#include <thread>

namespace quillmar::platform::gnome {

namespace {

RunningApp appOf(const ShellWindow &w) { return RunningApp{w.appId, w.appName, w.pid}; }

} // namespace

std::optional<std::vector<ShellWindow>> GnomeWindows::windows() {
  std::optional<std::vector<ShellWindow>> list = extension_.windows();
  if (!list)
    return list;
  const std::vector<wayland::OutputInfo> outputs = displays_.outputs();
  if (const wayland::OutputInfo *main = wayland::mainOutput(outputs))
    for (ShellWindow &w : *list) {
      w.frame.x -= main->x;
      w.frame.y -= main->y;
    }
  return list;
}

std::optional<GlobalPoint> GnomeWindows::pointerPosition() {
  const std::optional<std::pair<int, int>> at = extension_.pointer();
  if (!at)
    return std::nullopt;
  const std::vector<wayland::OutputInfo> outputs = displays_.outputs();
  const wayland::OutputInfo *main = wayland::mainOutput(outputs);
  if (main == nullptr)
    return std::nullopt;
  return GlobalPoint{static_cast<double>(at->first - main->x), static_cast<double>(at->second - main->y)};
}

std::optional<RunningApp> GnomeWindows::frontmostApplication() {
  const std::optional<std::vector<ShellWindow>> list = windows();
  if (list)
    for (const ShellWindow &w : *list)
      if (w.focused)
        return appOf(w);
  return std::nullopt;
}

std::optional<std::vector<WindowInfo>> GnomeWindows::onScreenWindows(std::int32_t pid) {
  const std::optional<std::vector<ShellWindow>> list = windows();
  if (!list)
    return std::nullopt;
  std::vector<WindowInfo> out;
  for (const ShellWindow &w : *list)
    if (!w.minimized && w.pid == pid)
      out.push_back(WindowInfo{w.pid, w.frame});
  return out;
}

std::vector<ListedWindow> GnomeWindows::listWindows() {
  std::vector<ListedWindow> out;
  const std::optional<std::vector<ShellWindow>> list = windows();
  if (!list)
    return out;
  for (const ShellWindow &w : *list) {
    // The shell's ids start at 1; one past the range of the wire's ids is left out.
    if (w.id == 0 || w.id > static_cast<std::uint64_t>(INT64_MAX))
      continue;
    out.push_back(ListedWindow{static_cast<std::int64_t>(w.id), appOf(w), w.title, w.frame, w.focused, w.minimized});
  }
  return out;
}

std::optional<bool> GnomeWindows::activateApplication(const std::string &application) {
  const std::optional<std::vector<ShellWindow>> list = windows();
  if (!list || application.empty())
    return std::nullopt;
  // Front to back: the first of the application's windows is the one it last had in front.
  for (const ShellWindow &w : *list)
    if (w.appId == application)
      return extension_.activate(w.id);
  return std::nullopt;
}

FocusOutcome GnomeWindows::focusWindow(std::int64_t id, std::chrono::milliseconds wait) {
  const auto focusedNow = [&]() -> std::optional<bool> {
    const std::optional<std::vector<ShellWindow>> list = windows();
    if (list)
      for (const ShellWindow &w : *list)
        if (static_cast<std::int64_t>(w.id) == id)
          return w.focused;
    return std::nullopt;
  };
  if (id <= 0 || !focusedNow().has_value())
    return FocusOutcome::UnknownWindow;
  if (!extension_.activate(static_cast<std::uint64_t>(id)))
    return FocusOutcome::Refused;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  do {
    if (focusedNow().value_or(false))
      return FocusOutcome::Focused;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return FocusOutcome::TimedOut;
}

} // namespace quillmar::platform::gnome
