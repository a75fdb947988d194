// Creation of the X11 backend.
#include "main/platform/x11/x11_backend.h"

#include "main/platform/x11/x11_geometry.h"
#include "main/platform/x11/x11_toolkit_keyboard.h"

namespace quillmar::platform::x11 {

std::unique_ptr<X11Backend> X11Backend::connect(Connection::Failure *failure) {
  auto connection = Connection::open(std::chrono::seconds(5), failure);
  if (!connection)
    return nullptr;
  auto inputConnection = Connection::open(std::chrono::seconds(5), failure);
  if (!inputConnection)
    return nullptr;
  // The monitor layout and the window queries' own connection refer to the shared connection,
  // which stays where it is.
  auto layout = std::make_unique<MonitorLayout>(*connection);
  auto windows = X11Windows::open(*layout);
  if (!windows)
    return nullptr;
  auto capture = X11Capture::open(*connection, *layout);
  if (!capture)
    return nullptr;
  return std::unique_ptr<X11Backend>(new X11Backend(std::move(connection), std::move(inputConnection),
                                                    std::move(layout), std::move(windows), std::move(capture)));
}

X11Backend::X11Backend(std::unique_ptr<Connection> connection, std::unique_ptr<Connection> inputConnection,
                       std::unique_ptr<MonitorLayout> layout, std::unique_ptr<X11Windows> windows,
                       std::unique_ptr<X11Capture> capture)
    : connection_(std::move(connection)), layout_(std::move(layout)), permissions_(*connection_),
      input_(std::move(inputConnection), *layout_), displays_(*connection_), windows_(std::move(windows)),
      launcher_([windows = windows_.get()](const std::string &application) -> std::optional<bool> {
        if (const std::uint32_t window = windows->windowOfApplication(application))
          return windows->activate(window);
        return std::nullopt;
      }),
      screen_(*connection_, *layout_), capture_(std::move(capture)) {}

void X11Backend::fill(Desktop &desktop) {
  desktop.permissions = &permissions_;
  desktop.displays = &displays_;
  desktop.windows = windows_.get();
  desktop.launcher = &launcher_;
  desktop.windowList = windows_.get();
  desktop.pointerLocator = windows_.get();
  desktop.screen = &screen_;
  desktop.capture = capture_.get();
}

void X11Backend::useToolkit(ToolkitScreens &screens, Display *toolkitDisplay) {
  useToolkitScreens(&screens);
  screen_.useToolkitDisplay(toolkitDisplay);
  quietToolkitKeyboard(toolkitDisplay);
}

} // namespace quillmar::platform::x11
