// The global space, the compositing manager and the overlay windows' exact placement on X.
#pragma once

#include "main/platform/screen_space.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// Reads the primary RandR monitor, the toolkit's scale and the owner of `_NET_WM_CM_S<screen>`
// on each call. Places and shapes the toolkit's windows on the toolkit's own connection, so that
// the requests reach the server after the toolkit's own ones for the same window.
class X11ScreenSpace final : public ScreenSpace {
public:
  explicit X11ScreenSpace(const Connection &connection) : connection_(connection) {}

  // The toolkit's connection to the same server (Qt's, on xcb); without it placeWindow and
  // shapeWindow answer false. Main thread only.
  void useToolkitDisplay(Display *display) { toolkitDisplay_ = display; }

  GlobalSpace globalSpace() override;
  bool compositing() override;
  bool placeWindow(std::uint64_t window, const RootRect &frame) override;
  bool shapeWindow(std::uint64_t window, std::optional<std::span<const RootRect>> shape) override;

private:
  const Connection &connection_;
  Display *toolkitDisplay_ = nullptr;
};

} // namespace quillmar::platform::x11
