// Routing of events to the X11 pointer and keyboard parts.
#include "main/platform/x11/x11_event_poster.h"

#include <ctime>
#include <sys/prctl.h>

namespace quillmar::platform::x11 {

X11EventPoster::X11EventPoster(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), modifiers_(*connection_) {}

EventPoster *X11EventPoster::partFor(const InputEvent &event) const {
  switch (event.type) {
  case EventType::KeyDown:
  case EventType::KeyUp:
    return keyboard_;
  case EventType::LeftMouseDown:
  case EventType::LeftMouseUp:
  case EventType::RightMouseDown:
  case EventType::RightMouseUp:
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
  case EventType::ScrollWheel:
    return pointer_;
  }
  return nullptr;
}

bool X11EventPoster::create(const InputEvent &event) {
  EventPoster *part = partFor(event);
  return part != nullptr && part->create(event);
}

void X11EventPoster::post(const InputEvent &event) {
  EventPoster *part = partFor(event);
  if (part == nullptr)
    return;
  if (event.flags)
    modifiers_.hold(*event.flags);
  part->post(event);
  {
    Connection::Lock lock(*connection_);
    XFlush(connection_->display());
  }
  mark_ = std::chrono::steady_clock::now();
}

void X11EventPoster::pause(std::uint32_t microseconds) {
  // The default 50 us of timer slack would be added to every pause of the calling thread.
  static thread_local const bool tightTimers = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
  (void)tightTimers;
  // Pauses in a row add up from the first one's start, whenever each one woke.
  const auto deadline = mark_.value_or(std::chrono::steady_clock::now()) + std::chrono::microseconds(microseconds);
  mark_ = deadline;
  // steady_clock is CLOCK_MONOTONIC.
  const auto sinceEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
  const timespec until{static_cast<time_t>(sinceEpoch / 1000000000), static_cast<long>(sinceEpoch % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void X11EventPoster::finish() {
  if (pointer_ != nullptr)
    pointer_->finish();
  if (keyboard_ != nullptr)
    keyboard_->finish();
  modifiers_.releaseAll();
  mark_.reset();
  Connection::Lock lock(*connection_);
  XSync(connection_->display(), False);
}

} // namespace quillmar::platform::x11
