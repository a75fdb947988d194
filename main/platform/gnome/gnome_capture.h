// The screen's pixels on GNOME, through the agent's Shell extension: PNGs of the stage that the
// shell writes into memory files the agent passes it, and the wait for changes built on
// captures repeated every kPollInterval; the capture that follows a watch or a reported change
// takes the picture that saw it.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "main/platform/gnome/shell_extension.h"
#include "main/platform/screen_capture.h"
#include "main/platform/wayland/wayland_outputs.h"

namespace quillmar::platform::gnome {

// A point is a logical pixel of mutter's layout, the global origin at the main monitor's corner;
// the image has the stage's pixels for the area (more than one a point on a scaled monitor).
// displays() from the main thread, the rest from the reader thread.
class GnomeCapture final : public ScreenCapture {
public:
  // How long the wait for changes sleeps between two captures of the watched region.
  static constexpr std::chrono::milliseconds kPollInterval{40};

  GnomeCapture(ShellExtension extension, wayland::WaylandDisplays &displays)
      : extension_(extension), displays_(displays) {}

  std::vector<CaptureDisplay> displays() override;
  bool capture(const Rect &region, Capture &out, bool pointer) override;
  // The shell draws its pointer into a capture when asked: nothing here.
  std::optional<PointerImage> pointer() override { return std::nullopt; }
  bool watch(const Rect &region) override;
  std::vector<Rect> changes(std::chrono::steady_clock::time_point deadline) override;
  void unwatch() override;
  // The agent's sprites, through the extension: the shell paints the stage anew for every
  // capture, so a capture right after shows what they covered.
  bool hideOwnWindows(bool hidden) override { return extension_.hideSprites(hidden); }

private:
  // The main monitor's corner in the layout, which the stage's pixels count from.
  std::optional<std::pair<int, int>> origin();
  bool captureFrom(const Rect &region, Capture &out, bool pointer, std::pair<int, int> origin);

  ShellExtension extension_;
  wayland::WaylandDisplays &displays_;
  std::mutex mutex_;
  // The watched region, the main monitor's corner when the watch began and its last picture,
  // and whether that picture is still to be read by the capture that follows the watch or a
  // change (which then takes it rather than the same pixels again).
  std::optional<Rect> watched_;
  std::pair<int, int> watchedOrigin_;
  Capture last_;
  std::chrono::steady_clock::time_point lastAt_;
  bool unread_ = false;
};

// The box in which two pictures of one size differ, in global points of `region` (which both
// show at `scale`); nothing when they are equal. Pictures of different sizes differ everywhere.
std::optional<Rect> changedBox(const RgbImage &before, const RgbImage &after, const Rect &region, double scale);

} // namespace quillmar::platform::gnome
