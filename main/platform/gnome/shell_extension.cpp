// Calls to the agent's shell extension.
#include "main/platform/gnome/shell_extension.h"

#include <gio/gio.h>

namespace quillmar::platform::gnome {

bool ShellExtension::commit(const std::string &utf8) {
  Variant answer = bus_.call(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "CommitText",
                             g_variant_new("(s)", utf8.c_str()), "(b)");
  gboolean committed = FALSE;
  if (answer)
    g_variant_get(answer.get(), "(b)", &committed);
  return committed != FALSE;
}

void appendUtf8(char32_t c, std::string &out) {
  const auto byte = [&](std::uint32_t v) { out.push_back(static_cast<char>(static_cast<unsigned char>(v))); };
  const auto v = static_cast<std::uint32_t>(c);
  if (v < 0x80) {
    byte(v);
  } else if (v < 0x800) {
    byte(0xC0 | (v >> 6));
    byte(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    byte(0xE0 | (v >> 12));
    byte(0x80 | ((v >> 6) & 0x3F));
    byte(0x80 | (v & 0x3F));
  } else {
    byte(0xF0 | (v >> 18));
    byte(0x80 | ((v >> 12) & 0x3F));
    byte(0x80 | ((v >> 6) & 0x3F));
    byte(0x80 | (v & 0x3F));
  }
}

} // namespace quillmar::platform::gnome
