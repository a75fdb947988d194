// "screenshot" and "wait_settled": the region's pixels for the host, and a wait until they rest.
#pragma once

#include "main/service/dispatcher.h"

namespace quillmar::capture {

// "screenshot": {"ok", "w", "h", "x", "y", "dx", "dy", "scale", "format", "data" or "path"}.
// Errors in order: "screen_recording_denied", "bad_region", "bad_format", "region_off_screen",
// "overlays_unavailable" ("overlays" false where the agent's own arrow and frame cannot be taken
// off the screen), "screenshot_failed", "write_failed". Reader thread; asks the main thread for the displays.
service::Response handleScreenshot(const service::Command &command);

// "wait_settled": {"ok", "settled", "changed", "waited_ms", "hash"}. Errors in order:
// "screen_recording_denied", "bad_region", "bad_hash", "region_off_screen", "wait_failed".
// Reader thread; blocks in the window system's event wait, at most "timeout_ms".
service::Response handleWaitSettled(const service::Command &command);

// The longest wait_settled may wait, and its defaults.
inline constexpr std::int64_t kMaxTimeoutMs = 60000, kDefaultTimeoutMs = 5000, kDefaultQuietMs = 300;
inline constexpr int kDefaultJpegQuality = 85;

} // namespace quillmar::capture
