// Desktop-entry look-ups and launches through GIO's GDesktopAppInfo.
#include "main/platform/gio/desktop_entries.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace quillmar::platform::gio {

namespace {

constexpr std::string_view kSuffix = ".desktop";

// Owns one reference of a GObject.
template <typename T> struct Ref {
  T *p = nullptr;
  explicit Ref(T *object) : p(object) {}
  ~Ref() {
    if (p != nullptr)
      g_object_unref(p);
  }
  Ref(const Ref &) = delete;
  Ref &operator=(const Ref &) = delete;
};

// Owns one g_malloc'ed string.
struct GText {
  char *p;
  explicit GText(char *s) : p(s) {}
  ~GText() { g_free(p); }
  GText(const GText &) = delete;
  GText &operator=(const GText &) = delete;
};

std::string validUtf8(const char *text) {
  if (text == nullptr)
    return {};
  GText valid(g_utf8_make_valid(text, -1));
  return valid.p;
}

std::string folded(const std::string &text) {
  GText f(g_utf8_casefold(text.c_str(), static_cast<gssize>(text.size())));
  return f.p;
}

std::string withoutSuffix(std::string id) {
  if (id.size() > kSuffix.size() && id.ends_with(kSuffix))
    id.resize(id.size() - kSuffix.size());
  return id;
}

DesktopEntry entryOf(GAppInfo *info) {
  return {withoutSuffix(validUtf8(g_app_info_get_id(info))), validUtf8(g_app_info_get_name(info))};
}

std::string fileName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// The program an entry's Exec line runs when that is all it runs: no argument but field codes
// ("%U"). An interpreter with its script, or the application with an option (its settings
// window), is no program of the entry's own.
struct Program {
  std::string path; // found on PATH, symbolic links resolved; empty when there is none
  std::string name; // the file name the Exec line gives
};

Program programOf(GDesktopAppInfo *info) {
  GText exec(g_desktop_app_info_get_string(info, "Exec"));
  gint argc = 0;
  gchar **argv = nullptr;
  if (exec.p == nullptr || !g_shell_parse_argv(exec.p, &argc, &argv, nullptr))
    return {};
  Program program;
  const bool alone = std::all_of(argv + 1, argv + argc, [](const gchar *arg) {
    return arg[0] == '%' && arg[1] != '\0' && arg[1] != '%' && arg[2] == '\0';
  });
  if (alone) {
    program.name = fileName(argv[0]);
    GText found(g_find_program_in_path(argv[0]));
    if (found.p != nullptr) {
      const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(found.p, nullptr), &std::free);
      program.path = resolved ? resolved.get() : "";
    }
  }
  g_strfreev(argv);
  return program;
}

// The first NUL-terminated field of /proc/PID/cmdline, or of any file.
std::string firstField(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return {};
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0)
    return {};
  return std::string(buffer, strnlen(buffer, static_cast<std::size_t>(n)));
}

// What the look-ups by name and by window need of one installed entry.
struct CatalogEntry {
  std::string gioId; // with ".desktop"
  DesktopEntry entry;
  std::string foldedId;        // without ".desktop", case-folded
  std::string foldedName;      // localised Name, case-folded
  std::string foldedPlainName; // untranslated Name, case-folded
  std::string startupWmClass;
  Program program;
};
using Entries = std::vector<CatalogEntry>;

// The installed entries that GIO lists (hidden ones are not), ordered by id. Reading them means
// parsing every desktop file, so the list is kept until GIO reports a change to the installed
// applications; GIO watches the folders and reports through the main loop of the thread that
// first asked.
class Catalog {
public:
  static Catalog &instance() {
    static Catalog catalog;
    return catalog;
  }

  std::shared_ptr<const Entries> entries() {
    std::lock_guard lock(mutex_);
    // Marked fresh before reading, so that a change during the read marks it stale again.
    if (stale_.exchange(false) || entries_ == nullptr)
      entries_ = read();
    return entries_;
  }

private:
  Catalog() : monitor_(g_app_info_monitor_get()) {
    g_signal_connect(
        monitor_, "changed",
        G_CALLBACK(+[](GAppInfoMonitor *, gpointer self) { static_cast<Catalog *>(self)->stale_.store(true); }), this);
  }

  static std::shared_ptr<const Entries> read() {
    auto entries = std::make_shared<Entries>();
    GList *list = g_app_info_get_all();
    for (GList *l = list; l != nullptr; l = l->next) {
      if (!G_IS_DESKTOP_APP_INFO(l->data) || g_app_info_get_id(G_APP_INFO(l->data)) == nullptr)
        continue;
      auto *info = G_DESKTOP_APP_INFO(l->data);
      CatalogEntry e;
      e.gioId = g_app_info_get_id(G_APP_INFO(info));
      e.entry = entryOf(G_APP_INFO(info));
      e.foldedId = folded(e.entry.id);
      e.foldedName = folded(e.entry.name);
      GText plain(g_desktop_app_info_get_string(info, "Name"));
      e.foldedPlainName = plain.p != nullptr ? folded(validUtf8(plain.p)) : std::string();
      const char *wmClass = g_desktop_app_info_get_startup_wm_class(info);
      e.startupWmClass = wmClass != nullptr ? wmClass : "";
      e.program = programOf(info);
      entries->push_back(std::move(e));
    }
    g_list_free_full(list, g_object_unref);
    std::sort(entries->begin(), entries->end(),
              [](const CatalogEntry &a, const CatalogEntry &b) { return a.gioId < b.gioId; });
    return entries;
  }

  GAppInfoMonitor *monitor_; // lives as long as the process
  std::mutex mutex_;
  std::atomic<bool> stale_{true};
  std::shared_ptr<const Entries> entries_;
};

GDesktopAppInfo *appInfoById(const std::string &id) {
  if (id.empty() || id.find('\0') != std::string::npos)
    return nullptr;
  const std::string full = id.ends_with(kSuffix) ? id : id + std::string(kSuffix);
  return g_desktop_app_info_new(full.c_str());
}

void newSession(gpointer) { setsid(); }

} // namespace

std::optional<DesktopEntry> entryById(const std::string &id) {
  Ref<GDesktopAppInfo> info(appInfoById(id));
  if (info.p == nullptr)
    return std::nullopt;
  return entryOf(G_APP_INFO(info.p));
}

std::optional<DesktopEntry> entryByName(const std::string &name) {
  // No installed name holds a NUL; one in the request must not cut it short.
  if (name.empty() || name.find('\0') != std::string::npos)
    return std::nullopt;
  const std::string wanted = folded(name);
  const std::string wantedId = folded(withoutSuffix(name));
  const auto entries = Catalog::instance().entries();
  const CatalogEntry *byId = nullptr;
  for (const CatalogEntry &e : *entries) {
    if (e.foldedName == wanted || e.foldedPlainName == wanted)
      return e.entry;
    if (byId == nullptr && e.foldedId == wantedId)
      byId = &e;
  }
  if (byId == nullptr)
    return std::nullopt;
  return byId->entry;
}

std::optional<DesktopEntry> entryForWindow(const std::string &gtkApplicationId, const std::string &classInstance,
                                           const std::string &className) {
  const auto entries = Catalog::instance().entries();
  if (!gtkApplicationId.empty()) {
    const std::string gioId = gtkApplicationId + std::string(kSuffix);
    for (const CatalogEntry &e : *entries)
      if (e.gioId == gioId)
        return e.entry;
  }
  const std::string keys[] = {className, classInstance};
  for (const std::string &key : keys)
    for (const CatalogEntry &e : *entries)
      if (!key.empty() && e.startupWmClass == key)
        return e.entry;
  for (const std::string &key : keys) {
    const std::string wanted = folded(key);
    for (const CatalogEntry &e : *entries)
      if (!key.empty() && e.foldedId == wanted)
        return e.entry;
  }
  return std::nullopt;
}

std::optional<DesktopEntry> entryForProcess(std::int32_t pid) {
  if (pid <= 0)
    return std::nullopt;
  const std::string proc = "/proc/" + std::to_string(pid);
  char exe[4096];
  const ssize_t n = ::readlink((proc + "/exe").c_str(), exe, sizeof exe);
  const auto entries = Catalog::instance().entries();
  if (n > 0 && static_cast<std::size_t>(n) < sizeof exe) {
    const std::string executable(exe, static_cast<std::size_t>(n));
    for (const CatalogEntry &e : *entries)
      if (!e.program.path.empty() && e.program.path == executable)
        return e.entry;
    return std::nullopt;
  }
  // Another user's process hides its executable; its command line is still readable.
  const std::string name = fileName(firstField(proc + "/cmdline"));
  for (const CatalogEntry &e : *entries)
    if (!name.empty() && e.program.name == name)
      return e.entry;
  return std::nullopt;
}

bool launch(const std::string &id) {
  Ref<GDesktopAppInfo> info(appInfoById(id));
  if (info.p == nullptr)
    return false;
  // The application must not write into the agent's response stream, nor read its requests.
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0)
    return false;
  GError *error = nullptr;
  const gboolean started =
      g_desktop_app_info_launch_uris_as_manager_with_fds(info.p, nullptr, nullptr, G_SPAWN_SEARCH_PATH, newSession,
                                                         nullptr, nullptr, nullptr, devNull, devNull, devNull, &error);
  ::close(devNull);
  if (error != nullptr)
    g_error_free(error);
  return started != FALSE;
}

bool openByName(const std::string &name, std::chrono::milliseconds wait,
                const std::function<void(const std::string &, std::function<void(bool)>)> &open) {
  const auto entry = entryByName(name);
  if (!entry)
    return false;
  auto opened = std::make_shared<std::promise<bool>>();
  std::future<bool> result = opened->get_future();
  open(entry->id, [opened](bool ok) { opened->set_value(ok); });
  if (result.wait_for(wait) != std::future_status::ready)
    return false;
  return result.get();
}

} // namespace quillmar::platform::gio
