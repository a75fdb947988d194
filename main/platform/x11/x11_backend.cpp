// Creation of the X11 backend.
#include "main/platform/x11/x11_backend.h"

namespace quillmar::platform::x11 {

std::unique_ptr<X11Backend> X11Backend::connect() {
  auto connection = Connection::open();
  if (!connection)
    return nullptr;
  auto inputConnection = Connection::open();
  if (!inputConnection)
    return nullptr;
  return std::unique_ptr<X11Backend>(new X11Backend(std::move(connection), std::move(inputConnection)));
}

X11Backend::X11Backend(std::unique_ptr<Connection> connection, std::unique_ptr<Connection> inputConnection)
    : connection_(std::move(connection)), permissions_(*connection_), events_(std::move(inputConnection)),
      screen_(*connection_) {}

void X11Backend::fill(Desktop &desktop) {
  desktop.permissions = &permissions_;
  desktop.events = &events_;
  desktop.screen = &screen_;
}

} // namespace quillmar::platform::x11
