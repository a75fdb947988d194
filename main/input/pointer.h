// Pointer input: moves, clicks, drags along a path and wheel steps, and their command blocks.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "main/platform/events.h"
#include "main/service/dispatcher.h"

namespace quillmar::input {

// The pauses between the events of one command, in microseconds.
inline constexpr std::uint32_t kClickAfterMove = 12000;
inline constexpr std::uint32_t kClickDownToUp = 8000;
inline constexpr std::uint32_t kClickBetween = 40000;
inline constexpr std::uint32_t kDragAfterMove = 20000;
inline constexpr std::uint32_t kDragAfterDown = 30000;
inline constexpr std::uint32_t kDragBetween = 12000;
inline constexpr std::uint32_t kDragBeforeUp = 30000;
inline constexpr std::uint32_t kScrollAfterMove = 10000;

// A point in global display coordinates (points, origin at the primary display's top-left).
struct Point {
  double x = 0;
  double y = 0;
};

// Moves the pointer ("move") or clicks at `point`: "right_click" and "right" use the right
// button, every other kind the left one. `clicks` is limited to 1..3. False when an event of a
// click could not be made; what was posted before stays posted.
bool postMouse(platform::EventPoster &poster, std::string_view kind, Point point, std::uint64_t flags,
               std::int64_t clicks);

// Presses the left button at the first point of the path, drags through every further point in
// order and releases at the last. Entries with fewer than two numbers are skipped, numbers after
// the second ignored. False when the path has fewer than two points or a button event could not
// be made.
bool postDrag(platform::EventPoster &poster, const std::vector<std::vector<double>> &points, std::uint64_t flags);

// Moves to `point` and posts one wheel event of `dy` vertical and `dx` horizontal lines, each
// rounded half away from zero. False when a rounded value leaves the signed 32-bit range or the
// wheel event could not be made.
bool postScroll(platform::EventPoster &poster, Point point, double dx, double dy, std::uint64_t flags);

// "mouse": x, y, optional kind ("click") and clicks; {"ok": true} or an error code.
service::Response handleMouse(const service::Command &command);

// "drag": points; {"ok": true} or an error code.
service::Response handleDrag(const service::Command &command);

// "scroll": x, y, optional dx and dy (0); {"ok": true} or an error code.
service::Response handleScroll(const service::Command &command);

} // namespace quillmar::input
