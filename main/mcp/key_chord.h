// The key syntax of MCP hosts ("ctrl+shift+t", "Page_Down", "KP_Enter") read onto the key table.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmar::mcp {

// One press: a key name of the key table and the line protocol's modifier names held with it.
struct KeyChord {
  std::string key;
  std::vector<std::string> modifiers;

  bool operator==(const KeyChord &) const = default;
};

// Reads one or more chords separated by blanks ("ctrl+a Delete"), each of modifier names and
// one key joined by '+', case-insensitively. Key and modifier names are those of the usual
// X keysyms (Return, BackSpace, Delete, Page_Up, bracketleft, KP_Enter, super) and those of the
// key table itself. A name that maps onto no key gives "unknown_key:" + the name as written;
// text without a chord gives "missing_key".
std::variant<std::vector<KeyChord>, std::string> parseKeyChords(std::string_view text);

// The line protocol's name for a modifier ("ctrl", "shift", "alt", "cmd"), or "" for a name
// that is none (case-insensitive: control, option, super, win, meta and cmd are accepted).
std::string modifierName(std::string_view name);

} // namespace quillmar::mcp
