// Pointer, wheel, keys, modifiers and text through mutter's remote-desktop session.
#include "main/platform/gnome/gnome_input.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include "main/platform/modifier_flags.h"
#include "main/platform/wayland/held_records.h"
#include "main/platform/wayland/seat_keyboard.h"

namespace quillmar::platform::gnome {

namespace {

constexpr std::uint32_t kLeftBit = 1, kRightBit = 2;
constexpr std::uint32_t kButtonLeft = BTN_LEFT, kButtonRight = BTN_RIGHT;
constexpr std::uint32_t kVertical = 0, kHorizontal = 1;
// mutter makes the session's pointer and keyboard on their first use, and clients bind them only
// once the seat says it has them: a key sent before they did is lost to them (seen with foot and
// wev), so the devices are made at start and given this long.
constexpr auto kKeyboardSettles = std::chrono::milliseconds(300);
// How long the last key before a commit is given to pass mutter's input thread.
constexpr auto kKeysBeforeCommit = std::chrono::milliseconds(5);
// How long a text that needs commits waits for a text field to have the input method's focus.
constexpr auto kCommitFocusWait = std::chrono::milliseconds(500);

std::uint32_t buttonCode(MouseButton b) { return b == MouseButton::Right ? kButtonRight : kButtonLeft; }
std::uint32_t buttonBit(std::uint32_t code) { return code == kButtonRight ? kRightBit : kLeftBit; }

struct ModifierKey {
  std::uint64_t flag;
  std::uint32_t evdev;
};
constexpr ModifierKey kModifierKeys[] = {{kFlagCommand, wayland::kKeyLeftSuper},
                                         {kFlagShift, wayland::kKeyLeftShift},
                                         {kFlagAlternate, wayland::kKeyLeftAlt},
                                         {kFlagControl, wayland::kKeyLeftControl}};

// The seat's keymap once its keyboard exists, read on a seat proxy of its own; "" when none came
// within the deadline.
std::string seatKeymap(wayland::Connection &connection, std::chrono::steady_clock::time_point deadline) {
  const auto seat = connection.find("wl_seat");
  if (!seat)
    return "";
  do {
    auto *proxy = static_cast<wl_seat *>(connection.bind(*seat, &wl_seat_interface, 5));
    const std::optional<wayland::SeatKeyboard> keyboard = wayland::readSeatKeyboard(connection, proxy);
    wl_seat_destroy(proxy);
    if (!keyboard)
      return "";
    if (!keyboard->keymap.empty())
      return keyboard->keymap;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < deadline);
  return "";
}

} // namespace

GnomeInput::GnomeInput(std::unique_ptr<wayland::Connection> connection, std::unique_ptr<RemoteDesktop> device,
                       ShellExtension extension)
    : connection_(std::move(connection)), device_(std::move(device)), extension_(extension) {
  if (const std::string prefix = wayland::heldRecordPrefix(); !prefix.empty())
    record_ = prefix + std::to_string(getpid());
}

std::unique_ptr<GnomeInput> GnomeInput::open(std::unique_ptr<wayland::Connection> connection,
                                             std::unique_ptr<RemoteDesktop> device, ShellExtension extension) {
  std::unique_ptr<GnomeInput> input(new GnomeInput(std::move(connection), std::move(device), extension));
  input->outputs_ = std::make_unique<wayland::Outputs>(*input->connection_);
  // The keymap is read from the seat once it has the session's keyboard.
  const auto pressed = std::chrono::steady_clock::now();
  if (!input->device_->makeDevices(wayland::kKeyLeftShift))
    return nullptr;
  const std::string keymap = seatKeymap(*input->connection_, pressed + wayland::Connection::kDeadline);
  if (keymap.empty())
    return nullptr;
  input->keymap_ = wayland::TypingKeymap::make(keymap);
  if (!input->keymap_)
    return nullptr;
  wayland::releaseLeftBehind([&](std::uint32_t code) { input->device_->button(code, false); },
                             [&](std::uint32_t code) { input->device_->key(code, false); });
  std::this_thread::sleep_until(pressed + kKeyboardSettles);
  return input;
}

GnomeInput::~GnomeInput() {
  std::lock_guard lock(mutex_);
  outputs_.reset();
}

void GnomeInput::noteHeld() {
  if (record_.empty())
    return;
  std::vector<std::uint32_t> buttons, keys = keys_;
  for (const std::uint32_t code : {kButtonLeft, kButtonRight})
    if ((buttons_ & buttonBit(code)) != 0)
      buttons.push_back(code);
  for (const ModifierKey &m : kModifierKeys)
    if ((modifiers_ & m.flag) != 0)
      keys.push_back(m.evdev);
  const std::string text = wayland::heldRecordLines(buttons, keys);
  if (text == recorded_)
    return;
  wayland::writeHeldRecord(record_, text);
  recorded_ = text;
}

bool GnomeInput::readLayout() {
  if (origin_)
    return true;
  const std::vector<wayland::OutputInfo> outputs = outputs_->read();
  const wayland::OutputInfo *main = wayland::mainOutput(outputs);
  if (main == nullptr)
    return false;
  origin_ = Point{static_cast<double>(main->x), static_cast<double>(main->y)};
  return true;
}

GnomeInput::Point GnomeInput::toLayout(const InputEvent &event) const {
  // NaN counts as the main monitor's corner, as on X11.
  const auto axis = [](double v, double origin) { return (std::isnan(v) ? 0.0 : v) + origin; };
  return {axis(event.x, origin_->x), axis(event.y, origin_->y)};
}

bool GnomeInput::keyed(const x11::TextStroke &stroke) const {
  const std::uint32_t keysym = wayland::strokeKeysym(stroke);
  return keysym != 0 && keymap_->baseKeyFor(keysym).has_value();
}

bool GnomeInput::typeable(std::u16string_view text) {
  x11::TextStrokes strokes;
  std::vector<x11::TextStroke> out;
  strokes.feed(text, out);
  for (const x11::TextStroke &stroke : out) {
    if (keyed(stroke))
      continue;
    // Only characters are committed: a control key the keymap lacks cannot be typed.
    if (stroke.kind != x11::TextStroke::Kind::Character)
      return false;
    // Asked once per text: the extension may be enabled or disabled while the agent runs, and
    // a commit reaches only a text field that has the input method's focus.
    if (!commitsExpected_) {
      if (!commitFocused())
        return false;
      commitsExpected_ = true;
    }
  }
  return true;
}

bool GnomeInput::commitFocused() {
  // A client takes the input method's focus a little after the keyboard's: a text typed right
  // after a window got the focus waits for it a moment.
  const auto deadline = std::chrono::steady_clock::now() + kCommitFocusWait;
  while (!extension_.canCommit()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void GnomeInput::expectText(std::u16string_view text) {
  std::lock_guard lock(mutex_);
  used_ = true;
  commitsExpected_ = false;
  textRefused_ = !typeable(text);
}

bool GnomeInput::create(const InputEvent &event) {
  std::lock_guard lock(mutex_);
  used_ = true;
  if (device_->gone())
    return false;
  switch (event.type) {
  case EventType::KeyDown:
  case EventType::KeyUp:
    if (!event.text.empty())
      return !textRefused_ && typeable(event.text);
    return wayland::evdevForVirtualKey(event.keyCode).has_value();
  case EventType::ScrollWheel: {
    const auto within = [](std::int32_t v) { return v >= -kMaxWheelClicks && v <= kMaxWheelClicks; };
    return within(event.wheelY) && within(event.wheelX) && readLayout();
  }
  case EventType::LeftMouseDown:
  case EventType::RightMouseDown:
    if (!readLayout())
      return false;
    // Waited here rather than in post, so that no modifier stays down through the wait.
    if (event.clickState <= 1)
      keepSingle(buttonCode(event.button), toLayout(event));
    return true;
  case EventType::LeftMouseUp:
  case EventType::RightMouseUp:
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
    return readLayout();
  }
  return false;
}

void GnomeInput::post(const InputEvent &event) {
  std::lock_guard lock(mutex_);
  used_ = true;
  if (device_->gone())
    return;
  if (event.flags)
    holdModifiers(*event.flags);
  switch (event.type) {
  case EventType::KeyDown:
  case EventType::KeyUp:
    if (!event.text.empty()) {
      // The chunk is typed on its key-down; its key-up has nothing left to type.
      if (event.type == EventType::KeyDown)
        type(event.text);
    } else if (const auto evdev = wayland::evdevForVirtualKey(event.keyCode)) {
      const bool down = event.type == EventType::KeyDown;
      // Recorded before the press: a record of a key not down is harmless, a key down without
      // one is not.
      if (down)
        keys_.push_back(*evdev);
      noteHeld();
      device_->key(*evdev, down);
      if (!down)
        std::erase(keys_, *evdev);
    }
    break;
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
    if (readLayout()) {
      const Point p = toLayout(event);
      device_->moveTo(p.x, p.y);
      pointerAt_ = p;
    }
    break;
  case EventType::LeftMouseDown:
  case EventType::RightMouseDown:
  case EventType::LeftMouseUp:
  case EventType::RightMouseUp:
    if (readLayout()) {
      const Point at = toLayout(event);
      moveUnlessThere(at);
      const bool down = event.type == EventType::LeftMouseDown || event.type == EventType::RightMouseDown;
      button(buttonCode(event.button), down, at);
    }
    break;
  case EventType::ScrollWheel:
    if (readLayout()) {
      moveUnlessThere(toLayout(event));
      wheel(kVertical, -event.wheelY);
      wheel(kHorizontal, -event.wheelX);
    }
    break;
  }
  noteHeld();
  mark_ = std::chrono::steady_clock::now();
}

void GnomeInput::pause(std::uint32_t microseconds) {
  // Pauses in a row add up from the first one's start, whenever each one woke.
  const auto deadline = mark_.value_or(std::chrono::steady_clock::now()) + std::chrono::microseconds(microseconds);
  mark_ = deadline;
  pauseUntil(deadline);
}

void GnomeInput::moveUnlessThere(Point p) {
  // A motion to where the pointer already is would still reach clients as a motion event.
  if (pointerAt_ != p) {
    device_->moveTo(p.x, p.y);
    pointerAt_ = p;
  }
}

void GnomeInput::keepSingle(std::uint32_t code, Point at) {
  const auto near = [](double a, double b) { return std::abs(a - b) <= kSingleClickDistance; };
  if (lastRelease_ && lastRelease_->button == code && near(lastRelease_->at.x, at.x) && near(lastRelease_->at.y, at.y))
    pauseThread(lastRelease_->when + kSingleClickGap - std::chrono::steady_clock::now());
}

void GnomeInput::button(std::uint32_t code, bool down, Point at) {
  if (down) {
    buttons_ |= buttonBit(code);
    noteHeld();
    device_->button(code, true);
  } else {
    device_->button(code, false);
    buttons_ &= ~buttonBit(code);
    lastRelease_ = Release{code, at, std::chrono::steady_clock::now()};
  }
}

void GnomeInput::wheel(std::uint32_t axis, std::int32_t lines) {
  if (lines != 0)
    device_->wheel(axis, lines);
}

void GnomeInput::holdModifiers(std::uint64_t flags) {
  for (const ModifierKey &m : kModifierKeys) {
    const bool want = (flags & m.flag) != 0;
    if (want == ((modifiers_ & m.flag) != 0))
      continue;
    modifiers_ = want ? (modifiers_ | m.flag) : (modifiers_ & ~m.flag);
    if (want)
      noteHeld();
    device_->key(m.evdev, want);
  }
}

void GnomeInput::type(std::u16string_view chunk) {
  std::vector<x11::TextStroke> strokes;
  strokes_.feed(chunk, strokes);
  const bool shiftHeld = (modifiers_ & kFlagShift) != 0;
  // Characters without a key, committed together before the next key and at the end.
  std::string run;
  std::size_t runUnits = 0;
  const auto commitRun = [&] {
    if (!run.empty()) {
      // Keys reach clients through mutter's input thread, a commit at once: keys sent just
      // before a commit are given time to arrive first.
      if (lastKey_)
        pauseUntil(*lastKey_ + kKeysBeforeCommit);
      // A commit the shell refused (the field lost the input method's focus) ends the text: the
      // rest is not typed, and the next chunk is refused, so the command fails.
      if (!extension_.commit(run))
        textRefused_ = true;
      lastKey_.reset();
    }
    run.clear();
    runUnits = 0;
  };
  for (const x11::TextStroke &stroke : strokes) {
    if (textRefused_)
      return;
    const auto base = keymap_->baseKeyFor(wayland::strokeKeysym(stroke));
    if (!base) {
      if (stroke.kind != x11::TextStroke::Kind::Character)
        continue;
      const std::size_t units = stroke.character > 0xFFFF ? 2 : 1;
      if (runUnits + units > ShellExtension::kMaxCommit)
        commitRun();
      appendUtf8(stroke.character, run);
      runUnits += units;
      continue;
    }
    commitRun();
    const bool shift = base->shift && !shiftHeld;
    if (shift)
      device_->key(wayland::kKeyLeftShift, true);
    device_->key(base->evdev, true);
    device_->key(base->evdev, false);
    if (shift)
      device_->key(wayland::kKeyLeftShift, false);
    lastKey_ = std::chrono::steady_clock::now();
    if (device_->gone())
      return;
  }
  commitRun();
}

void GnomeInput::releaseHeld() {
  std::lock_guard lock(mutex_);
  // Most commands post no input: nothing to release.
  if (!used_)
    return;
  if (!device_->gone()) {
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
      device_->key(*it, false);
    for (const std::uint32_t code : {kButtonLeft, kButtonRight})
      if ((buttons_ & buttonBit(code)) != 0)
        button(code, false, pointerAt_.value_or(Point{}));
    holdModifiers(0);
  }
  keys_.clear();
  buttons_ = 0;
  modifiers_ = 0;
  noteHeld();
  strokes_.reset();
  origin_.reset();
  pointerAt_.reset();
  mark_.reset();
  textRefused_ = false;
  used_ = false;
}

void GnomeInput::releaseForExit() {
  // Taken and never given back: the reader thread stops at its next event.
  mutex_.lock();
  used_ = true;
  releaseHeld();
}

} // namespace quillmar::platform::gnome
