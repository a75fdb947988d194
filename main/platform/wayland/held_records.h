// The records of held input that an agent on a Wayland compositor leaves for its successor.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform::wayland {

// The prefix of the records on the compositor named by WAYLAND_DISPLAY:
// "<runtime folder>/quillmar-held-<display>-", to which a record adds its writer's pid; "" without
// a runtime folder.
std::string heldRecordPrefix();

// Writes `lines` ("b CODE" and "k CODE" lines, each ending in LF) as the record at `path`, whole
// or not at all, with its writer's line first; removes the record when `lines` is empty.
void writeHeldRecord(const std::string &path, const std::string &lines);

// The lines of every record under `prefix` whose writer no longer runs (by pid and start time),
// each record removed once read. A live agent's record, one whose pid went to another process,
// a record that names no writer, a link or a file of another user's is never read.
std::vector<std::string> takeLeftBehindRecords(const std::string &prefix);

// The lines of a record: "b CODE" for each button, then "k CODE" for each key (evdev codes).
std::string heldRecordLines(const std::vector<std::uint32_t> &buttons, const std::vector<std::uint32_t> &keys);

// Takes the records of the compositor's gone agents (takeLeftBehindRecords) and lets go of what
// they list: `button` for each left or right button, `key` for each key below 0x300.
void releaseLeftBehind(const std::function<void(std::uint32_t)> &button, const std::function<void(std::uint32_t)> &key);

} // namespace quillmar::platform::wayland
