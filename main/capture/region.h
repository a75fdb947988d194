// Which part of the screen a request asks for, clipped to the displays it lies on.
#pragma once

#include <optional>
#include <span>

#include "main/platform/rect.h"
#include "main/platform/screen_capture.h"
#include "main/service/request.h"

namespace quillmar::capture {

// The region a request names: "x", "y", "dx", "dy" in global points, all four or none (then
// nothing: the main display). false for only some of the four, a size not above 0, or a value
// that is not finite ("bad_region").
std::optional<std::optional<platform::Rect>> askedRegion(const service::Request &request);

// The asked region, or the main display (the first listed when none is marked main), cut to the
// smallest rectangle holding every part of it that lies on a display; where that rectangle
// reaches off them (an L-shaped layout), those pixels read black. Nothing when no part of it
// lies on a display ("region_off_screen").
std::optional<platform::Rect> onDisplays(const std::optional<platform::Rect> &asked,
                                         std::span<const platform::CaptureDisplay> displays);

// The part of `a` inside `b`; nothing when they share no area.
std::optional<platform::Rect> intersect(const platform::Rect &a, const platform::Rect &b);

} // namespace quillmar::capture
