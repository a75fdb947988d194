// The screen's pixels on KWin: org.kde.KWin.ScreenShot2's CaptureArea, read from a pipe, and a
// wait for changes that compares pictures taken at intervals.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "main/platform/permissions.h"
#include "main/platform/pointer_position.h"
#include "main/platform/screen_capture.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_outputs.h"

namespace quillmar::platform::kde {

// KWin answers ScreenShot2 only to a client that its desktop file authorises
// (`X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2`, `Exec` the client's real path).
// A capture asks KWin for the area in its layout (whole logical pixels, at the outputs' native
// resolution), with the write end of a pipe that a thread of the capture reads while KWin
// answers; KWin replies with the image's format, size and stride, then writes the raw rows.
// KWin reports no damage to a client: the wait for changes takes a picture of the watched region
// at intervals and reports the whole region when it differs from the one before, the thread
// sleeping in between. Each picture costs KWin a render of the area (on llvmpipe about 40 ms of
// CPU for 1280 x 800), so the interval starts at kFirstPoll after a change and grows by half
// with each unchanged picture up to kLongestPoll: a change is seen at most that late. Points are
// KWin's logical pixels less the main output's corner (the outputs from xdg-output on a
// connection of the capture's own). displays() and origin() on the main thread, the rest on the
// reader thread, under a lock.
class KdeCapture final : public ScreenCapture {
public:
  static constexpr std::chrono::milliseconds kFirstPoll{50}, kLongestPoll{250};

  // Null without a connection to the compositor.
  static std::unique_ptr<KdeCapture> open();
  ~KdeCapture() override;

  std::vector<CaptureDisplay> displays() override;
  bool capture(const Rect &region, Capture &out, bool pointer) override;
  // KWin draws its pointer into a capture when asked: nothing here.
  std::optional<PointerImage> pointer() override { return std::nullopt; }
  bool watch(const Rect &region) override;
  std::vector<Rect> changes(std::chrono::steady_clock::time_point deadline) override;
  void unwatch() override;

  // The main output's corner in KWin's layout (the global space's origin), read afresh. Any
  // thread.
  GlobalPoint origin();

  // Whether KWin lets this process capture: a one-pixel capture succeeds. Kept once true. Any
  // thread.
  bool authorised();

private:
  explicit KdeCapture(std::unique_ptr<wayland::Connection> connection);
  bool captureLocked(const Rect &region, Capture &out, bool pointer);

  std::mutex mutex_;
  std::unique_ptr<wayland::Connection> connection_;
  std::unique_ptr<wayland::Outputs> outputs_;
  bool authorised_ = false;
  std::optional<Rect> watched_;
  Capture last_, next_;
  std::chrono::steady_clock::time_point lastPoll_;
  std::chrono::milliseconds interval_ = kFirstPoll;
};

// The Wayland backend's permissions with the screen's answered by KWin's ScreenShot2.
class KdePermissions final : public PermissionSource {
public:
  KdePermissions(PermissionSource &input, KdeCapture *capture) : input_(input), capture_(capture) {}
  bool hasAccessibility() override { return input_.hasAccessibility(); }
  // KWin is reachable and authorises this process's captures.
  bool hasScreenRecording() override {
    return capture_ != nullptr && input_.hasAccessibility() && capture_->authorised();
  }
  // KWin prompts for neither: its grants come from the desktop file.
  bool requestAccessibility() override { return hasAccessibility(); }
  bool requestScreenRecording() override { return hasScreenRecording(); }
  std::string missing() override;

private:
  PermissionSource &input_;
  KdeCapture *capture_;
};

} // namespace quillmar::platform::kde
