// The X11 event poster: routes each event to the pointer or keyboard part, modifiers held first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "main/platform/events.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_modifiers.h"

namespace quillmar::platform::x11 {

// Posts events over its own connection (used by the reader thread alone). Pointer events go to
// the pointer part, key events to the keyboard part; an event whose part is missing cannot be
// created. Before an event that carries flags, exactly those modifiers are pressed; events
// without flags leave the held modifiers as they are. Every post is flushed at once. A pause
// runs to a deadline counted from the post before it, so the work between a post and its pause
// is part of the pause rather than added to it.
class X11EventPoster final : public EventPoster {
public:
  explicit X11EventPoster(std::unique_ptr<Connection> connection);

  Connection &connection() { return *connection_; }
  X11Modifiers &modifiers() { return modifiers_; }

  // The parts; each sees the events of its kind after the modifiers were set.
  void setPointer(EventPoster *pointer) { pointer_ = pointer; }
  void setKeyboard(EventPoster *keyboard) { keyboard_ = keyboard; }

  bool create(const InputEvent &event) override;
  void post(const InputEvent &event) override;
  void pause(std::uint32_t microseconds) override;
  void finish() override;

private:
  EventPoster *partFor(const InputEvent &event) const;

  std::unique_ptr<Connection> connection_;
  X11Modifiers modifiers_;
  // Where the next pause starts: the last post's flush, or the end of the pause before it.
  std::optional<std::chrono::steady_clock::time_point> mark_;
  EventPoster *pointer_ = nullptr;
  EventPoster *keyboard_ = nullptr;
};

} // namespace quillmar::platform::x11
