// Calls to the agent's shell extension.
#include "main/platform/gnome/shell_extension.h"

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::platform::gnome {

bool ShellExtension::commit(const std::string &utf8) {
  Variant answer = bus_.call(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "CommitText",
                             g_variant_new("(s)", utf8.c_str()), "(b)");
  gboolean committed = FALSE;
  if (answer)
    g_variant_get(answer.get(), "(b)", &committed);
  return committed != FALSE;
}

bool ShellExtension::canCommit() {
  Variant answer = bus_.call(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "CanCommit", nullptr, "(b)");
  gboolean focused = FALSE;
  if (answer)
    g_variant_get(answer.get(), "(b)", &focused);
  return focused != FALSE;
}

std::optional<std::vector<ShellWindow>> ShellExtension::windows() {
  Variant answer = bus_.call(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "Windows", nullptr, "(s)");
  if (!answer)
    return std::nullopt;
  const gchar *answered = nullptr;
  g_variant_get(answer.get(), "(&s)", &answered);
  const nlohmann::json list = nlohmann::json::parse(answered != nullptr ? answered : "", nullptr, false);
  if (!list.is_array())
    return std::nullopt;
  std::vector<ShellWindow> out;
  for (const nlohmann::json &w : list) {
    if (!w.is_object() || !w.contains("id") || !w["id"].is_number_unsigned())
      continue;
    ShellWindow s;
    s.id = w["id"].get<std::uint64_t>();
    const auto text = [&](const char *key) {
      return w.contains(key) && w[key].is_string() ? w[key].get<std::string>() : "";
    };
    const auto number = [&](const char *key) {
      return w.contains(key) && w[key].is_number() ? w[key].get<double>() : 0.0;
    };
    const auto flag = [&](const char *key) { return w.contains(key) && w[key].is_boolean() && w[key].get<bool>(); };
    s.appId = text("app_id");
    s.appName = text("app_name");
    s.title = text("title");
    const double pid = number("pid");
    s.pid = pid > 0 && pid < 4194304 ? static_cast<std::int32_t>(pid) : 0;
    s.frame = Rect{number("x"), number("y"), number("w"), number("h")};
    s.focused = flag("focused");
    s.minimized = flag("minimized");
    out.push_back(std::move(s));
  }
  return out;
}

bool ShellExtension::activate(std::uint64_t id) {
  Variant answer = bus_.call(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "Activate",
                             g_variant_new("(t)", static_cast<guint64>(id)), "(b)");
  gboolean activated = FALSE;
  if (answer)
    g_variant_get(answer.get(), "(b)", &activated);
  return activated != FALSE;
}

std::optional<std::pair<int, int>> ShellExtension::pointer() {
  Variant answer = bus_.call(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "Pointer", nullptr, "(ii)");
  if (!answer)
    return std::nullopt;
  gint32 x = 0, y = 0;
  g_variant_get(answer.get(), "(ii)", &x, &y);
  return std::pair<int, int>{x, y};
}

std::optional<ShellShot> ShellExtension::screenshot(int x, int y, int width, int height, bool withPointer) {
  // A memory file of the agent's own: the extension gets a duplicate of its descriptor and
  // writes the PNG into it; nothing on disk, nothing the extension opens by name.
  const int fd = memfd_create("quillmar-shell-shot", MFD_CLOEXEC);
  if (fd < 0)
    return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  Variant answer =
      bus_.callWithFd(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "Screenshot",
                      g_variant_new("(iiiibh)", x, y, width, height, withPointer ? TRUE : FALSE, 0), fd, "(biiii)");
  if (!answer)
    return std::nullopt;
  gboolean written = FALSE;
  ShellShot shot;
  g_variant_get(answer.get(), "(biiii)", &written, &shot.x, &shot.y, &shot.width, &shot.height);
  struct stat st {};
  if (written == FALSE || shot.width <= 0 || shot.height <= 0 || fstat(fd, &st) != 0 || st.st_size <= 0)
    return std::nullopt;
  shot.png.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < shot.png.size()) {
    const ssize_t n = pread(fd, shot.png.data() + done, shot.png.size() - done, static_cast<off_t>(done));
    if (n <= 0)
      return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return shot;
}

bool ShellExtension::hideSprites(bool hidden) {
  Variant answer = bus_.call(kName, "/org/quillmar/Shell", "org.quillmar.Shell1", "SpritesHidden",
                             g_variant_new("(b)", hidden ? TRUE : FALSE), "(b)");
  gboolean done = FALSE;
  if (answer)
    g_variant_get(answer.get(), "(b)", &done);
  return done != FALSE;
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
