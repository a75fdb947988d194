// Key names and modifier flags: the words hosts use for keys, turned into codes and masks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "main/platform/modifier_flags.h"

namespace quillmar::input {

// The virtual key code of each physical key (`platform::keyCode` of its `platform::Key`), by the
// host's name for it (all lower case), aliases included.
extern const std::unordered_map<std::string, std::uint16_t> kKeyCodes;

// Modifier flag bits, as the events carry them.
using platform::kFlagAlternate;
using platform::kFlagCommand;
using platform::kFlagControl;
using platform::kFlagSecondaryFn;
using platform::kFlagShift;

// The Unicode default lower-case mapping of UTF-8 text, independent of any locale.
std::string lowercase(std::string_view text);

// The mask of the recognised modifier names in `names` (case-insensitive); unknown names are
// skipped, absent counts as empty.
std::uint64_t modifierFlags(const std::optional<std::vector<std::string>> &names);

// The key code for `name` after lower-casing, or nothing when the name is not in kKeyCodes.
std::optional<std::uint16_t> resolveKey(std::string_view name);

} // namespace quillmar::input
