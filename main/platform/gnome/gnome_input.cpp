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

constexpr std::uint32_t kButtonLeft = BTN_LEFT, kButtonRight = BTN_RIGHT;
constexpr std::uint32_t kVertical = 0, kHorizontal = 1;
// mutter makes the session's pointer and keyboard on their first use, and clients bind them only
// once the seat says it has them: a key sent before they did is lost to them (seen with foot and
// wev), so the devices are made at start and given this long.
constexpr auto kKeyboardSettles = std::chrono::milliseconds(300);
// How long the last key before a commit is given to pass mutter's input thread, which nothing
// reports; the extension then lets the shell's queued events go to the client before it commits.
constexpr auto kKeysBeforeCommit = std::chrono::milliseconds(5);
// How long a text that needs commits waits for a text field to have the input method's focus.
constexpr auto kCommitFocusWait = std::chrono::milliseconds(1000);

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

GnomeInput::~GnomeInput() { outputs_.reset(); }

void GnomeInput::writeRecord(const HeldInput &held) {
  const std::vector<std::uint32_t> buttons(held.buttons.begin(), held.buttons.end());
  const std::vector<std::uint32_t> keys(held.keys.begin(), held.keys.end());
  wayland::writeHeldRecord(record_, wayland::heldRecordLines(buttons, keys));
}

std::optional<DevicePoint> GnomeInput::locate(double x, double y) {
  if (!origin_) {
    const std::vector<wayland::OutputInfo> outputs = outputs_->read();
    const wayland::OutputInfo *main = wayland::mainOutput(outputs);
    if (main == nullptr)
      return std::nullopt;
    origin_ = DevicePoint{static_cast<double>(main->x), static_cast<double>(main->y)};
  }
  // NaN counts as the main monitor's corner, as on X11; mutter puts a point off every monitor on
  // the nearest one.
  const auto axis = [](double v, double origin) { return (std::isnan(v) ? 0.0 : v) + origin; };
  return DevicePoint{axis(x, origin_->x), axis(y, origin_->y)};
}

void GnomeInput::move(DevicePoint p) { device_->moveTo(p.x, p.y); }

unsigned GnomeInput::buttonCode(MouseButton button) const {
  return button == MouseButton::Right ? kButtonRight : kButtonLeft;
}

void GnomeInput::button(unsigned code, bool down) { device_->button(code, down); }

void GnomeInput::wheel(WheelAxis axis, std::int32_t lines) {
  // The session counts + down and right.
  if (lines != 0)
    device_->wheel(axis == WheelAxis::Vertical ? kVertical : kHorizontal, -lines);
}

std::optional<unsigned> GnomeInput::keyFor(std::uint16_t virtualKey) {
  if (const std::optional<std::uint32_t> evdev = wayland::evdevForVirtualKey(virtualKey))
    return *evdev;
  return std::nullopt;
}

std::optional<unsigned> GnomeInput::modifierKey(std::uint64_t flag) const {
  for (const ModifierKey &m : kModifierKeys)
    if (m.flag == flag)
      return m.evdev;
  return std::nullopt;
}

void GnomeInput::key(unsigned evdev, bool down) { device_->key(evdev, down); }

bool GnomeInput::keyed(const Keystroke &stroke) const {
  return stroke.keysym != 0 && keymap_->baseKeyFor(stroke.keysym).has_value();
}

bool GnomeInput::typeable(std::span<const Keystroke> strokes) {
  for (const Keystroke &stroke : strokes) {
    if (keyed(stroke))
      continue;
    // Only characters are committed: a control key the keymap lacks cannot be typed.
    if (stroke.character == 0)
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

void GnomeInput::expectText(std::span<const Keystroke> strokes) {
  commitsExpected_ = false;
  textRefused_ = !typeable(strokes);
}

bool GnomeInput::canType(std::span<const Keystroke> strokes) { return !textRefused_ && typeable(strokes); }

void GnomeInput::type(std::span<const Keystroke> strokes, std::uint64_t heldFlags) {
  const bool shiftHeld = (heldFlags & kFlagShift) != 0;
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
  for (const Keystroke &stroke : strokes) {
    if (textRefused_)
      return;
    const auto base = stroke.keysym != 0 ? keymap_->baseKeyFor(stroke.keysym) : std::nullopt;
    if (!base) {
      if (stroke.character == 0)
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

void GnomeInput::finish() {
  origin_.reset();
  textRefused_ = false;
}

} // namespace quillmar::platform::gnome
