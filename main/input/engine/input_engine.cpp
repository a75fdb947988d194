// The input engine's rules: pauses, click spacing, wheel limits, modifiers, text and held input.
#include "main/input/engine/input_engine.h"

#include <algorithm>
#include <cmath>

#include "main/platform/modifier_flags.h"

namespace quillmar::input {

namespace {

using platform::DevicePoint;
using platform::EventType;
using platform::InputEvent;

// The modifier keys, in the order they are pressed and released.
constexpr std::uint64_t kModifierOrder[] = {platform::kFlagCommand, platform::kFlagShift, platform::kFlagAlternate,
                                            platform::kFlagControl};

bool near(DevicePoint a, DevicePoint b, double distance) {
  return std::abs(a.x - b.x) <= distance && std::abs(a.y - b.y) <= distance;
}

void addMissing(std::vector<unsigned> &to, const std::vector<unsigned> &from) {
  for (const unsigned item : from)
    if (std::find(to.begin(), to.end(), item) == to.end())
      to.push_back(item);
}

} // namespace

InputEngine::InputEngine(platform::InputDevice &device) : device_(device) {
  device_.recordWith([this] { noteHeld(Record::Grow); });
}

bool InputEngine::create(const InputEvent &event) {
  std::unique_lock lock(mutex_);
  sendPosted();
  used_ = true;
  if (device_.lost())
    return false;
  switch (event.type) {
  case EventType::KeyDown:
  case EventType::KeyUp:
    if (event.text.empty())
      return device_.keyFor(event.keyCode).has_value();
    if (event.type == EventType::KeyUp)
      return true; // the chunk is typed on its key-down
    {
      // What the chunk types, read ahead without moving the text's own decoder.
      TextStrokes ahead = strokes_;
      return device_.canType(strokesOf(event.text, ahead));
    }
  case EventType::ScrollWheel: {
    // A larger count could not be stepped out in reasonable time; refused before anything of it
    // is posted.
    const auto within = [](std::int32_t v) { return v >= -kMaxWheelClicks && v <= kMaxWheelClicks; };
    return within(event.wheelY) && within(event.wheelX) && device_.locate(event.x, event.y).has_value();
  }
  case EventType::LeftMouseDown:
  case EventType::RightMouseDown: {
    const std::optional<DevicePoint> at = device_.locate(event.x, event.y);
    if (!at)
      return false;
    // Waited here rather than in post: the modifiers are held only when the event is posted, so
    // no modifier stays down through the wait.
    if (event.clickState <= 1)
      keepSingle(lock, device_.buttonCode(event.button), *at);
    return true;
  }
  case EventType::LeftMouseUp:
  case EventType::RightMouseUp:
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
    return device_.locate(event.x, event.y).has_value();
  }
  return false;
}

void InputEngine::keepSingle(std::unique_lock<std::recursive_mutex> &lock, unsigned button, DevicePoint at) {
  if (!lastRelease_ || lastRelease_->button != button || !near(lastRelease_->at, at, kSingleClickDistance))
    return;
  const auto wait = lastRelease_->when + kSingleClickGap - std::chrono::steady_clock::now();
  if (wait <= wait.zero())
    return;
  lock.unlock();
  platform::pauseThread(wait);
  lock.lock();
}

void InputEngine::post(const InputEvent &event) {
  std::lock_guard lock(mutex_);
  used_ = true;
  if (device_.lost())
    return;
  // The presses write the record ahead of themselves: until the rewrite after the events it
  // lists what was held before and what is held after, so a process killed in between leaves a
  // record of a key that is not down, which the next agent checks, never a key down without one.
  if (event.flags)
    holdModifiers(*event.flags);
  switch (event.type) {
  case EventType::KeyDown:
  case EventType::KeyUp:
    postKey(event);
    break;
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
  case EventType::LeftMouseDown:
  case EventType::RightMouseDown:
  case EventType::LeftMouseUp:
  case EventType::RightMouseUp:
  case EventType::ScrollWheel:
    if (const std::optional<DevicePoint> at = device_.locate(event.x, event.y))
      postPointer(event, *at);
    break;
  }
  // A press that its device did not announce is listed here, after it, rather than not at all.
  noteHeld(Record::Grow);
  posted_ = true;
  unsent_ = true;
}

void InputEngine::postPointer(const InputEvent &event, DevicePoint at) {
  switch (event.type) {
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
    device_.move(at);
    pointer_ = at;
    return;
  case EventType::LeftMouseDown:
  case EventType::RightMouseDown:
    moveUnlessThere(at);
    pressButton(device_.buttonCode(event.button));
    return;
  case EventType::LeftMouseUp:
  case EventType::RightMouseUp:
    moveUnlessThere(at);
    releaseButton(device_.buttonCode(event.button));
    return;
  case EventType::ScrollWheel:
    moveUnlessThere(at);
    if (event.wheelY != 0)
      device_.wheel(platform::WheelAxis::Vertical, event.wheelY);
    if (event.wheelX != 0)
      device_.wheel(platform::WheelAxis::Horizontal, event.wheelX);
    return;
  case EventType::KeyDown:
  case EventType::KeyUp:
    return;
  }
}

void InputEngine::postKey(const InputEvent &event) {
  const bool down = event.type == EventType::KeyDown;
  if (!event.text.empty()) {
    if (down)
      device_.type(strokesOf(event.text, strokes_), modifiers_ | borrowed_);
    return;
  }
  const std::optional<unsigned> key = device_.keyFor(event.keyCode);
  if (!key)
    return;
  if (down)
    pressKey(*key);
  else
    releaseKey(*key);
}

void InputEngine::moveUnlessThere(DevicePoint p) {
  // Where this command last put the pointer; a motion to where it already is would still reach
  // clients as a motion event. Not asked of the desktop: a round trip between a pause and its
  // event would put the desktop's scheduling into every gap twice.
  if (pointer_ != p) {
    device_.move(p);
    pointer_ = p;
  }
}

void InputEngine::pressButton(unsigned code) {
  buttons_.push_back(code);
  noteHeld(Record::Grow);
  device_.button(code, true);
}

void InputEngine::releaseButton(unsigned code) {
  device_.button(code, false);
  std::erase(buttons_, code);
  lastRelease_ = Release{code, pointer_.value_or(DevicePoint{}), std::chrono::steady_clock::now()};
}

void InputEngine::pressKey(unsigned key) {
  keys_.push_back(key);
  noteHeld(Record::Grow);
  device_.key(key, true);
}

void InputEngine::releaseKey(unsigned key) {
  device_.key(key, false);
  std::erase(keys_, key);
}

void InputEngine::holdModifiers(std::uint64_t flags) {
  struct Change {
    std::uint64_t flag;
    unsigned key;
    bool down;
  };
  std::vector<Change> changes;
  std::vector<unsigned> presses;
  for (const std::uint64_t flag : kModifierOrder) {
    const std::optional<unsigned> key = device_.modifierKey(flag);
    if (!key)
      continue;
    const bool want = (flags & flag) != 0;
    if (want == (((modifiers_ | borrowed_) & flag) != 0))
      continue;
    if (!want && (borrowed_ & flag) != 0) {
      borrowed_ &= ~flag;
      continue;
    }
    changes.push_back({flag, *key, want});
    if (want)
      presses.push_back(*key);
  }
  // The desktop knows one state per key: releasing a key another client holds would take it from
  // that client for good, so such a key is only borrowed. Asked only when a press is due.
  const std::vector<unsigned> elsewhere = presses.empty() ? std::vector<unsigned>{} : device_.heldElsewhere(presses);
  std::erase_if(changes, [&](const Change &c) {
    if (!c.down || std::find(elsewhere.begin(), elsewhere.end(), c.key) == elsewhere.end())
      return false;
    borrowed_ |= c.flag;
    return true;
  });
  bool pressing = false;
  for (const Change &c : changes) {
    modifiers_ = c.down ? (modifiers_ | c.flag) : (modifiers_ & ~c.flag);
    pressing = pressing || c.down;
  }
  // Decided first, sent after the record lists what they press.
  if (pressing)
    noteHeld(Record::Grow);
  for (const Change &c : changes)
    device_.key(c.key, c.down);
}

std::vector<platform::Keystroke> InputEngine::strokesOf(std::u16string_view text, TextStrokes &decoder) const {
  std::vector<TextStroke> strokes;
  decoder.feed(text, strokes);
  std::vector<platform::Keystroke> out;
  out.reserve(strokes.size());
  for (const TextStroke &stroke : strokes)
    // A character without a keysym has no key anywhere: it is left out.
    if (const platform::Keystroke k = keystrokeFor(stroke); k.keysym != 0)
      out.push_back(k);
  return out;
}

void InputEngine::pause(std::uint32_t microseconds) {
  std::chrono::steady_clock::time_point deadline;
  {
    std::lock_guard lock(mutex_);
    sendPosted();
    // Once the desktop is gone nothing more of the command is posted, so nothing is waited for:
    // the rest of it fails at once.
    if (device_.lost())
      return;
    // Pauses in a row add up from the first one's start, whenever each one woke.
    deadline = mark_.value_or(std::chrono::steady_clock::now()) + std::chrono::microseconds(microseconds);
    mark_ = deadline;
  }
  platform::pauseUntil(deadline);
}

void InputEngine::expectText(std::u16string_view text) {
  std::lock_guard lock(mutex_);
  sendPosted();
  TextStrokes decoder;
  device_.expectText(strokesOf(text, decoder));
}

void InputEngine::pausesFrom(std::chrono::steady_clock::time_point start) {
  std::lock_guard lock(mutex_);
  // Left set, a mark would shorten the first pause of a later command: the release forgets it.
  sendPosted();
  used_ = true;
  if (!mark_)
    mark_ = start;
}

void InputEngine::sendPosted() {
  if (!unsent_)
    return;
  unsent_ = false;
  // The events reach the desktop from the moment they are written, whatever the write itself
  // then waits for (the server it wakes may take the processor first).
  mark_ = std::chrono::steady_clock::now();
  // What the events released leaves the record after them, in the same write.
  noteHeld(Record::Exact);
  device_.flush();
}

void InputEngine::releaseHeld() {
  std::lock_guard lock(mutex_);
  // A pause's end belongs to its command: left set, it would shorten the next command's first.
  mark_.reset();
  // Most commands post no input: nothing to release, nothing to sync.
  if (!used_)
    return;
  const bool lost = device_.lost();
  if (!lost) {
    for (const unsigned code : std::vector<unsigned>(buttons_))
      releaseButton(code);
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
      device_.key(*it, false);
    holdModifiers(0);
  }
  buttons_.clear();
  keys_.clear();
  modifiers_ = borrowed_ = 0;
  device_.finish();
  strokes_.reset();
  pointer_.reset();
  noteHeld(Record::Exact);
  // The answer leaves only after the desktop has acted on every event of the command. The sync
  // also sends the last events and the record, so that they and the sync reach it together.
  unsent_ = false;
  if (!lost && posted_)
    device_.sync();
  else if (!lost)
    device_.flush();
  posted_ = false;
  used_ = false;
}

void InputEngine::releaseForExit() {
  // Taken and never given back: the reader thread stops at its next event.
  mutex_.lock();
  device_.stop();
  posted_ = true;
  used_ = true;
  releaseHeld();
  device_.dropRecord();
}

platform::HeldInput InputEngine::held() const {
  std::lock_guard lock(mutex_);
  platform::HeldInput held;
  for (const std::uint64_t flag : kModifierOrder)
    if ((modifiers_ & flag) != 0)
      if (const std::optional<unsigned> key = device_.modifierKey(flag))
        held.keys.push_back(*key);
  held.keys.insert(held.keys.end(), keys_.begin(), keys_.end());
  held.buttons = buttons_;
  device_.addHeld(held);
  return held;
}

void InputEngine::noteHeld(Record how) {
  platform::HeldInput now = held();
  if (how == Record::Grow) {
    // What the record lists stays listed until the events releasing it are out.
    addMissing(now.keys, recorded_.keys);
    addMissing(now.buttons, recorded_.buttons);
    now.unlockedMods |= recorded_.unlockedMods;
  }
  if (now == recorded_)
    return;
  device_.writeRecord(now);
  recorded_ = std::move(now);
}

} // namespace quillmar::input
