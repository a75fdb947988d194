// What the parts of X11Keyboard share: the presses kept until the server has surely handled them,
// the spare keycodes' claims on the root window, and the case rule for spare levels.
#pragma once

#include <cstddef>
#include <cstdint>

#include <xkbcommon/xkbcommon.h>

#include "main/platform/x11/x11_key_pool.h"
#include "main/platform/x11/x11_keyboard.h"

namespace quillmar::platform::x11 {

// Lists, on the root window, the spare keycodes that agents have bound, each with the keysyms
// it was bound to (five CARDINALs: the keycode, then one keysym per level), so that a later
// agent on the same server takes them back while they still hold exactly that.
constexpr const char *kClaimedProperty = "_QUILLMAR_SPARE_KEYCODES";
constexpr std::size_t kClaimFields = 5;
constexpr long kMaxClaims = 256;

// An upper-case letter with a lower-case form of its own. Alone on a level without Shift it
// would be read in lower case by a client that applies the core keymap's case rule (a key
// whose Shift level is empty gives the lower-case form without Shift).
inline bool isUpperCase(std::uint32_t keysym) {
  return xkb_keysym_to_lower(keysym) != keysym && xkb_keysym_to_upper(keysym) == keysym;
}

struct X11Keyboard::SentStroke {
  unsigned long serial = 0; // the request that pressed the key
  KeyPool::Clock::time_point sent{};
  unsigned keycode = 0;
  unsigned modifiers = 0;
  std::uint32_t keysym = 0;
};

} // namespace quillmar::platform::x11
