// "open_app": launching or activating an application by desktop-entry id or by name.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "main/platform/launcher.h"
#include "main/service/dispatcher.h"

namespace quillmar::queries {

// How long a launch, by id or by name, may take before it counts as failed.
inline constexpr std::chrono::milliseconds kLaunchWait{15000};

// Opens the application with id `bundleId` (when given, non-empty and installed), else the one
// called `name`. True when it was opened. Waits at most `wait` for the launch, by id or by name.
bool openApp(platform::AppLauncher &launcher, const std::optional<std::string> &name,
             const std::optional<std::string> &bundleId, std::chrono::milliseconds wait = kLaunchWait);

// "open_app": the accessibility gate, then {"ok": true} or "open_app_failed".
service::Response handleOpenApp(const service::Command &command);

} // namespace quillmar::queries
