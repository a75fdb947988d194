// Permission checks and requests on top of the desktop's permission source.
#include "main/permissions/permissions.h"

#include <string>
#include <utility>

#include "main/platform/permissions.h"

namespace quillmar::permissions {

// Passes permission questions to the desktop's permission source and wraps the answers as service
// responses. Nothing is cached, so each check asks again, and desktop.permissions must be set
// beforehand.
bool hasAccessibility(platform::Desktop &desktop) { return desktop.permissions->hasAccessibility(); }

bool hasScreenRecording(platform::Desktop &desktop) { return desktop.permissions->hasScreenRecording(); }

bool requestAccess(platform::Desktop &desktop, std::string_view kind) {
  if (kind == "screen")
    return desktop.permissions->requestScreenRecording();
  if (kind == "ax")
    return desktop.permissions->requestAccessibility();
  return false;
}

namespace {

// Adds the desktop's reason for a denied permission, when it knows one.
void addMissing(service::Response &response, platform::Desktop &desktop) {
  std::string missing = desktop.permissions->missing();
  if (!missing.empty())
    response["missing"] = std::move(missing);
}

} // namespace

std::optional<service::Response> accessibilityGate(const service::Command &command) {
  if (hasAccessibility(command.desktop))
    return std::nullopt;
  service::Response denied = service::errorResponse("accessibility_denied");
  addMissing(denied, command.desktop);
  return denied;
}

service::Response handlePreflight(const service::Command &command) {
  // Screen recording is asked first, as hosts that log the platform calls expect.
  const bool screen = hasScreenRecording(command.desktop);
  const bool ax = hasAccessibility(command.desktop);
  service::Response r = service::okResponse();
  r["screen_recording"] = screen;
  r["accessibility"] = ax;
  addMissing(r, command.desktop);
  return r;
}

service::Response handleRequestAccess(const service::Command &command) {
  // A request without a kind becomes an empty view, which matches neither known kind: the response
  // is still ok, with "granted" false and no prompt.
  const std::string_view kind = command.request.kind ? std::string_view(*command.request.kind) : std::string_view();
  service::Response r = service::okResponse();
  r["granted"] = requestAccess(command.desktop, kind);
  return r;
}

} // namespace quillmar::permissions
