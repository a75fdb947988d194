// The global space and the compositing manager as the X server reports them.
#pragma once

#include "main/platform/screen_space.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

// The primary RandR monitor from the kept layout, and whether `_NET_WM_CM_S<screen>` has an
// owner, kept until XFixes reports that the selection changed hands (its owner set, its window
// destroyed or its client gone). Main thread only.
class X11ScreenSpace final : public ScreenSpace {
public:
  X11ScreenSpace(const Connection &connection, MonitorLayout &layout);
  GlobalSpace globalSpace() override;
  bool compositing() override;

private:
  const Connection &connection_;
  MonitorLayout &layout_;
  unsigned long selection_ = 0; // the atom _NET_WM_CM_S<screen>
  int eventBase_ = -1;          // XFixes' first event code; -1 without XFixes: asked every time
  bool stale_ = true;
  bool owned_ = false;
};

} // namespace quillmar::platform::x11
