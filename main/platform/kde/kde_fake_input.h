// KWin's org_kde_kwin_fake_input as the seat devices of the Wayland input.
#pragma once

#include <memory>

#include "main/platform/wayland/seat_devices.h"

namespace quillmar::platform::kde {

// Binds org_kde_kwin_fake_input (v4: absolute motion and keys) and authenticates; null when
// KWin does not offer it, which it does only to a client that its desktop file authorises
// (`X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input` with `Exec` the client's real path).
//
// Motion is absolute in KWin's layout (logical pixels, wl_fixed); buttons and keys by evdev
// code; a wheel step is an axis event of the step's value (KWin makes no discrete steps of it).
// Keys go through KWin's own keyboard, so KWin follows the modifiers and the keymap is the
// user's: `keymap` is false. The first motion of the devices is sent twice with a round trip
// after each: KWin makes its fake pointer on the first event, and a click right after it was
// seen lost. Reader thread, on `connection`.
std::unique_ptr<wayland::SeatDevices> fakeInput(wayland::Connection &connection, wl_seat *seat);

} // namespace quillmar::platform::kde
