// Creation of the Wayland backend, and application launching through GIO.
#include "main/platform/wayland/wayland_backend.h"

#include <thread>

#include "main/platform/gio/desktop_entries.h"

namespace quillmar::platform::wayland {

namespace {

// Protocols through which a client may read the screen.
constexpr const char *kCaptureProtocols[] = {"zwlr_screencopy_manager_v1", "ext_image_copy_capture_manager_v1"};

} // namespace

std::unique_ptr<WaylandBackend> WaylandBackend::connect() { return connect(nullptr); }

std::unique_ptr<WaylandBackend> WaylandBackend::connect(const SeatDeviceMaker &make) {
  auto inputConnection = Connection::open();
  if (!inputConnection)
    return nullptr;
  bool capture = false;
  for (const char *protocol : kCaptureProtocols)
    capture = capture || inputConnection->find(protocol).has_value();
  const bool screencopy = inputConnection->find("zwlr_screencopy_manager_v1").has_value();
  auto input =
      make ? WaylandInput::open(std::move(inputConnection), make) : WaylandInput::open(std::move(inputConnection));
  if (!input)
    return nullptr;
  auto displayConnection = Connection::open();
  if (!displayConnection)
    return nullptr;
  auto displays = std::make_unique<WaylandDisplays>(std::move(displayConnection));
  auto windowConnection = Connection::open();
  if (!windowConnection)
    return nullptr;
  auto windows = std::make_unique<WaylandWindows>(std::move(windowConnection));
  auto permissionConnection = Connection::open();
  if (!permissionConnection)
    return nullptr;
  // Reading the screen is one more capability: without screencopy the rest still works (and no
  // connection is opened for it: a compositor may take a while over each new client).
  auto screen = screencopy ? WaylandCapture::open() : nullptr;
  return std::unique_ptr<WaylandBackend>(new WaylandBackend(std::move(input), std::move(displays), std::move(windows),
                                                            std::move(permissionConnection), capture,
                                                            std::move(screen)));
}

bool WaylandPermissions::hasScreenRecording() {
  std::lock_guard lock(mutex_);
  const bool answers = connection_->roundtrip();
  return capture_ && answers;
}

void WaylandBackend::fill(Desktop &desktop) {
  desktop.permissions = &permissions_;
  desktop.displays = displays_.get();
  desktop.windows = windows_.get();
  desktop.launcher = &launcher_;
  desktop.windowList = windows_.get();
  desktop.pointerLocator = windows_.get();
  if (capture_)
    desktop.capture = capture_.get();
}

} // namespace quillmar::platform::wayland
