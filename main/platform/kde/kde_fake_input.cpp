// Pointer, wheel and keys through KWin's fake input.
#include "main/platform/kde/kde_fake_input.h"

#include <wayland-client.h>

#include "fake-input-client.h"
#include "main/platform/wayland/wayland_connection.h"

namespace quillmar::platform::kde {

namespace {

// Turns pointer motions, buttons, wheel steps and keys into requests of KWin's fake input
// protocol. fakeInput finds the global on the connection, binds it and hands the proxy to a
// FakeInput, which authenticates in its constructor, before it can send an event. Events are then
// passed straight on, and the one thing remembered between them is whether a first motion has gone
// out. The object holds the connection by reference, so the connection must outlive it.
constexpr double kUnits = 256; // the motion's units per logical pixel

class FakeInput final : public wayland::SeatDevices {
public:
  FakeInput(wayland::Connection &connection, org_kde_kwin_fake_input *fake) : connection_(connection), fake_(fake) {
    org_kde_kwin_fake_input_authenticate(fake_, "Quillmar", "Drives the pointer and keyboard for its host program");
  }
  ~FakeInput() override { org_kde_kwin_fake_input_destroy(fake_); }

  // x and y count 1/256 of a logical pixel from the box's corner: with box.x 1920 and x 640 the
  // position is 1920 + 2.5 = 1922.5. wl_fixed_t has 8 fraction bits too, so the conversion keeps
  // that precision.
  void motion(std::uint32_t x, std::uint32_t y, const wayland::LayoutBox &box) override {
    const wl_fixed_t fx = wl_fixed_from_double(box.x + x / kUnits);
    const wl_fixed_t fy = wl_fixed_from_double(box.y + y / kUnits);
    org_kde_kwin_fake_input_pointer_motion_absolute(fake_, fx, fy);
    // Later motions end here, queued without a round trip; only the first waits for the
    // compositor.
    if (moved_)
      return;
    moved_ = true;
    connection_.roundtrip();
    org_kde_kwin_fake_input_pointer_motion_absolute(fake_, fx, fy);
    connection_.roundtrip();
  }
  void button(std::uint32_t code, bool down) override {
    org_kde_kwin_fake_input_button(fake_, code,
                                   down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  }
  void wheelStep(std::uint32_t axis, std::int32_t, double value) override {
    org_kde_kwin_fake_input_axis(fake_, axis, wl_fixed_from_double(value));
  }
  void key(std::uint32_t evdev, bool down) override {
    org_kde_kwin_fake_input_keyboard_key(fake_, evdev,
                                         down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  }
  void modifiers(const wayland::ModifierState::Mods &) override {}
  bool keymap(const std::string &) override { return false; }

private:
  wayland::Connection &connection_;
  org_kde_kwin_fake_input *fake_;
  bool moved_ = false;
};

} // namespace

std::unique_ptr<wayland::SeatDevices> fakeInput(wayland::Connection &connection, wl_seat *) {
  const auto global = connection.find("org_kde_kwin_fake_input");
  if (!global || global->version < 4)
    return nullptr;
  auto *fake = static_cast<org_kde_kwin_fake_input *>(connection.bind(*global, &org_kde_kwin_fake_input_interface, 4));
  return std::make_unique<FakeInput>(connection, fake);
}

} // namespace quillmar::platform::kde
