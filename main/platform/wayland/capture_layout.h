// Where a capture's region lies among the compositor's outputs, in global points: shared by the
// Wayland desktops' screen captures (screencopy, KWin's and GNOME Shell's screenshots).
#pragma once

#include <optional>
#include <vector>

#include "main/platform/screen_capture.h"
#include "main/platform/wayland/wayland_outputs.h"

namespace quillmar::platform::wayland {

// The output's logical bounds in global points (the main output's corner as the origin).
Rect outputBounds(const OutputInfo &output, const OutputInfo &main);

// The part two rectangles share; nothing when they share no area.
std::optional<Rect> overlap(const Rect &a, const Rect &b);

// The outputs as capture displays; none without a main output.
std::vector<CaptureDisplay> captureDisplays(const std::vector<OutputInfo> &outputs);

// `region` grown to whole logical pixels, at least one each way: what the compositors' captures
// take.
Rect wholePixels(const Rect &region);

// The largest scale of the outputs `region` lies on; 0 when it lies on none.
double captureScale(const Rect &region, const std::vector<OutputInfo> &outputs, const OutputInfo &main);

} // namespace quillmar::platform::wayland
