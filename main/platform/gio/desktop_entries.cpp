// Desktop-entry look-ups and launches through GIO's GDesktopAppInfo.
#include "main/platform/gio/desktop_entries.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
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

// Every installed entry that GIO would list (hidden ones are not), ordered by id.
class AllEntries {
public:
  AllEntries() : list_(g_app_info_get_all()) {
    for (GList *l = list_; l != nullptr; l = l->next)
      if (G_IS_DESKTOP_APP_INFO(l->data) && g_app_info_get_id(G_APP_INFO(l->data)) != nullptr)
        infos_.push_back(G_DESKTOP_APP_INFO(l->data));
    std::sort(infos_.begin(), infos_.end(), [](GDesktopAppInfo *a, GDesktopAppInfo *b) {
      return std::strcmp(g_app_info_get_id(G_APP_INFO(a)), g_app_info_get_id(G_APP_INFO(b))) < 0;
    });
  }
  ~AllEntries() { g_list_free_full(list_, g_object_unref); }
  AllEntries(const AllEntries &) = delete;
  AllEntries &operator=(const AllEntries &) = delete;

  const std::vector<GDesktopAppInfo *> &infos() const { return infos_; }

private:
  GList *list_;
  std::vector<GDesktopAppInfo *> infos_;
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
  if (name.empty())
    return std::nullopt;
  const std::string wanted = folded(name);
  const AllEntries all;
  GDesktopAppInfo *byId = nullptr;
  for (GDesktopAppInfo *info : all.infos()) {
    const char *localised = g_app_info_get_name(G_APP_INFO(info));
    GText plain(g_desktop_app_info_get_string(info, "Name"));
    if ((localised != nullptr && folded(localised) == wanted) || (plain.p != nullptr && folded(plain.p) == wanted))
      return entryOf(G_APP_INFO(info));
    const std::string id = g_app_info_get_id(G_APP_INFO(info));
    if (byId == nullptr && (folded(id) == wanted || folded(withoutSuffix(id)) == wanted))
      byId = info;
  }
  if (byId == nullptr)
    return std::nullopt;
  return entryOf(G_APP_INFO(byId));
}

std::optional<DesktopEntry> entryForWindow(const std::string &gtkApplicationId, const std::string &classInstance,
                                           const std::string &className) {
  if (!gtkApplicationId.empty())
    if (auto entry = entryById(gtkApplicationId))
      return entry;
  const std::string keys[] = {className, classInstance};
  const AllEntries all;
  for (const std::string &key : keys) {
    if (key.empty())
      continue;
    for (GDesktopAppInfo *info : all.infos()) {
      const char *wmClass = g_desktop_app_info_get_startup_wm_class(info);
      if (wmClass != nullptr && key == wmClass)
        return entryOf(G_APP_INFO(info));
    }
  }
  for (const std::string &key : keys) {
    if (key.empty())
      continue;
    const std::string wanted = folded(key);
    for (GDesktopAppInfo *info : all.infos())
      if (folded(withoutSuffix(g_app_info_get_id(G_APP_INFO(info)))) == wanted)
        return entryOf(G_APP_INFO(info));
  }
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

} // namespace quillmar::platform::gio
