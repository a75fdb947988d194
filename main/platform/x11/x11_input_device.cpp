// XTest requests for the input engine, and the X11 held record.
#include "main/platform/x11/x11_input_device.h"

#include <cmath>

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "main/platform/modifier_flags.h"
#include "main/platform/x11/x11_geometry.h"
#include "main/platform/x11/x11_held_record.h"

namespace quillmar::platform::x11 {

namespace {

constexpr unsigned kLeft = 1;
constexpr unsigned kRight = 3;
constexpr unsigned kWheelUp = 4;
constexpr unsigned kWheelDown = 5;
constexpr unsigned kWheelLeft = 6;
constexpr unsigned kWheelRight = 7;

// The modifier flags in the order of modifierKeys_, with the keysym of each one's key.
constexpr struct {
  std::uint64_t flag;
  KeySym keysym;
} kModifiers[] = {
    {kFlagCommand, XK_Super_L}, {kFlagShift, XK_Shift_L}, {kFlagAlternate, XK_Alt_L}, {kFlagControl, XK_Control_L}};

} // namespace

X11InputDevice::X11InputDevice(std::unique_ptr<Connection> connection, MonitorLayout &layout)
    : connection_(std::move(connection)), layout_(layout), keyboard_(*connection_) {
  Display *d = connection_->display();
  {
    Connection::Lock lock(*connection_);
    for (std::size_t i = 0; i < std::size(kModifiers); ++i)
      modifierKeys_[i] = XKeysymToKeycode(d, kModifiers[i].keysym);
  }
  keyboard_.recordWith([this] { recordAhead(); });
  record_ = HeldRecord::open(*connection_);
  keyboard_.takeTurnsWith(record_.get());
}

X11InputDevice::~X11InputDevice() = default;

std::optional<DevicePoint> X11InputDevice::locate(double x, double y) {
  if (!space_)
    space_ = layout_.globalSpace();
  const RootPoint p = space_->toRoot(x, y);
  return DevicePoint{static_cast<double>(p.x), static_cast<double>(p.y)};
}

void X11InputDevice::move(DevicePoint p) {
  Connection::Lock lock(*connection_);
  if (connection_->lost())
    return;
  Display *d = connection_->display();
  XTestFakeMotionEvent(d, DefaultScreen(d), static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)),
                       CurrentTime);
}

unsigned X11InputDevice::buttonCode(MouseButton button) const { return button == MouseButton::Right ? kRight : kLeft; }

void X11InputDevice::button(unsigned code, bool down) {
  Connection::Lock lock(*connection_);
  if (!connection_->lost())
    XTestFakeButtonEvent(connection_->display(), code, down ? True : False, CurrentTime);
}

void X11InputDevice::wheel(WheelAxis axis, std::int32_t lines) {
  const bool vertical = axis == WheelAxis::Vertical;
  const unsigned button = vertical ? (lines >= 0 ? kWheelUp : kWheelDown) : (lines >= 0 ? kWheelLeft : kWheelRight);
  const std::int64_t count = lines < 0 ? -static_cast<std::int64_t>(lines) : lines;
  Connection::Lock lock(*connection_);
  Display *d = connection_->display();
  // Listed while its clicks are sent: a process killed between a press and its release leaves
  // the wheel button in the record, and the next agent releases it.
  wheelHeld_ = button;
  recordAhead();
  // Each click's requests may be the ones that find the server gone: none is built after that
  // (Xlib has no buffer for them then).
  for (std::int64_t i = 0; i < count && !connection_->lost(); ++i) {
    XTestFakeButtonEvent(d, button, True, CurrentTime);
    XTestFakeButtonEvent(d, button, False, CurrentTime);
  }
  wheelHeld_ = 0;
}

std::optional<unsigned> X11InputDevice::modifierKey(std::uint64_t flag) const {
  for (std::size_t i = 0; i < std::size(kModifiers); ++i)
    if (kModifiers[i].flag == flag && modifierKeys_[i] != 0)
      return modifierKeys_[i];
  return std::nullopt;
}

std::vector<unsigned> X11InputDevice::heldElsewhere(std::span<const unsigned> keys) {
  Connection::Lock lock(*connection_);
  char down[32] = {};
  XQueryKeymap(connection_->display(), down);
  std::vector<unsigned> out;
  for (const unsigned keycode : keys)
    if (keycode < 256 && (static_cast<unsigned char>(down[keycode / 8]) & (1U << (keycode % 8))) != 0)
      out.push_back(keycode);
  return out;
}

void X11InputDevice::flush() {
  Connection::Lock lock(*connection_);
  XFlush(connection_->display());
}

void X11InputDevice::sync() {
  Connection::Lock lock(*connection_);
  XSync(connection_->display(), False);
}

void X11InputDevice::finish() {
  keyboard_.finish();
  space_.reset();
}

void X11InputDevice::addHeld(HeldInput &held) const {
  if (wheelHeld_ != 0)
    held.buttons.push_back(wheelHeld_);
  keyboard_.addHeld(held);
}

void X11InputDevice::writeRecord(const HeldInput &held) {
  if (!record_)
    return;
  Connection::Lock lock(*connection_);
  record_->write(held);
}

void X11InputDevice::stop() { XLockDisplay(connection_->display()); }

void X11InputDevice::dropRecord() { record_.reset(); }

} // namespace quillmar::platform::x11
