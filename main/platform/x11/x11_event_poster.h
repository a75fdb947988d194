// The X11 event poster: routes each event to the pointer or keyboard part, modifiers held first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "main/platform/events.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_modifiers.h"

namespace quillmar::platform::x11 {

class HeldRecord;

// What is held down on the X server at one moment: keycodes, buttons, and the locked modifiers
// that typing cleared and that must be locked again.
struct HeldState {
  std::vector<unsigned> keycodes;
  std::vector<unsigned> buttons;
  unsigned unlockedMods = 0;
  bool operator==(const HeldState &) const = default;
};

// One kind of event, pointer or key, carried out on the X server. The router holds the
// modifiers, flushes and pauses; a part only acts on the events of its kind.
class EventPart {
public:
  virtual ~EventPart() = default;
  // Given by the router: brings the held record up to date with addHeld (see recordAhead).
  void recordWith(std::function<void()> record) { record_ = std::move(record); }
  // Readies `event` for posting; false when it cannot be made.
  virtual bool create(const InputEvent &event) = 0;
  virtual void post(const InputEvent &event) = 0;
  // The whole text that the next key events type (see EventPoster::expectText).
  virtual void expectText(std::u16string_view /*text*/) {}
  // Releases what this part pressed and locks again what it unlocked.
  virtual void release() = 0;
  // Adds what this part holds now to `held`.
  virtual void addHeld(HeldState &held) const = 0;

protected:
  // Called once addHeld lists a key or button about to be pressed (or a lock about to be
  // cleared), before the request that does it: the record's request then precedes it.
  void recordAhead() const {
    if (record_)
      record_();
  }

private:
  std::function<void()> record_;
};

// Posts events over its own connection (used by the reader thread alone). Pointer events go to
// the pointer part, key events to the keyboard part; an event whose part is missing cannot be
// created, and nothing can be created once the connection is lost. Before an event that carries
// flags, exactly those modifiers are pressed; events without flags leave the held modifiers as
// they are. Posted events are sent by the next pause, create or expectText, or by the release at
// the command's end, whose sync then carries them to the server together with its own request.
// The held record, when there is one, is written on this connection, in the stream of the
// events: what a press holds is written ahead of the press, and what the events released leaves
// the record in a rewrite that follows them, so that a later agent can release what this one
// held when it was killed, whatever the server had made of its requests by then.
// A pause runs to a deadline counted from the send before it, so the work between a send and its
// pause is part of the pause rather than added to it.
class X11EventPoster final : public EventPoster {
public:
  explicit X11EventPoster(std::unique_ptr<Connection> connection);
  ~X11EventPoster() override;

  Connection &connection() { return *connection_; }
  X11Modifiers &modifiers() { return modifiers_; }

  // The parts; each sees the events of its kind after the modifiers were set.
  void setPointer(EventPart *pointer);
  void setKeyboard(EventPart *keyboard);
  // Keeps `record` up to date with what is held.
  void keepRecord(std::unique_ptr<HeldRecord> record);

  bool create(const InputEvent &event) override;
  void expectText(std::u16string_view text) override;
  void post(const InputEvent &event) override;
  void pause(std::uint32_t microseconds) override;
  void pausesFrom(std::chrono::steady_clock::time_point start) override;
  void releaseHeld() override;

  // Releases everything and removes the record, then keeps the connection locked for good, so
  // that nothing is pressed again before the process ends. Any thread.
  void releaseForExit();

  // What the parts and the modifiers hold now.
  HeldState held() const;

private:
  EventPart *partFor(const InputEvent &event) const;
  // Sends the events posted since the last send (see post) and notes what they released.
  void sendPosted();
  // Rewrites the record with what is held now (Exact: every release is among the requests
  // before it), or adds what is held now to what it lists (Grow: releases may still be to come).
  enum class Record { Grow, Exact };
  void noteHeld(Record how);
  // What the modifiers and the parts call ahead of a press: the record grows by what they hold.
  std::function<void()> recordAhead() {
    return [this] { noteHeld(Record::Grow); };
  }

  std::unique_ptr<Connection> connection_;
  X11Modifiers modifiers_;
  // Where the next pause starts: the last post's flush, or the end of the pause before it.
  std::optional<std::chrono::steady_clock::time_point> mark_;
  EventPart *pointer_ = nullptr;
  EventPart *keyboard_ = nullptr;
  std::unique_ptr<HeldRecord> record_;
  HeldState recorded_;  // what the record says
  bool posted_ = false; // something was posted since the last sync
  bool unsent_ = false; // something was posted since the last flush
  bool used_ = false;   // something was created or posted since the last release
};

} // namespace quillmar::platform::x11
