// The screen's pixels on X11: XShm copies of the root window, XDamage for changes, the XFixes
// cursor image for the pointer.
#pragma once

#include <memory>
#include <optional>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "main/platform/screen_capture.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_monitor_layout.h"

namespace quillmar::platform::x11 {

// displays() reads the monitor layout on the shared connection (main thread). Everything else
// runs on the reader thread over a connection of the capture's own, so that its damage events
// and image replies never wait behind the main thread's traffic.
class X11Capture final : public ScreenCapture {
public:
  // Null when the capture's connection cannot be opened.
  // `shared` and `layout`: the backend's shared connection and its monitor layout.
  static std::unique_ptr<X11Capture> open(const Connection &shared, MonitorLayout &layout);
  ~X11Capture() override;

  std::vector<CaptureDisplay> displays() override;
  bool capture(const Rect &region, Capture &out, bool pointer) override;
  std::optional<PointerImage> pointer() override;
  bool watch(const Rect &region) override;
  std::vector<Rect> changes(std::chrono::steady_clock::time_point deadline) override;
  void unwatch() override;
  // The process's own mapped top-level windows, by the client that made them (X-Resource).
  bool hideOwnWindows(bool hidden) override;

private:
  X11Capture(std::unique_ptr<Connection> connection, const Connection &shared, MonitorLayout &layout);
  // The root pixels of a global rectangle, each corner in the pixel it falls in.
  RootRect rootRect(const Rect &region, const GlobalSpace &space) const;
  // Copies `rect` (within the root) into `out` at (dx, dy); false on failure.
  bool copyRoot(const RootRect &rect, RgbImage &out, int dx, int dy);
  bool ensureSegment(std::size_t bytes);
  void dropSegment();

  std::unique_ptr<Connection> connection_;
  const Connection &shared_;
  MonitorLayout &layout_;
  bool shm_ = false;
  XShmSegmentInfo segment_{};
  std::size_t segmentBytes_ = 0;
  int damageEvent_ = -1; // XDamage's first event code; -1 without XDamage
  unsigned long damage_ = 0;
  unsigned long parts_ = 0; // an XFixes region that the damage is moved into
  RootRect watched_;
  GlobalSpace watchedSpace_;
  std::vector<unsigned long> hidden_; // the own windows taken off the screen, bottom first
};

} // namespace quillmar::platform::x11
