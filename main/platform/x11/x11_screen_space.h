// The global space and the compositing manager as the X server reports them.
#pragma once

#include "main/platform/screen_space.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

// The primary RandR monitor from the kept layout, and the owner of `_NET_WM_CM_S<screen>` as of
// each call.
class X11ScreenSpace final : public ScreenSpace {
public:
  X11ScreenSpace(const Connection &connection, MonitorLayout &layout) : connection_(connection), layout_(layout) {}
  GlobalSpace globalSpace() override;
  bool compositing() override;

private:
  const Connection &connection_;
  MonitorLayout &layout_;
};

} // namespace quillmar::platform::x11
