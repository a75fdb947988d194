// Where each physical key lies on a Linux keyboard: its XKB key name on a US layout, and its
// evdev code for a keymap without key names. Every backend that reads an XKB keymap (the X11
// one through the server's key names) places keys by this table. One row per key of
// platform::Key; a unit test checks that this table and the key-name table cover each other.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "main/platform/keys.h"

namespace quillmar::platform {

struct KeyPosition {
  Key key;
  std::string_view xkbName; // "RTRN"
  unsigned evdev;           // the keycode is evdev + 8 under the evdev rules
};

inline constexpr std::array kKeyPositions = {
    KeyPosition{Key::A, "AC01", 30},           KeyPosition{Key::S, "AC02", 31},
    KeyPosition{Key::D, "AC03", 32},           KeyPosition{Key::F, "AC04", 33},
    KeyPosition{Key::H, "AC06", 35},           KeyPosition{Key::G, "AC05", 34},
    KeyPosition{Key::Z, "AB01", 44},           KeyPosition{Key::X, "AB02", 45},
    KeyPosition{Key::C, "AB03", 46},           KeyPosition{Key::V, "AB04", 47},
    KeyPosition{Key::B, "AB05", 48},           KeyPosition{Key::Q, "AD01", 16},
    KeyPosition{Key::W, "AD02", 17},           KeyPosition{Key::E, "AD03", 18},
    KeyPosition{Key::R, "AD04", 19},           KeyPosition{Key::Y, "AD06", 21},
    KeyPosition{Key::T, "AD05", 20},           KeyPosition{Key::Digit1, "AE01", 2},
    KeyPosition{Key::Digit2, "AE02", 3},       KeyPosition{Key::Digit3, "AE03", 4},
    KeyPosition{Key::Digit4, "AE04", 5},       KeyPosition{Key::Digit6, "AE06", 7},
    KeyPosition{Key::Digit5, "AE05", 6},       KeyPosition{Key::Equal, "AE12", 13},
    KeyPosition{Key::Digit9, "AE09", 10},      KeyPosition{Key::Digit7, "AE07", 8},
    KeyPosition{Key::Minus, "AE11", 12},       KeyPosition{Key::Digit8, "AE08", 9},
    KeyPosition{Key::Digit0, "AE10", 11},      KeyPosition{Key::RightBracket, "AD12", 27},
    KeyPosition{Key::O, "AD09", 24},           KeyPosition{Key::U, "AD07", 22},
    KeyPosition{Key::LeftBracket, "AD11", 26}, KeyPosition{Key::I, "AD08", 23},
    KeyPosition{Key::P, "AD10", 25},           KeyPosition{Key::Return, "RTRN", 28},
    KeyPosition{Key::L, "AC09", 38},           KeyPosition{Key::J, "AC07", 36},
    KeyPosition{Key::Quote, "AC11", 40},       KeyPosition{Key::K, "AC08", 37},
    KeyPosition{Key::Semicolon, "AC10", 39},   KeyPosition{Key::Backslash, "BKSL", 43},
    KeyPosition{Key::Comma, "AB08", 51},       KeyPosition{Key::Slash, "AB10", 53},
    KeyPosition{Key::N, "AB06", 49},           KeyPosition{Key::M, "AB07", 50},
    KeyPosition{Key::Period, "AB09", 52},      KeyPosition{Key::Tab, "TAB", 15},
    KeyPosition{Key::Space, "SPCE", 57},       KeyPosition{Key::Grave, "TLDE", 41},
    KeyPosition{Key::Delete, "BKSP", 14},      KeyPosition{Key::Escape, "ESC", 1},
    KeyPosition{Key::F5, "FK05", 63},          KeyPosition{Key::F6, "FK06", 64},
    KeyPosition{Key::F7, "FK07", 65},          KeyPosition{Key::F3, "FK03", 61},
    KeyPosition{Key::F8, "FK08", 66},          KeyPosition{Key::F9, "FK09", 67},
    KeyPosition{Key::F11, "FK11", 87},         KeyPosition{Key::F10, "FK10", 68},
    KeyPosition{Key::F12, "FK12", 88},         KeyPosition{Key::Home, "HOME", 102},
    KeyPosition{Key::PageUp, "PGUP", 104},     KeyPosition{Key::ForwardDelete, "DELE", 111},
    KeyPosition{Key::F4, "FK04", 62},          KeyPosition{Key::End, "END", 107},
    KeyPosition{Key::F2, "FK02", 60},          KeyPosition{Key::PageDown, "PGDN", 109},
    KeyPosition{Key::F1, "FK01", 59},          KeyPosition{Key::Left, "LEFT", 105},
    KeyPosition{Key::Right, "RGHT", 106},      KeyPosition{Key::Down, "DOWN", 108},
    KeyPosition{Key::Up, "UP", 103},
};

// The position of the key whose key events carry `code`; null for a code that names no key.
constexpr const KeyPosition *keyPosition(std::uint16_t code) {
  for (const KeyPosition &position : kKeyPositions)
    if (keyCode(position.key) == code)
      return &position;
  return nullptr;
}

} // namespace quillmar::platform
