// The global space and the compositing manager as the X server reports them.
#pragma once

#include "main/platform/screen_space.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// Reads the primary RandR monitor and the owner of `_NET_WM_CM_S<screen>` on each call.
class X11ScreenSpace final : public ScreenSpace {
public:
  explicit X11ScreenSpace(const Connection &connection) : connection_(connection) {}
  GlobalSpace globalSpace() override;
  bool compositing() override;

private:
  const Connection &connection_;
};

} // namespace quillmar::platform::x11
