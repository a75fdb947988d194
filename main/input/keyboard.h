// Keyboard input: one named key with modifiers ("key") and text typed in chunks ("type").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "main/platform/events.h"
#include "main/service/dispatcher.h"

namespace quillmar::input {

// Text travels in chunks of this many UTF-16 code units, each on one key-down/key-up pair.
inline constexpr std::size_t kTextChunkUnits = 20;

// Pauses, in microseconds.
inline constexpr std::uint32_t kKeyHoldMicros = 8000;   // key: between key-down and key-up
inline constexpr std::uint32_t kChunkHoldMicros = 6000; // type: between a chunk's down and up
inline constexpr std::uint32_t kChunkGapMicros = 20000; // type: after each chunk's key-up

// Presses and releases the key named `name` (any case) with `flags` on both events. False when
// the name is not a key name or an event cannot be made; then nothing is posted.
bool postKey(platform::EventPoster &poster, std::string_view name, std::uint64_t flags);

// Types `text` (UTF-16 code units) as chunks attached to key events with key code 0 and no
// flags. True when every chunk was posted, also for empty text; chunks already posted when an
// event cannot be made stay posted.
bool postText(platform::EventPoster &poster, std::u16string_view text);

// The UTF-16 code units of valid UTF-8 text, a leading U+FEFF kept.
std::u16string utf16(std::string_view utf8);

// Whether UTF-16 text holds a noncharacter (U+FDD0 to U+FDEF, or the last two code points of any
// plane: U+FFFE, U+FFFF, ..., U+10FFFF).
bool hasNoncharacter(std::u16string_view text);

// "key": gate, "missing_key", then postKey ("unknown_key:" + the name as sent).
service::Response handleKey(const service::Command &command);

// "type": gate, "missing_text", "type_failed" for a text with a noncharacter (nothing posted),
// then postText ("type_failed"); ignores the modifiers.
service::Response handleType(const service::Command &command);

} // namespace quillmar::input
