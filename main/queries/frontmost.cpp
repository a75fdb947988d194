// The frontmost application, and the choice of its largest window.
#include "main/queries/frontmost.h"

#include <limits>

namespace quillmar::queries {

AppEntry frontmostApp(platform::WindowSource &windows) {
  const std::optional<platform::RunningApp> app = windows.frontmostApplication();
  if (!app)
    return {};
  AppEntry entry{app->bundleId, app->name, app->pid, std::nullopt};
  entry.window = largestWindowBounds(windows, app->pid);
  return entry;
}

std::optional<platform::Rect> largestWindowBounds(platform::WindowSource &windows, std::int32_t pid) {
  const std::optional<std::vector<platform::WindowInfo>> list = windows.onScreenWindows(pid);
  if (!list || list->empty())
    return std::nullopt;
  std::optional<platform::Rect> best;
  for (const platform::WindowInfo &window : *list) {
    // An owner outside the signed 32-bit range cannot be the process asked about.
    if (!window.ownerPid || *window.ownerPid < std::numeric_limits<std::int32_t>::min() ||
        *window.ownerPid > std::numeric_limits<std::int32_t>::max() || *window.ownerPid != pid)
      continue;
    if (!window.bounds)
      continue;
    const platform::Rect &r = *window.bounds;
    if (r.w < kMinimumWindowSide || r.h < kMinimumWindowSide)
      continue;
    // Strictly greater: on equal areas the window listed first (the one further in front) stays.
    if (!best || r.w * r.h > best->w * best->h)
      best = r;
  }
  return best;
}

service::Response handleFrontmost(const service::Command &command) {
  const AppEntry entry = frontmostApp(*command.desktop.windows);
  nlohmann::ordered_json app = {{"bundle_id", entry.bundleId}, {"name", entry.name}, {"pid", entry.pid}};
  if (entry.window)
    app["window"] = {{"x", entry.window->x}, {"y", entry.window->y}, {"w", entry.window->w}, {"h", entry.window->h}};
  service::Response r = service::okResponse();
  r["app"] = std::move(app);
  return r;
}

} // namespace quillmar::queries
