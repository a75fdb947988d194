// Synthetic input events as plain values, and the interface that posts them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmar::platform {

enum class EventType {
  LeftMouseDown = 1,
  LeftMouseUp = 2,
  RightMouseDown = 3,
  RightMouseUp = 4,
  MouseMoved = 5,
  LeftMouseDragged = 6,
  KeyDown = 10,
  KeyUp = 11,
  ScrollWheel = 22,
};

enum class MouseButton { Left = 0, Right = 1 };

// One event. Which fields matter depends on the type; the others keep their defaults.
struct InputEvent {
  EventType type = EventType::MouseMoved;
  double x = 0; // pointer events: global display coordinates, points
  double y = 0;
  MouseButton button = MouseButton::Left;
  std::int64_t clickState = 0;        // button events: 1, 2, 3 for single, double, triple; 0 unset
  std::optional<std::uint64_t> flags; // modifier mask; absent: posted without setting flags
  std::uint16_t keyCode = 0;          // key events: virtual key code (physical key position)
  std::u16string text;                // key events: UTF-16 units attached (typing), else empty
  std::int32_t wheelY = 0;            // scroll: vertical lines, + up
  std::int32_t wheelX = 0;            // scroll: horizontal lines, + left
  bool operator==(const InputEvent &) const = default;
};

// Posts events to the desktop at the hardware level, on the reader thread.
class EventPoster {
public:
  virtual ~EventPoster() = default;

  // Readies `event` for posting; false when it cannot be made (then it is not posted).
  virtual bool create(const InputEvent &event) = 0;

  // Posts an event that `create` accepted and delivers it at once; gives no result.
  virtual void post(const InputEvent &event) = 0;

  // Blocks the calling thread for `microseconds` (the fixed pauses between events).
  virtual void pause(std::uint32_t microseconds) = 0;

  // The whole text that the following key events will type, chunk by chunk, before the first
  // chunk is created: a poster may plan for all of it (bind what it needs in fewer steps).
  // Forgotten when held input is released. Posts nothing.
  virtual void expectText(std::u16string_view /*text*/) {}

  // The next pause, when nothing was posted or paused before it, counts from `start` rather than
  // from its own call: a wait that began on another thread (the overlay's glide) ends when it
  // should however late this thread heard of it.
  virtual void pausesFrom(std::chrono::steady_clock::time_point start) { (void)start; }

  // Releases every key, modifier and button still held and locks again what typing unlocked.
  // Safe to call at any time, also when nothing is held.
  virtual void releaseHeld() = 0;
};

// Releases what `poster` holds when it goes out of scope: the dispatcher keeps one around every
// command, so no command can leave input held whatever path it takes.
class HeldInputGuard {
public:
  explicit HeldInputGuard(EventPoster *poster) : poster_(poster) {}
  ~HeldInputGuard() {
    if (poster_ != nullptr)
      poster_->releaseHeld();
  }
  HeldInputGuard(const HeldInputGuard &) = delete;
  HeldInputGuard &operator=(const HeldInputGuard &) = delete;

private:
  EventPoster *poster_;
};

// Blocks the calling thread until `deadline` on the monotonic clock (resumed after a signal),
// with the timer slack kept to a minimum so that short pauses are not stretched; the last tens of
// microseconds are spun rather than slept, so that the thread is not woken late.
void pauseUntil(std::chrono::steady_clock::time_point deadline);

// Blocks the calling thread for `duration`, as pauseUntil does.
void pauseThread(std::chrono::nanoseconds duration);

} // namespace quillmar::platform
