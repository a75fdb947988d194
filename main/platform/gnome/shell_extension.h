// The agent's GNOME Shell extension, as the agent reaches it on the session bus.
#pragma once

#include <string>

#include "main/platform/gnome/gnome_bus.h"

namespace quillmar::platform::gnome {

// org.quillmar.Shell (extension/quillmar-agent@quillmar): text committed through the shell's
// input method, into the focused text-input client. Any thread.
class ShellExtension {
public:
  static constexpr const char *kName = "org.quillmar.Shell";
  // The longest text one commit takes, in UTF-16 units (the extension refuses longer ones).
  static constexpr std::size_t kMaxCommit = 4096;

  explicit ShellExtension(Bus &bus) : bus_(bus) {}

  // Whether the extension is enabled in the running shell now.
  bool present() { return bus_.hasOwner(kName); }

  // Commits `utf8` (no control characters, at most kMaxCommit UTF-16 units); false when the
  // extension is gone or refused it.
  bool commit(const std::string &utf8);

private:
  Bus &bus_;
};

// `c` in UTF-8, appended to `out`.
void appendUtf8(char32_t c, std::string &out);

} // namespace quillmar::platform::gnome
