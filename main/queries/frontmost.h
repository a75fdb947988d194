// "frontmost": the frontmost application and the bounds of its largest on-screen window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/platform/windows.h"
#include "main/service/dispatcher.h"

namespace quillmar::queries {

// Windows narrower or lower than this (points) are not counted; exactly this qualifies.
inline constexpr double kMinimumWindowSide = 80.0;

// The frontmost application; empty texts and pid 0 without "window" when none is in front.
struct AppEntry {
  std::string bundleId;
  std::string name;
  std::int64_t pid = 0;
  std::optional<platform::Rect> window;
  bool operator==(const AppEntry &) const = default;
};

// The frontmost application with its largest window. Never fails.
AppEntry frontmostApp(platform::WindowSource &windows);

// The largest on-screen window of `pid` that is at least kMinimumWindowSide points on each side; the first listed wins
// a tie. Nothing when none qualifies.
std::optional<platform::Rect> largestWindowBounds(platform::WindowSource &windows, std::int32_t pid);

// "frontmost": {"ok": true, "app": {"bundle_id", "name", "pid"[, "window": {"x","y","w","h"}]}}.
service::Response handleFrontmost(const service::Command &command);

} // namespace quillmar::queries
