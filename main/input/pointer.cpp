// Pointer events: the order, fields, flags and pauses of moves, clicks, drags and wheel steps.
#include "main/input/pointer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "main/permissions/permissions.h"
#include "main/platform/main_thread.h"
#include "main/platform/presenters.h"

namespace quillmar::input {

namespace {

using platform::EventPoster;
using platform::EventType;
using platform::InputEvent;
using platform::MouseButton;

InputEvent pointerEvent(EventType type, Point p, MouseButton button = MouseButton::Left) {
  InputEvent e;
  e.type = type;
  e.x = p.x;
  e.y = p.y;
  e.button = button;
  return e;
}

// Posts the pointer move that precedes a click, drag or wheel step: without flags, and skipped
// when it cannot be made (the events after it carry their own position).
void postPreliminaryMove(EventPoster &poster, Point p, MouseButton button) {
  const InputEvent move = pointerEvent(EventType::MouseMoved, p, button);
  if (poster.create(move))
    poster.post(move);
}

// A wheel value rounded half away from zero, or nothing outside the signed 32-bit range.
std::optional<std::int32_t> wheelLines(double value) {
  const double rounded = std::round(value);
  // Written so that NaN fails too.
  if (!(rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
    return std::nullopt;
  return static_cast<std::int32_t>(rounded);
}

// How much of what comes before the show counts toward the overlay's wait: the request's decoding,
// the gate and the hand-over to the main thread, which on an idle machine take a few hundred
// microseconds between them (a thread woken after a long sleep runs slowly at first), never
// enough to matter beside the wait's 50 ms of slack after the glide.
constexpr auto kHandOverInWait = std::chrono::milliseconds(1);

// The overlay's wait in microseconds, counted from the moment the main thread began the show
// (the glide's start), or up to kHandOverInWait before it, when the request's line arrived.
struct CursorWait {
  std::uint32_t microseconds = 0;
  std::chrono::steady_clock::time_point from;
};

// Shows the cursor overlay at `p` on the main thread and returns its wait. A desktop without the
// overlay has nothing to wait for.
CursorWait showCursor(const service::Command &command, Point p, bool click) {
  platform::Desktop &desktop = command.desktop;
  platform::CursorPresenter *cursor = desktop.cursor;
  if (cursor == nullptr)
    return {};
  CursorWait wait;
  desktop.mainThread->runSync([&] {
    wait.from = std::chrono::steady_clock::now();
    wait.microseconds = cursor->show(p.x, p.y, click);
  });
  // What led up to the show overlaps the wait rather than preceding it.
  wait.from = std::max(command.arrived, wait.from - kHandOverInWait);
  return wait;
}

// Waits out the overlay's wait; the hand-over and the hand-back are part of it.
void waitFor(EventPoster &poster, const CursorWait &wait) {
  if (wait.microseconds == 0)
    return;
  poster.pausesFrom(wait.from);
  poster.pause(wait.microseconds);
}

std::optional<Point> pathPoint(const std::vector<double> &entry) {
  if (entry.size() < 2)
    return std::nullopt;
  return Point{entry[0], entry[1]};
}

} // namespace

bool postMouse(EventPoster &poster, std::string_view kind, Point point, std::uint64_t flags, std::int64_t clicks) {
  const bool right = kind == "right_click" || kind == "right";
  const MouseButton button = right ? MouseButton::Right : MouseButton::Left;
  const EventType downType = right ? EventType::RightMouseDown : EventType::LeftMouseDown;
  const EventType upType = right ? EventType::RightMouseUp : EventType::LeftMouseUp;

  if (kind == "move") {
    InputEvent move = pointerEvent(EventType::MouseMoved, point);
    if (!poster.create(move))
      return false;
    move.flags = flags;
    poster.post(move);
    return true;
  }

  postPreliminaryMove(poster, point, button);
  poster.pause(kClickAfterMove);
  const std::int64_t n = clicks < 2 ? 1 : (clicks > 3 ? 3 : clicks);
  for (std::int64_t i = 1; i <= n; ++i) {
    InputEvent down = pointerEvent(downType, point, button);
    InputEvent up = pointerEvent(upType, point, button);
    down.clickState = up.clickState = i;
    down.flags = up.flags = flags;
    if (!poster.create(down) || !poster.create(up))
      return false;
    poster.post(down);
    poster.pause(kClickDownToUp);
    poster.post(up);
    if (i < n)
      poster.pause(kClickBetween);
  }
  return true;
}

bool postDrag(EventPoster &poster, const std::vector<std::vector<double>> &points, std::uint64_t flags) {
  if (points.size() < 2)
    return false;
  std::vector<Point> path;
  path.reserve(points.size());
  for (const std::vector<double> &entry : points)
    if (const auto p = pathPoint(entry))
      path.push_back(*p);
  if (path.size() < 2)
    return false;
  const Point start = path.front();
  const Point end = path.back();

  postPreliminaryMove(poster, start, MouseButton::Left);
  poster.pause(kDragAfterMove);

  InputEvent down = pointerEvent(EventType::LeftMouseDown, start);
  if (!poster.create(down))
    return false;
  down.flags = flags;
  poster.post(down);
  poster.pause(kDragAfterDown);

  for (std::size_t i = 1; i + 1 < path.size(); ++i) {
    InputEvent step = pointerEvent(EventType::LeftMouseDragged, path[i]);
    if (poster.create(step)) {
      step.flags = flags;
      poster.post(step);
    }
    poster.pause(kDragBetween);
  }
  InputEvent last = pointerEvent(EventType::LeftMouseDragged, end);
  if (poster.create(last)) {
    last.flags = flags;
    poster.post(last);
  }
  poster.pause(kDragBeforeUp);

  InputEvent up = pointerEvent(EventType::LeftMouseUp, end);
  if (!poster.create(up))
    return false;
  up.flags = flags;
  poster.post(up);
  return true;
}

bool postScroll(EventPoster &poster, Point point, double dx, double dy, std::uint64_t flags) {
  postPreliminaryMove(poster, point, MouseButton::Left);
  poster.pause(kScrollAfterMove);
  const auto vertical = wheelLines(dy);
  const auto horizontal = wheelLines(dx);
  if (!vertical || !horizontal)
    return false;
  InputEvent wheel = pointerEvent(EventType::ScrollWheel, point);
  wheel.wheelY = *vertical;
  wheel.wheelX = *horizontal;
  if (!poster.create(wheel))
    return false;
  wheel.flags = flags;
  poster.post(wheel);
  return true;
}

service::Response handleMouse(const service::Command &command) {
  if (auto denied = permissions::accessibilityGate(command))
    return *denied;
  const service::Request &request = command.request;
  if (!request.x || !request.y)
    return service::errorResponse("missing_coordinates");
  const std::string kind = request.kind.value_or("click");
  const std::int64_t clicks = request.clicks ? *request.clicks : (kind == "double" || kind == "double_click" ? 2 : 1);
  const Point point{*request.x, *request.y};

  EventPoster &poster = *command.desktop.events;
  waitFor(poster, showCursor(command, point, kind != "move"));
  const bool posted = postMouse(poster, kind, point, command.flags, clicks);
  return posted ? service::okResponse() : service::errorResponse("mouse_event_failed");
}

service::Response handleDrag(const service::Command &command) {
  if (auto denied = permissions::accessibilityGate(command))
    return *denied;
  const auto &points = command.request.points;
  if (!points || points->size() < 2)
    return service::errorResponse("drag_needs_two_points");

  EventPoster &poster = *command.desktop.events;
  if (const auto first = pathPoint(points->front()))
    waitFor(poster, showCursor(command, *first, true));
  const bool posted = postDrag(poster, *points, command.flags);
  // Released before the arrow moves on, rather than when the command ends: nothing stays held
  // while the overlay works.
  poster.releaseHeld();
  if (const auto last = pathPoint(points->back()))
    showCursor(command, *last, false);
  return posted ? service::okResponse() : service::errorResponse("drag_failed");
}

service::Response handleScroll(const service::Command &command) {
  if (auto denied = permissions::accessibilityGate(command))
    return *denied;
  const service::Request &request = command.request;
  if (!request.x || !request.y)
    return service::errorResponse("missing_coordinates");
  const Point point{*request.x, *request.y};

  EventPoster &poster = *command.desktop.events;
  showCursor(command, point, false);
  const bool posted = postScroll(poster, point, request.dx.value_or(0), request.dy.value_or(0), command.flags);
  return posted ? service::okResponse() : service::errorResponse("scroll_failed");
}

} // namespace quillmar::input
