// Pointer events on X11 through XTest.
#include "main/platform/x11/x11_pointer.h"

#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

namespace {

constexpr unsigned kLeft = 1;
constexpr unsigned kRight = 3;
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

unsigned xButton(MouseButton button) { return button == MouseButton::Right ? kRight : kLeft; }

bool near(RootPoint a, RootPoint b, int distance) {
  return std::abs(a.x - b.x) <= distance && std::abs(a.y - b.y) <= distance;
}

} // namespace

bool X11Pointer::create(const InputEvent &event) {
  switch (event.type) {
  case EventType::ScrollWheel: {
    // A larger count has no single wheel value on X11 and could not be clicked out in
    // reasonable time; refused before anything of it is posted.
    const auto within = [](std::int32_t v) { return v >= -kMaxWheelClicks && v <= kMaxWheelClicks; };
    return within(event.wheelY) && within(event.wheelX);
  }
  case EventType::LeftMouseDown:
  case EventType::RightMouseDown:
    // Waited here rather than in post: the router holds the event's modifiers only when it
    // posts, so no modifier stays down through the wait.
    if (event.clickState <= 1)
      keepSingle(xButton(event.button), toRoot(event));
    return true;
  case EventType::LeftMouseUp:
  case EventType::RightMouseUp:
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
  case EventType::KeyDown:
  case EventType::KeyUp:
    return true;
  }
  return true;
}

void X11Pointer::keepSingle(unsigned button, RootPoint at) {
  if (lastRelease_ && lastRelease_->button == button && near(lastRelease_->at, at, kSingleClickDistance))
    pauseThread(lastRelease_->when + kSingleClickGap - std::chrono::steady_clock::now());
}

RootPoint X11Pointer::toRoot(const InputEvent &event) {
  if (!space_)
    space_ = layout_.globalSpace();
  return space_->toRoot(event.x, event.y);
}

void X11Pointer::post(const InputEvent &event) {
  const RootPoint at = toRoot(event);
  switch (event.type) {
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
    moveTo(at);
    return;
  case EventType::LeftMouseDown:
  case EventType::RightMouseDown:
    moveUnlessThere(at);
    press(xButton(event.button));
    return;
  case EventType::LeftMouseUp:
  case EventType::RightMouseUp:
    moveUnlessThere(at);
    releaseButton(xButton(event.button), at);
    return;
  case EventType::ScrollWheel:
    moveUnlessThere(at);
    wheel(event.wheelY >= 0 ? kWheelUp : kWheelDown, event.wheelY);
    wheel(event.wheelX >= 0 ? kWheelLeft : kWheelRight, event.wheelX);
    return;
  case EventType::KeyDown:
  case EventType::KeyUp:
    return;
  }
}

void X11Pointer::moveTo(RootPoint p) {
  Connection::Lock lock(connection_);
  if (connection_.lost())
    return;
  Display *d = connection_.display();
  XTestFakeMotionEvent(d, DefaultScreen(d), p.x, p.y, CurrentTime);
  pointer_ = p;
}

void X11Pointer::moveUnlessThere(RootPoint p) {
  // Where this command last put the pointer; a motion to where it already is would still reach
  // clients as a motion event. Not asked of the server: a round trip between a pause and its
  // event would put the server's scheduling into every gap twice.
  if (pointer_ != p)
    moveTo(p);
}

void X11Pointer::press(unsigned button) {
  Connection::Lock lock(connection_);
  if (connection_.lost())
    return;
  held_ |= 1u << button;
  recordAhead();
  XTestFakeButtonEvent(connection_.display(), button, True, CurrentTime);
}

void X11Pointer::releaseButton(unsigned button, RootPoint at) {
  Connection::Lock lock(connection_);
  if (!connection_.lost())
    XTestFakeButtonEvent(connection_.display(), button, False, CurrentTime);
  held_ &= ~(1u << button);
  lastRelease_ = Release{button, at, std::chrono::steady_clock::now()};
}

void X11Pointer::wheel(unsigned button, std::int32_t clicks) {
  const std::int64_t count = clicks < 0 ? -static_cast<std::int64_t>(clicks) : clicks;
  if (count == 0)
    return;
  Connection::Lock lock(connection_);
  Display *d = connection_.display();
  // Listed while its clicks are sent: a process killed between a press and its release leaves
  // the wheel button in the record, and the next agent releases it.
  held_ |= 1u << button;
  recordAhead();
  // Each click's requests may be the ones that find the server gone: none is built after that
  // (Xlib has no buffer for them then).
  for (std::int64_t i = 0; i < count && !connection_.lost(); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  held_ &= ~(1u << button);
}

void X11Pointer::release() {
  Connection::Lock lock(connection_);
  for (unsigned button : {kLeft, kRight})
    if ((held_ & (1u << button)) != 0)
      releaseButton(button, pointer_.value_or(RootPoint{}));
  space_.reset();
  pointer_.reset();
}

void X11Pointer::addHeld(HeldState &held) const {
  for (unsigned button = 1; button <= kWheelRight; ++button)
    if ((held_ & (1u << button)) != 0)
      held.buttons.push_back(button);
}

} // namespace quillmar::platform::x11
