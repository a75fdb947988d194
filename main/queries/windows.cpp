// The pointer's position, the list of top-level windows and the activation of one of them.
#include "main/queries/windows.h"

#include "main/permissions/permissions.h"
#include "main/platform/pointer_position.h"
#include "main/platform/window_list.h"

namespace quillmar::queries {

namespace {

std::optional<service::Response> screenGate(const service::Command &command) {
  if (permissions::hasScreenRecording(command.desktop))
    return std::nullopt;
  return service::errorResponse("screen_recording_denied");
}

nlohmann::ordered_json entryOf(const platform::ListedWindow &window) {
  nlohmann::ordered_json entry = {{"id", window.id},
                                  {"bundle_id", window.app.bundleId},
                                  {"name", window.app.name},
                                  {"pid", static_cast<std::int64_t>(window.app.pid)},
                                  {"title", window.title}};
  if (window.frame) {
    entry["x"] = window.frame->x;
    entry["y"] = window.frame->y;
    entry["w"] = window.frame->w;
    entry["h"] = window.frame->h;
  }
  entry["focused"] = window.focused;
  entry["minimized"] = window.minimized;
  return entry;
}

} // namespace

service::Response handleCursorPosition(const service::Command &command) {
  if (auto denied = screenGate(command))
    return *denied;
  const std::optional<platform::GlobalPoint> at = command.desktop.pointerLocator->pointerPosition();
  if (!at)
    return service::errorResponse("cursor_unavailable");
  service::Response r = service::okResponse();
  r["x"] = at->x;
  r["y"] = at->y;
  return r;
}

service::Response handleWindows(const service::Command &command) {
  if (auto denied = screenGate(command))
    return *denied;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const platform::ListedWindow &window : command.desktop.windowList->listWindows())
    list.push_back(entryOf(window));
  service::Response r = service::okResponse();
  r["windows"] = std::move(list);
  return r;
}

service::Response handleFocusWindow(const service::Command &command) {
  if (auto denied = permissions::accessibilityGate(command))
    return *denied;
  if (!command.request.window)
    return service::errorResponse("missing_window");
  switch (command.desktop.windowList->focusWindow(*command.request.window, kFocusWait)) {
  case platform::FocusOutcome::Focused:
    return service::okResponse();
  case platform::FocusOutcome::UnknownWindow:
    return service::errorResponse("unknown_window");
  case platform::FocusOutcome::Refused:
    return service::errorResponse("focus_refused");
  case platform::FocusOutcome::TimedOut:
    return service::errorResponse("focus_timed_out");
  }
  return service::errorResponse("focus_refused");
}

} // namespace quillmar::queries
