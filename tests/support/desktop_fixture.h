// A desktop of recording fakes and one request line run against it: the fixture of the command blocks' unit tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "main/platform/desktop.h"
#include "main/service/dispatcher.h"
#include "tests/support/fakes.h"
#include "tests/support/run_command.h"

namespace quillmar::testing {

// Permissions, input, queries and an inline main thread, each a fake the test adjusts and reads;
// the overlays stay null (a test that reaches the cursor adds its own).
struct DesktopFixture {
  FakePermissions permissions;
  InlineMainThread mainThread;
  RecordingPoster poster;
  FakeDisplays displays;
  FakeWindows windows;
  FakeLauncher launcher;
  platform::Desktop desktop;

  DesktopFixture() {
    desktop.permissions = &permissions;
    desktop.mainThread = &mainThread;
    desktop.events = &poster;
    desktop.displays = &displays;
    desktop.windows = &windows;
    desktop.launcher = &launcher;
  }
  DesktopFixture(const DesktopFixture &) = delete;
  DesktopFixture &operator=(const DesktopFixture &) = delete;

  // `line` through `handler` (runCommand): the response without its id.
  std::string run(service::Handler handler, std::string_view line, std::uint64_t flags = 0,
                  std::optional<std::chrono::steady_clock::time_point> arrived = std::nullopt) {
    return runCommand(handler, line, desktop, flags, arrived);
  }
};

} // namespace quillmar::testing
