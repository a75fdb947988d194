// The virtual pointer and keyboard: motion, buttons, wheel steps, keys, modifiers and text.
#include "main/platform/wayland/wayland_input.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <sys/mman.h>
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

// The wlroots virtual pointer and keyboard.
class VirtualDevices final : public SeatDevices {
public:
  // Takes over the two managers, which the destructor destroys, and only borrows the seat. The
  // devices are created from the managers passed in, so both must be bound already.
  VirtualDevices(zwlr_virtual_pointer_manager_v1 *pointers, zwp_virtual_keyboard_manager_v1 *keyboards, wl_seat *seat)
      : pointerManager_(pointers), keyboardManager_(keyboards),
        pointer_(zwlr_virtual_pointer_manager_v1_create_virtual_pointer(pointers, seat)),
        keyboard_(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboards, seat)) {}
  // The devices go before the managers that made them. All four are objects of the connection, so
  // this must run while the connection still exists.
  ~VirtualDevices() override {
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    zwlr_virtual_pointer_v1_destroy(pointer_);
    zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
    zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
  }
  void motion(std::uint32_t x, std::uint32_t y, const LayoutBox &box) override {
    // The extent uses the same 1/256 pixel units as x and y, so the compositor sees a fraction of
    // the box: with a box 1920 wide the extent is 491520, and x = 245760 is its middle.
    const std::uint32_t width = static_cast<std::uint32_t>(box.width) * kUnits;
    const std::uint32_t height = static_cast<std::uint32_t>(box.height) * kUnits;
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, eventTime(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }
  void button(std::uint32_t code, bool down) override {
    zwlr_virtual_pointer_v1_button(pointer_, eventTime(), code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }
  void wheelStep(std::uint32_t axis, std::int32_t step, double value) override {
    // Source, step and frame form one group. The frame closes it, so a client takes each step as a
    // complete wheel event. A value of 15.0 travels as the 24.8 fixed-point number 3840.
    zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
    zwlr_virtual_pointer_v1_axis_discrete(pointer_, eventTime(), axis, wl_fixed_from_double(value), step);
    zwlr_virtual_pointer_v1_frame(pointer_);
  }
  void key(std::uint32_t evdev, bool down) override {
    zwp_virtual_keyboard_v1_key(keyboard_, eventTime(), evdev,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  // The compositor passes keys on without reading them: the modifiers they change are the
  // keyboard's to report.
  void modifiers(const ModifierState::Mods &m) override {
    zwp_virtual_keyboard_v1_modifiers(keyboard_, m.depressed, m.latched, m.locked, m.group);
  }
  // Hands the text over through an anonymous memory file. The result says that devices of this
  // kind type on the agent's keymap, which `open` keeps in `ownKeymap_`; it does not report on a
  // single upload.
  bool keymap(const std::string &text) override {
    const int fd = memfd_create("quillmar-keymap", MFD_CLOEXEC);
    if (fd < 0)
      return true;
    // One write may take only part of the text, so the loop goes on from where the last one
    // stopped. The keymap is sent only when the whole text is in the file, since the size
    // announced with it is that of the full text.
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
    return true;
  }

private:
  // Must stay equal to `kSubpixels`: `move` scales the point by that constant and `motion` scales
  // the box by this one, so a difference would shift every position.
  static constexpr std::uint32_t kUnits = 256;
  zwlr_virtual_pointer_manager_v1 *pointerManager_;
  zwp_virtual_keyboard_manager_v1 *keyboardManager_;
  zwlr_virtual_pointer_v1 *pointer_;
  zwp_virtual_keyboard_v1 *keyboard_;
};

// Both globals are looked up before either is bound, so a compositor that offers just one of them
// leaves nothing to clean up.
std::unique_ptr<SeatDevices> virtualDevices(Connection &c, wl_seat *seat) {
  const auto pointers = c.find("zwlr_virtual_pointer_manager_v1");
  const auto keyboards = c.find("zwp_virtual_keyboard_manager_v1");
  if (!pointers || !keyboards)
    return nullptr;
  return std::make_unique<VirtualDevices>(
      static_cast<zwlr_virtual_pointer_manager_v1 *>(c.bind(*pointers, &zwlr_virtual_pointer_manager_v1_interface, 1)),
      static_cast<zwp_virtual_keyboard_manager_v1 *>(c.bind(*keyboards, &zwp_virtual_keyboard_manager_v1_interface, 1)),
      seat);
}

constexpr std::uint32_t kSubpixels = 256;   // motion_absolute units per logical pixel
constexpr double kWheelStep = 15.0;         // the axis value of one wheel step, as wheels report it
constexpr std::size_t kStrokesPerTrip = 64; // keystrokes between waits for the compositor

constexpr std::uint32_t kButtonLeft = BTN_LEFT, kButtonRight = BTN_RIGHT;

// The key of each modifier flag.
struct ModifierKey {
  std::uint64_t flag;
  std::uint32_t evdev;
};
// Each flag stands for the left-hand key. `modifierKey` compares whole values, so a combination of
// flags matches no entry and has to be asked for flag by flag.
constexpr ModifierKey kModifierKeys[] = {{kFlagCommand, kKeyLeftSuper},
                                         {kFlagShift, kKeyLeftShift},
                                         {kFlagAlternate, kKeyLeftAlt},
                                         {kFlagControl, kKeyLeftControl}};

} // namespace

WaylandInput::WaylandInput(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
  // The process id keeps the records of agents running side by side apart. Without a prefix
  // `record_` stays empty.
  if (const std::string prefix = heldRecordPrefix(); !prefix.empty())
    record_ = prefix + std::to_string(getpid());
}

void WaylandInput::writeRecord(const HeldInput &held) {
  std::vector<std::uint32_t> buttons(held.buttons.begin(), held.buttons.end());
  std::vector<std::uint32_t> keys(held.keys.begin(), held.keys.end());
  writeHeldRecord(record_, heldRecordLines(buttons, keys));
}

std::unique_ptr<WaylandInput> WaylandInput::open(std::unique_ptr<Connection> connection) {
  return open(std::move(connection), virtualDevices);
}

std::unique_ptr<WaylandInput> WaylandInput::open(std::unique_ptr<Connection> connection, const SeatDeviceMaker &make) {
  const auto seat = connection->find("wl_seat");
  if (!seat || !connection->find("zxdg_output_manager_v1"))
    return nullptr;
  // From here `input` owns the connection and the parameter is null, hence the reference `c`. An
  // early return below runs the destructor, which copes with a seat or devices that were not made
  // yet.
  std::unique_ptr<WaylandInput> input(new WaylandInput(std::move(connection)));
  Connection &c = *input->connection_;
  input->outputs_ = std::make_unique<Outputs>(c);
  input->seat_ = static_cast<wl_seat *>(c.bind(*seat, &wl_seat_interface, 5));
  const std::optional<SeatKeyboard> seatKeymap = readSeatKeyboard(c, input->seat_);
  if (!seatKeymap)
    return nullptr;
  // The closing quote is left out of the search, so a section whose name merely begins with the
  // mark counts too.
  const bool anotherAgents = seatKeymap->keymap.find(std::string("xkb_symbols \"") + kKeymapMark) != std::string::npos;
  std::string base = !anotherAgents ? seatKeymap->keymap : std::string();
  if (!base.empty())
    input->keymap_ = TypingKeymap::make(base);
  // Reached when the seat's keymap is empty, is another agent's, does not compile or has no key to
  // spare. `base` is replaced along with it, so that `modifierState_` below follows the same
  // layout that `keymap_` types on.
  if (!input->keymap_) {
    base = keymapFromNames();
    input->keymap_ = TypingKeymap::make(base);
  }
  input->modifierState_ = ModifierState::make(base);
  if (!input->keymap_ || !input->modifierState_)
    return nullptr;

  input->devices_ = make(c, input->seat_);
  if (!input->devices_)
    return nullptr;
  // A keyboard must have its keymap before its first key.
  input->ownKeymap_ = input->devices_->keymap(input->keymap_->text());
  // These releases go straight to the devices and not through `key`, because `modifierState_`
  // never saw the matching presses.
  releaseLeftBehind([&](std::uint32_t code) { input->devices_->button(code, false); },
                    [&](std::uint32_t code) { input->devices_->key(code, false); });
  // A compositor that refuses the devices (a virtual keyboard it does not allow, say) ends the
  // connection with an error here.
  if (!c.roundtrip())
    return nullptr;
  return input;
}

// Devices and seat go while the connection is open. The round trip then gets the destroy requests
// to the compositor before the members, and with them the connection, are torn down; a lost
// connection is not asked again.
WaylandInput::~WaylandInput() {
  devices_.reset();
  if (seat_ != nullptr)
    wl_seat_destroy(seat_);
  outputs_.reset();
  if (!connection_->lost())
    connection_->roundtrip();
}

std::optional<DevicePoint> WaylandInput::locate(double x, double y) {
  // The outputs are read at the first point and kept until `finish`, so all points in between are
  // placed in the same layout.
  if (!layout_) {
    const std::vector<OutputInfo> outputs = outputs_->read();
    const OutputInfo *main = mainOutput(outputs);
    if (main == nullptr)
      return std::nullopt;
    // The box starts as the main output and grows to cover the others. Its corner can be negative,
    // when an output lies left of or above the layout's origin.
    std::int32_t left = main->x, top = main->y, right = main->x + main->width, bottom = main->y + main->height;
    for (const OutputInfo &o : outputs) {
      left = std::min(left, o.x);
      top = std::min(top, o.y);
      right = std::max(right, o.x + o.width);
      bottom = std::max(bottom, o.y + o.height);
    }
    layout_ = Layout{main->x, main->y, left, top, right - left, bottom - top};
  }
  const auto axis = [](double v, std::int32_t origin, std::int32_t start, std::int32_t size) {
    // NaN counts as the main output's corner, as on X11; the point is a whole number of subpixels.
    const double inBox = (std::isnan(v) ? 0.0 : v) + origin - start;
    // With the main output at x = 1920 in a box from 0 to 3840, the point 100.3 becomes 2020.3, or
    // 517196.8 units, rounded to 517197, which gives 2020.30078125. Points outside the box,
    // infinite ones included, end on its nearest edge.
    const double units = std::clamp(std::round(inBox * kSubpixels), 0.0, static_cast<double>(size) * kSubpixels);
    return units / kSubpixels;
  };
  return DevicePoint{axis(x, layout_->originX, layout_->x, layout_->width),
                     axis(y, layout_->originY, layout_->y, layout_->height)};
}

bool WaylandInput::lost() const { return connection_->lost(); }

void WaylandInput::move(DevicePoint p) {
  // Needs the layout that `locate` read, so a point must be located before the move and after the
  // last `finish`. Points from `locate` are whole 1/256ths and not negative, so the conversion to
  // units loses nothing.
  devices_->motion(static_cast<std::uint32_t>(std::lround(p.x * kSubpixels)),
                   static_cast<std::uint32_t>(std::lround(p.y * kSubpixels)),
                   LayoutBox{layout_->x, layout_->y, layout_->width, layout_->height});
}

unsigned WaylandInput::buttonCode(MouseButton button) const {
  return button == MouseButton::Right ? kButtonRight : kButtonLeft;
}

void WaylandInput::button(unsigned code, bool down) { devices_->button(code, down); }

void WaylandInput::wheel(WheelAxis axis, std::int32_t lines) {
  // The protocol counts + down and right.
  const std::uint32_t which =
      axis == WheelAxis::Vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
  // The sign flips because positive `lines` mean up or left here. For example, 3 lines give
  // `steps` = -3 and three events of step -1 with value -15.0; 0 lines send nothing.
  const std::int32_t steps = -lines;
  const std::int32_t step = steps < 0 ? -1 : 1;
  for (std::int32_t i = 0; i != steps; i += step) {
    devices_->wheelStep(which, step, step * kWheelStep);
    // The client library's buffer is small: what it holds goes out before it fills.
    if (!connection_->flush())
      return;
  }
}

std::optional<unsigned> WaylandInput::keyFor(std::uint16_t virtualKey) {
  if (const std::optional<std::uint32_t> evdev = evdevForVirtualKey(virtualKey))
    return *evdev;
  return std::nullopt;
}

std::optional<unsigned> WaylandInput::modifierKey(std::uint64_t flag) const {
  for (const ModifierKey &m : kModifierKeys)
    if (m.flag == flag)
      return m.evdev;
  return std::nullopt;
}

// The key goes out first, then the modifiers if it changed them: Shift down is followed by a
// report, a plain letter is not. `type` presses its keys through here too, which keeps
// `modifierState_` in step with what was sent.
void WaylandInput::key(unsigned evdev, bool down) {
  devices_->key(evdev, down);
  if (modifierState_->update(evdev, down))
    devices_->modifiers(modifierState_->mods());
}

void WaylandInput::sendKeymap() { devices_->keymap(keymap_->text()); }

namespace {

// Whether the layout types every stroke without a slot.
bool onLayout(const TypingKeymap &keymap, std::span<const Keystroke> strokes) {
  return std::all_of(strokes.begin(), strokes.end(),
                     [&](const Keystroke &stroke) { return keymap.baseKeyFor(stroke.keysym).has_value(); });
}

} // namespace

bool WaylandInput::canType(std::span<const Keystroke> strokes) {
  if (ownKeymap_)
    return true;
  return !untypeable_ && onLayout(*keymap_, strokes);
}

void WaylandInput::expectText(std::span<const Keystroke> strokes) {
  // The verdict on the whole text is kept for `canType`, so if only the second chunk has a
  // character off the layout, the first is refused as well. It holds until the next call or
  // `finish`.
  untypeable_ = !ownKeymap_ && !onLayout(*keymap_, strokes);
}

void WaylandInput::type(std::span<const Keystroke> strokes, std::uint64_t heldFlags) {
  struct Stroke {
    std::uint32_t evdev;
    bool shift;
  };
  std::vector<Stroke> batch;
  // Sends the batch and empties it; false means the connection is lost and typing stops.
  const auto send = [&] {
    // The keymap must precede the keys, since the batch may use slots bound while it was
    // collected.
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
    // Slots may be rebound now: the keys that used them are already ahead of any later keymap on
    // the stream.
    keymap_->unpin();
    batch.clear();
    // The compositor passes every key on before more follow, so that a client that reads
    // slowly finds them in its socket rather than in the compositor's full buffer.
    return connection_->roundtrip();
  };
  for (const Keystroke &stroke : strokes) {
    const std::uint32_t keysym = stroke.keysym;
    // A full batch leaves before the next stroke is looked up. If slots do not run out first, 150
    // strokes go as 64, 64 and, from the last call, 22.
    if (batch.size() >= kStrokesPerTrip && !send())
      return;
    // A key of the layout types the character as long as no modifier of the command's is held
    // (Shift is then pressed for that key alone); any other goes on a slot.
    if (heldFlags == 0)
      if (const auto base = keymap_->baseKeyFor(keysym)) {
        batch.push_back({base->evdev, base->shift});
        continue;
      }
    std::optional<std::uint32_t> evdev = keymap_->keyFor(keysym);
    if (!evdev) {
      // Every slot is pinned by the batch. Sending it unpins them, so the second lookup can rebind
      // one. With 20 slots, the 21st different character that needs one triggers this; a repeated
      // character reuses its slot.
      if (!send())
        return;
      evdev = keymap_->keyFor(keysym);
    }
    if (evdev)
      batch.push_back({*evdev, false});
  }
  // Sends the remainder. It also runs for an empty batch, which still waits for the compositor.
  send();
}

void WaylandInput::flush() { connection_->flush(); }

void WaylandInput::sync() {
  // The compositor has acted on every event once it answers.
  connection_->roundtrip();
}

void WaylandInput::finish() {
  // The next `locate` reads the outputs again and so notices a changed arrangement.
  layout_.reset();
  untypeable_ = false;
}

} // namespace quillmar::platform::wayland
