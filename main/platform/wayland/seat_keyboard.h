// What a Wayland client can read of the seat's keyboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "main/platform/wayland/wayland_connection.h"

struct wl_seat;

namespace quillmar::platform::wayland {

// The seat's capabilities and, when it has a keyboard, that keyboard's keymap in the text format
// ("" without one): what the user's keyboard gives, unless the last keyboard used was another
// agent's.
struct SeatKeyboard {
  std::uint32_t capabilities = 0;
  std::string keymap;
};

// Reads them with two round trips. It sets the listener of `seat`, which must have none yet (a
// seat bound for this, or the one proxy a client keeps); later seat events are dropped. Nothing
// when the connection is lost.
std::optional<SeatKeyboard> readSeatKeyboard(Connection &connection, wl_seat *seat);

} // namespace quillmar::platform::wayland
