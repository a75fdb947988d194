// "cursor_position", "windows" and "focus_window": the pointer, the window list, activation.
#pragma once

#include <chrono>

#include "main/service/dispatcher.h"

namespace quillmar::queries {

// How long "focus_window" waits for the window manager to report the window active.
inline constexpr std::chrono::milliseconds kFocusWait{2000};

// "cursor_position": {"ok": true, "x", "y"} in global points. Needs the screen permission
// ("screen_recording_denied"); "cursor_unavailable" where the desktop does not tell.
service::Response handleCursorPosition(const service::Command &command);

// "windows": {"ok": true, "windows": [{"id", "bundle_id", "name", "pid", "title", "x", "y", "w",
// "h", "focused", "minimized"}, ...]} front to back; the frame's four keys are left out where the
// desktop gives no frame. Needs the screen permission ("screen_recording_denied").
service::Response handleWindows(const service::Command &command);

// "focus_window" with "window" (an id from "windows"): {"ok": true} once it is the active window.
// Errors, first failing check only: "accessibility_denied", "missing_window", "unknown_window",
// "focus_refused", "focus_timed_out".
service::Response handleFocusWindow(const service::Command &command);

} // namespace quillmar::queries
