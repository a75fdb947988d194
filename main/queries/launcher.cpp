// Opening an application: by id with a bounded wait for the launch, else by name.
#include "main/queries/launcher.h"

#include <atomic>
#include <memory>
#include <semaphore>

#include "main/permissions/permissions.h"

namespace quillmar::queries {

namespace {

// Shared by the waiting call and the completion, which may run after the wait has given up.
struct LaunchState {
  std::atomic<bool> succeeded{false};
  std::binary_semaphore done{0};
};

} // namespace

bool openApp(platform::AppLauncher &launcher, const std::optional<std::string> &name,
             const std::optional<std::string> &bundleId, std::chrono::milliseconds wait) {
  if (bundleId && !bundleId->empty()) {
    if (const std::optional<std::string> application = launcher.applicationFor(*bundleId)) {
      auto state = std::make_shared<LaunchState>();
      launcher.openApplication(*application, [state](bool ok) {
        state->succeeded.store(ok);
        state->done.release();
      });
      // Whether the wait ended by the completion or by the deadline does not matter: only a
      // completion that came in time and reported success leaves the flag set.
      (void)state->done.try_acquire_for(wait);
      return state->succeeded.load();
    }
  }
  if (!name || name->empty())
    return false;
  return launcher.openByName(*name, wait);
}

service::Response handleOpenApp(const service::Command &command) {
  if (auto denied = permissions::accessibilityGate(command))
    return *denied;
  if (!openApp(*command.desktop.launcher, command.request.text, command.request.bundleId))
    return service::errorResponse("open_app_failed");
  return service::okResponse();
}

} // namespace quillmar::queries
