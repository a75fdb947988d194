// The virtual pointer and keyboard: motion, buttons, wheel steps, keys, modifiers and text.
#include "main/platform/wayland/wayland_input.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sstream>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon-keysyms.h>
#include <xkbcommon/xkbcommon.h>

#include "main/platform/modifier_flags.h"
#include "main/platform/wayland/held_records.h"
#include "main/platform/wayland/seat_keyboard.h"
#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"

namespace quillmar::platform::wayland {

namespace {

constexpr std::uint32_t kSubpixels = 256;   // motion_absolute units per logical pixel
constexpr double kWheelStep = 15.0;         // the axis value of one wheel step, as wheels report it
constexpr std::size_t kStrokesPerTrip = 64; // keystrokes between waits for the compositor

constexpr std::uint32_t kLeftBit = 1, kRightBit = 2;

constexpr std::uint32_t kButtonLeft = BTN_LEFT, kButtonRight = BTN_RIGHT;

std::uint32_t buttonCode(MouseButton b) { return b == MouseButton::Right ? kButtonRight : kButtonLeft; }
std::uint32_t buttonBit(std::uint32_t code) { return code == kButtonRight ? kRightBit : kLeftBit; }

// The modifier keys in the order they are pressed.
struct ModifierKey {
  std::uint64_t flag;
  std::uint32_t evdev;
};
constexpr ModifierKey kModifierKeys[] = {{kFlagCommand, kKeyLeftSuper},
                                         {kFlagShift, kKeyLeftShift},
                                         {kFlagAlternate, kKeyLeftAlt},
                                         {kFlagControl, kKeyLeftControl}};

} // namespace

WaylandInput::WaylandInput(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
  if (const std::string prefix = heldRecordPrefix(); !prefix.empty())
    record_ = prefix + std::to_string(getpid());
}

void WaylandInput::noteHeld() {
  if (record_.empty())
    return;
  std::vector<std::uint32_t> buttons, keys = keys_;
  for (const std::uint32_t code : {kButtonLeft, kButtonRight})
    if ((buttons_ & buttonBit(code)) != 0)
      buttons.push_back(code);
  for (const ModifierKey &m : kModifierKeys)
    if ((modifiers_ & m.flag) != 0)
      keys.push_back(m.evdev);
  const std::string text = heldRecordLines(buttons, keys);
  if (text == recorded_)
    return;
  writeHeldRecord(record_, text);
  recorded_ = text;
}

std::unique_ptr<WaylandInput> WaylandInput::open(std::unique_ptr<Connection> connection) {
  const auto seat = connection->find("wl_seat");
  const auto pointers = connection->find("zwlr_virtual_pointer_manager_v1");
  const auto keyboards = connection->find("zwp_virtual_keyboard_manager_v1");
  if (!seat || !pointers || !keyboards || !connection->find("zxdg_output_manager_v1"))
    return nullptr;
  std::unique_ptr<WaylandInput> input(new WaylandInput(std::move(connection)));
  Connection &c = *input->connection_;
  input->outputs_ = std::make_unique<Outputs>(c);
  input->seat_ = static_cast<wl_seat *>(c.bind(*seat, &wl_seat_interface, 5));
  const std::optional<SeatKeyboard> seatKeymap = readSeatKeyboard(c, input->seat_);
  if (!seatKeymap)
    return nullptr;
  const bool anotherAgents = seatKeymap->keymap.find(std::string("xkb_symbols \"") + kKeymapMark) != std::string::npos;
  std::string base = !anotherAgents ? seatKeymap->keymap : std::string();
  if (!base.empty())
    input->keymap_ = TypingKeymap::make(base);
  if (!input->keymap_) {
    base = keymapFromNames();
    input->keymap_ = TypingKeymap::make(base);
  }
  input->modifierState_ = ModifierState::make(base);
  if (!input->keymap_ || !input->modifierState_)
    return nullptr;

  input->pointerManager_ =
      static_cast<zwlr_virtual_pointer_manager_v1 *>(c.bind(*pointers, &zwlr_virtual_pointer_manager_v1_interface, 1));
  input->keyboardManager_ =
      static_cast<zwp_virtual_keyboard_manager_v1 *>(c.bind(*keyboards, &zwp_virtual_keyboard_manager_v1_interface, 1));
  input->pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(input->pointerManager_, input->seat_);
  input->keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(input->keyboardManager_, input->seat_);
  // A keyboard must have its keymap before its first key.
  input->sendKeymap();
  releaseLeftBehind(
      [&](std::uint32_t code) {
        zwlr_virtual_pointer_v1_button(input->pointer_, eventTime(), code, WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(input->pointer_);
      },
      [&](std::uint32_t code) {
        zwp_virtual_keyboard_v1_key(input->keyboard_, eventTime(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
      });
  // A compositor that refuses the devices (a virtual keyboard it does not allow, say) ends the
  // connection with an error here.
  if (!c.roundtrip())
    return nullptr;
  return input;
}

WaylandInput::~WaylandInput() {
  std::lock_guard lock(mutex_);
  if (keyboard_ != nullptr)
    zwp_virtual_keyboard_v1_destroy(keyboard_);
  if (pointer_ != nullptr)
    zwlr_virtual_pointer_v1_destroy(pointer_);
  if (keyboardManager_ != nullptr)
    zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
  if (pointerManager_ != nullptr)
    zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
  if (seat_ != nullptr)
    wl_seat_destroy(seat_);
  outputs_.reset();
  if (!connection_->lost())
    connection_->roundtrip();
}

bool WaylandInput::readLayout() {
  if (layout_)
    return true;
  const std::vector<OutputInfo> outputs = outputs_->read();
  const OutputInfo *main = mainOutput(outputs);
  if (main == nullptr)
    return false;
  std::int32_t left = main->x, top = main->y, right = main->x + main->width, bottom = main->y + main->height;
  for (const OutputInfo &o : outputs) {
    left = std::min(left, o.x);
    top = std::min(top, o.y);
    right = std::max(right, o.x + o.width);
    bottom = std::max(bottom, o.y + o.height);
  }
  layout_ = Layout{main->x, main->y, left, top, right - left, bottom - top};
  return true;
}

WaylandInput::Point WaylandInput::toLayout(const InputEvent &event) const {
  const auto axis = [](double v, std::int32_t origin, std::int32_t start, std::int32_t size) {
    // NaN counts as the main output's corner, as on X11.
    const double inBox = (std::isnan(v) ? 0.0 : v) + origin - start;
    const double units = std::round(inBox * kSubpixels);
    return static_cast<std::uint32_t>(std::clamp(units, 0.0, static_cast<double>(size) * kSubpixels));
  };
  return {axis(event.x, layout_->originX, layout_->x, layout_->width),
          axis(event.y, layout_->originY, layout_->y, layout_->height)};
}

bool WaylandInput::create(const InputEvent &event) {
  std::lock_guard lock(mutex_);
  used_ = true;
  if (connection_->lost())
    return false;
  switch (event.type) {
  case EventType::KeyDown:
  case EventType::KeyUp:
    // Every character has a keysym, and the keymap makes room for any of them.
    return !event.text.empty() || evdevForVirtualKey(event.keyCode).has_value();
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

void WaylandInput::post(const InputEvent &event) {
  std::lock_guard lock(mutex_);
  used_ = true;
  if (connection_->lost())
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
    } else if (const auto evdev = evdevForVirtualKey(event.keyCode)) {
      const bool down = event.type == EventType::KeyDown;
      key(*evdev, down);
      if (down)
        keys_.push_back(*evdev);
      else
        std::erase(keys_, *evdev);
    }
    break;
  case EventType::MouseMoved:
  case EventType::LeftMouseDragged:
    if (readLayout())
      moveTo(toLayout(event));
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
      wheel(WL_POINTER_AXIS_VERTICAL_SCROLL, -event.wheelY);
      wheel(WL_POINTER_AXIS_HORIZONTAL_SCROLL, -event.wheelX);
    }
    break;
  }
  // The record goes out first: a process killed in between leaves a record of something that is
  // not down, which releasing again does no harm, never something down without a record.
  noteHeld();
  connection_->flush();
  posted_ = true;
  mark_ = std::chrono::steady_clock::now();
}

void WaylandInput::pause(std::uint32_t microseconds) {
  // Pauses in a row add up from the first one's start, whenever each one woke.
  const auto deadline = mark_.value_or(std::chrono::steady_clock::now()) + std::chrono::microseconds(microseconds);
  mark_ = deadline;
  pauseUntil(deadline);
}

void WaylandInput::moveTo(Point p) {
  const std::uint32_t width = static_cast<std::uint32_t>(layout_->width) * kSubpixels;
  const std::uint32_t height = static_cast<std::uint32_t>(layout_->height) * kSubpixels;
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, eventTime(), p.x, p.y, width, height);
  zwlr_virtual_pointer_v1_frame(pointer_);
  pointerAt_ = p;
}

void WaylandInput::moveUnlessThere(Point p) {
  // A motion to where the pointer already is would still reach clients as a motion event.
  if (pointerAt_ != p)
    moveTo(p);
}

void WaylandInput::keepSingle(std::uint32_t code, Point at) {
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    return (a > b ? a - b : b - a) <= static_cast<std::uint32_t>(kSingleClickDistance) * kSubpixels;
  };
  if (lastRelease_ && lastRelease_->button == code && near(lastRelease_->at.x, at.x) && near(lastRelease_->at.y, at.y))
    pauseThread(lastRelease_->when + kSingleClickGap - std::chrono::steady_clock::now());
}

void WaylandInput::button(std::uint32_t code, bool down, Point at) {
  zwlr_virtual_pointer_v1_button(pointer_, eventTime(), code,
                                 down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
  if (down) {
    buttons_ |= buttonBit(code);
  } else {
    buttons_ &= ~buttonBit(code);
    lastRelease_ = Release{code, at, std::chrono::steady_clock::now()};
  }
}

void WaylandInput::wheel(std::uint32_t axis, std::int32_t lines) {
  const std::int32_t step = lines < 0 ? -1 : 1;
  for (std::int32_t i = 0; i != lines; i += step) {
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, eventTime(), axis, wl_fixed_from_double(step * kWheelStep), step);
    zwlr_virtual_pointer_v1_frame(pointer_);
    // The client library's buffer is small: what it holds goes out before it fills.
    if (!connection_->flush())
      return;
  }
}

void WaylandInput::holdModifiers(std::uint64_t flags) {
  for (const ModifierKey &m : kModifierKeys) {
    const bool want = (flags & m.flag) != 0;
    if (want == ((modifiers_ & m.flag) != 0))
      continue;
    key(m.evdev, want);
    modifiers_ = want ? (modifiers_ | m.flag) : (modifiers_ & ~m.flag);
  }
}

void WaylandInput::key(std::uint32_t evdev, bool down) {
  zwp_virtual_keyboard_v1_key(keyboard_, eventTime(), evdev,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  // The compositor passes keys on without reading them: the modifiers they change are the
  // keyboard's to report.
  if (modifierState_->update(evdev, down)) {
    const ModifierState::Mods m = modifierState_->mods();
    zwp_virtual_keyboard_v1_modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
  }
}

void WaylandInput::sendKeymap() {
  const std::string text = keymap_->text();
  const int fd = memfd_create("quillmar-keymap", MFD_CLOEXEC);
  if (fd < 0)
    return;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0)
      break;
    written += static_cast<std::size_t>(n);
  }
  if (written == text.size())
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                   static_cast<std::uint32_t>(text.size()));
  // The request carries a duplicate of the descriptor.
  close(fd);
}

void WaylandInput::type(std::u16string_view chunk) {
  std::vector<x11::TextStroke> strokes;
  strokes_.feed(chunk, strokes);
  struct Stroke {
    std::uint32_t evdev;
    bool shift;
  };
  std::vector<Stroke> batch;
  const auto send = [&] {
    if (keymap_->changed())
      sendKeymap();
    for (const Stroke &stroke : batch) {
      if (stroke.shift)
        key(kKeyLeftShift, true);
      key(stroke.evdev, true);
      key(stroke.evdev, false);
      if (stroke.shift)
        key(kKeyLeftShift, false);
      if (!connection_->flush())
        return false;
    }
    keymap_->unpin();
    batch.clear();
    // The compositor passes every key on before more follow, so that a client that reads
    // slowly finds them in its socket rather than in the compositor's full buffer.
    return connection_->roundtrip();
  };
  for (const x11::TextStroke &stroke : strokes) {
    const std::uint32_t keysym = strokeKeysym(stroke);
    if (keysym == 0)
      continue;
    if (batch.size() >= kStrokesPerTrip && !send())
      return;
    // A key of the layout types the character as long as no modifier of the command's is held
    // (Shift is then pressed for that key alone); any other goes on a slot.
    if (modifiers_ == 0)
      if (const auto base = keymap_->baseKeyFor(keysym)) {
        batch.push_back({base->evdev, base->shift});
        continue;
      }
    std::optional<std::uint32_t> evdev = keymap_->keyFor(keysym);
    if (!evdev) {
      if (!send())
        return;
      evdev = keymap_->keyFor(keysym);
    }
    if (evdev)
      batch.push_back({*evdev, false});
  }
  send();
}

void WaylandInput::releaseHeld() {
  std::lock_guard lock(mutex_);
  // Most commands post no input: nothing to release, nothing to wait for.
  if (!used_)
    return;
  if (!connection_->lost()) {
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it)
      key(*it, false);
    for (const std::uint32_t code : {kButtonLeft, kButtonRight})
      if ((buttons_ & buttonBit(code)) != 0)
        button(code, false, pointerAt_.value_or(Point{}));
    holdModifiers(0);
    // The answer leaves only after the compositor has acted on every event of the command.
    if (posted_ || !keys_.empty())
      connection_->roundtrip();
  }
  keys_.clear();
  buttons_ = 0;
  modifiers_ = 0;
  noteHeld();
  strokes_.reset();
  layout_.reset();
  pointerAt_.reset();
  mark_.reset();
  used_ = posted_ = false;
}

void WaylandInput::releaseForExit() {
  // Taken and never given back: the reader thread stops at its next event.
  mutex_.lock();
  used_ = posted_ = true;
  releaseHeld();
}

} // namespace quillmar::platform::wayland
