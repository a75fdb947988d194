// Reading the seat's keyboard keymap.
#include "main/platform/wayland/seat_keyboard.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

namespace quillmar::platform::wayland {

namespace {

// Learns a seat's capabilities and its keymap text by blocking round trips. The first brings the
// capabilities; only if they include a keyboard is one requested, and the second brings its
// keymap. Both listeners write through their data pointer into the SeatKeyboard that
// readSeatKeyboard is filling.
const wl_seat_listener kSeatListener = {
    .capabilities = [](void *data, wl_seat *,
                       std::uint32_t caps) { static_cast<SeatKeyboard *>(data)->capabilities = caps; },
    .name = [](void *, wl_seat *, const char *) {},
};

// Events of no interest still need an empty handler: libwayland aborts on an event whose handler
// is null.
const wl_keyboard_listener kKeyboardListener = {
    .keymap =
        [](void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd, std::uint32_t size) {
          if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
            // Private, as the protocol demands from wl_seat version 7 on, where a shared mapping
            // may fail.
            void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
              const char *text = static_cast<const char *>(map);
              // `size` counts the terminator, which strnlen leaves out of the text.
              static_cast<SeatKeyboard *>(data)->keymap.assign(text, strnlen(text, size));
              munmap(map, size);
            }
          }
          // The descriptor is the client's to close, also when the format is not read or the
          // mapping fails.
          close(fd);
        },
    .enter = [](void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {},
    .leave = [](void *, wl_keyboard *, std::uint32_t, wl_surface *) {},
    .key = [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .modifiers = [](void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                    std::uint32_t) {},
    .repeat_info = [](void *, wl_keyboard *, std::int32_t, std::int32_t) {},
};

} // namespace

std::optional<SeatKeyboard> readSeatKeyboard(Connection &c, wl_seat *seat) {
  SeatKeyboard seatKeyboard;
  wl_seat_add_listener(seat, &kSeatListener, &seatKeyboard);
  if (!c.roundtrip())
    return std::nullopt;
  if ((seatKeyboard.capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0) {
    wl_keyboard *keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(keyboard, &kKeyboardListener, &seatKeyboard);
    const bool answered = c.roundtrip();
    // The release request exists only from that version on; below it just the client's proxy can
    // go. Done before `answered` is looked at, so a lost connection does not leak the proxy.
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION)
      wl_keyboard_release(keyboard);
    else
      wl_keyboard_destroy(keyboard);
    if (!answered)
      return std::nullopt;
  }
  // The listener's data lives here only: later capability changes are of no interest.
  static SeatKeyboard ignored;
  wl_proxy_set_user_data(reinterpret_cast<wl_proxy *>(seat), &ignored);
  return seatKeyboard;
}

} // namespace quillmar::platform::wayland
