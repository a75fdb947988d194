// Permission checks and requests, and the accessibility gate of the input-producing commands.
#pragma once

#include <optional>
#include <string_view>

#include "main/platform/desktop.h"
#include "main/service/dispatcher.h"

namespace quillmar::permissions {

// Whether input may be synthesised, as the desktop answers it now.
bool hasAccessibility(platform::Desktop &desktop);

// Whether the screen may be read; asks the desktop afresh.
bool hasScreenRecording(platform::Desktop &desktop);

// Prompts for "screen" or "ax" (exact, case-sensitive) and returns whether it is granted now;
// any other kind is false without asking the desktop.
bool requestAccess(platform::Desktop &desktop, std::string_view kind);

// The first step of every input-producing command: the "accessibility_denied" response when
// input may not be synthesised (with "missing", the desktop's reason, when it gives one),
// nothing when the command may go on.
std::optional<service::Response> accessibilityGate(const service::Command &command);

// "preflight": {"ok", "screen_recording", "accessibility"}, and "missing" when the desktop says
// what it lacks (why a permission is false, or a part of it that is not there); never fails.
service::Response handlePreflight(const service::Command &command);

// "request_access": {"ok", "granted"}; never fails.
service::Response handleRequestAccess(const service::Command &command);

} // namespace quillmar::permissions
