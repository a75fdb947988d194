// Routing of events to the X11 pointer and keyboard parts, and the record of what is held.
#include "main/platform/x11/x11_event_poster.h"

#include "main/platform/x11/x11_held_record.h"

#include <algorithm>

namespace quillmar::platform::x11 {

X11EventPoster::X11EventPoster(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), modifiers_(*connection_) {
  modifiers_.recordWith(recordAhead());
}

X11EventPoster::~X11EventPoster() = default;

void X11EventPoster::keepRecord(std::unique_ptr<HeldRecord> record) { record_ = std::move(record); }

void X11EventPoster::setPointer(EventPart *pointer) {
  pointer_ = pointer;
  if (pointer_ != nullptr)
    pointer_->recordWith(recordAhead());
}

void X11EventPoster::setKeyboard(EventPart *keyboard) {
  keyboard_ = keyboard;
  if (keyboard_ != nullptr)
    keyboard_->recordWith(recordAhead());
}

EventPart *X11EventPoster::partFor(const InputEvent &event) const {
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
  sendPosted();
  EventPart *part = partFor(event);
  used_ = true;
  return part != nullptr && !Connection::anyLost() && part->create(event);
}

void X11EventPoster::expectText(std::u16string_view text) {
  sendPosted();
  if (keyboard_ != nullptr)
    keyboard_->expectText(text);
}

void X11EventPoster::post(const InputEvent &event) {
  EventPart *part = partFor(event);
  if (part == nullptr)
    return;
  Connection::Lock lock(*connection_);
  // The modifiers and the part write the record ahead of each press (recordAhead): until the
  // rewrite after the events it lists what was held before and what is held after, so a process
  // killed in between leaves a record of a key that is not down, which the next agent checks
  // against the server, never a key down without one. Their own requests (reading events, asking
  // for the keymap) may send what is buffered at any point: the order holds whenever it goes.
  if (event.flags)
    modifiers_.hold(*event.flags);
  used_ = true;
  part->post(event);
  // A press that no recordAhead announced (every press of today's parts does) is listed here,
  // after it, rather than not at all.
  noteHeld(Record::Grow);
  posted_ = true;
  unsent_ = true;
}

void X11EventPoster::sendPosted() {
  if (!unsent_)
    return;
  unsent_ = false;
  Connection::Lock lock(*connection_);
  // The events reach the server from the moment they are written, whatever the write itself
  // then waits for (the server it wakes may take the processor first).
  mark_ = std::chrono::steady_clock::now();
  // What the events released leaves the record after them, in the same write.
  noteHeld(Record::Exact);
  XFlush(connection_->display());
}

void X11EventPoster::pause(std::uint32_t microseconds) {
  sendPosted();
  // Once the server is gone nothing more of the command is posted, so nothing is waited for: the
  // rest of it fails at once.
  if (Connection::anyLost())
    return;
  // Pauses in a row add up from the first one's start, whenever each one woke.
  const auto deadline = mark_.value_or(std::chrono::steady_clock::now()) + std::chrono::microseconds(microseconds);
  mark_ = deadline;
  pauseUntil(deadline);
}

void X11EventPoster::pausesFrom(std::chrono::steady_clock::time_point start) {
  // Left set, a mark would shorten the first pause of a later command: the release forgets it.
  sendPosted();
  used_ = true;
  if (!mark_)
    mark_ = start;
}

void X11EventPoster::releaseHeld() {
  // A pause's end belongs to its command: left set, it would shorten the next command's first.
  mark_.reset();
  // Most commands post no input: nothing to release, nothing to sync.
  if (!used_)
    return;
  Connection::Lock lock(*connection_);
  if (pointer_ != nullptr)
    pointer_->release();
  if (keyboard_ != nullptr)
    keyboard_->release();
  modifiers_.releaseAll();
  noteHeld(Record::Exact);
  // The answer leaves only after the server has acted on every event of the command. The sync
  // also sends the last events and the record, so that they and the sync's request reach the
  // server together.
  unsent_ = false;
  if (posted_)
    XSync(connection_->display(), False);
  else
    XFlush(connection_->display());
  posted_ = false;
  used_ = false;
}

void X11EventPoster::releaseForExit() {
  // Taken and never given back: the reader thread stops at its next event.
  XLockDisplay(connection_->display());
  posted_ = true;
  used_ = true;
  releaseHeld();
  record_.reset();
}

HeldState X11EventPoster::held() const {
  HeldState held;
  modifiers_.addHeld(held.keycodes);
  if (pointer_ != nullptr)
    pointer_->addHeld(held);
  if (keyboard_ != nullptr)
    keyboard_->addHeld(held);
  return held;
}

void X11EventPoster::noteHeld(Record how) {
  if (!record_)
    return;
  HeldState now = held();
  if (how == Record::Grow) {
    // What the record lists stays listed until the events releasing it are out.
    const auto add = [](std::vector<unsigned> &to, const std::vector<unsigned> &from) {
      for (const unsigned item : from)
        if (std::find(to.begin(), to.end(), item) == to.end())
          to.push_back(item);
    };
    add(now.keycodes, recorded_.keycodes);
    add(now.buttons, recorded_.buttons);
    now.unlockedMods |= recorded_.unlockedMods;
  }
  if (now == recorded_)
    return;
  record_->write(now);
  recorded_ = std::move(now);
}

} // namespace quillmar::platform::x11
