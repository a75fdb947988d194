// The frontmost application, the windows of a process on the screen and the window list: the
// managed windows front to back, each named by its application and title.
#include <map>
#include <unordered_set>

#include <glib.h>
#include <xcb/xcb.h>

#include "main/platform/gio/desktop_entries.h"
#include "main/platform/x11/x11_window_properties.h"
#include "main/platform/x11/x11_windows.h"

namespace quillmar::platform::x11 {

using namespace ewmh;

namespace {

// How far a chain of WM_TRANSIENT_FOR is followed; dialogs of dialogs are rarely deeper.
constexpr int kTransientDepth = 8;

} // namespace

std::optional<RunningApp> X11Windows::frontmostApplication() {
  const xcb_window_t active = sync();
  if (active == XCB_NONE)
    return std::nullopt;
  return applicationOf(active);
}

std::optional<RunningApp> X11Windows::applicationOf(std::uint32_t active) {
  scratch_.assign(1, active);
  learn(scratch_);
  // A window manager may leave the id of a window that has gone: then nothing is in front.
  const Facts *facts = factsOf(active);
  if (facts == nullptr)
    return std::nullopt;

  RunningApp app;
  std::optional<std::uint32_t> pid = facts->pid;
  const std::string className = facts->windowClass.className;
  std::optional<gio::DesktopEntry> entry = entryOf(facts->windowClass);
  // A dialog names no application of its own: the window it belongs to does.
  xcb_window_t owner = facts->transientFor;
  std::unordered_set<std::uint32_t> seen{active};
  for (int depth = 0; !entry && depth < kTransientDepth && owner != XCB_NONE && owner != root_; ++depth) {
    if (!seen.insert(owner).second)
      break;
    scratch_.assign(1, owner);
    learn(scratch_);
    const Facts *ownerFacts = factsOf(owner);
    if (ownerFacts == nullptr)
      break;
    entry = entryOf(ownerFacts->windowClass);
    if (!pid)
      pid = ownerFacts->pid;
    owner = ownerFacts->transientFor;
  }
  // Else another window of the same process, the one further in front first.
  if (!entry && pid && hasStacking_) {
    learn(stacking_);
    std::map<WindowClass, bool> tried;
    for (const xcb_window_t w : stacking_) {
      const Facts *other = factsOf(w);
      if (entry || other == nullptr || other->pid != pid || seen.contains(w))
        continue;
      if (!tried.emplace(other->windowClass, true).second)
        continue;
      entry = entryOf(other->windowClass);
    }
  }
  // A process id beyond the signed range is no process id.
  if (pid && *pid <= 0x7FFFFFFFu)
    app.pid = static_cast<std::int32_t>(*pid);
  // Else the entry that runs the process's program (a first-start dialog, its only window).
  if (!entry && app.pid > 0)
    entry = gio::entryForProcess(app.pid);
  if (entry)
    app.bundleId = entry->id;
  app.name = entry && !entry->name.empty() ? entry->name : className;
  return app;
}

std::optional<std::vector<WindowInfo>> X11Windows::onScreenWindows(std::int32_t pid) {
  // One round trip brings every event sent before it (a window moved, the list changed).
  sync();
  if (!hasStacking_)
    return std::nullopt;
  learn(stacking_);

  // Only the windows of the process are placed; the rest is kept.
  scratch_.clear();
  for (const xcb_window_t w : stacking_) {
    const Facts *facts = factsOf(w);
    // A window states its process id as an unsigned 32-bit value.
    if (facts == nullptr || !facts->pid || pid < 0 || *facts->pid != static_cast<std::uint32_t>(pid) || facts->hidden ||
        facts->ignored)
      continue;
    scratch_.push_back(w);
  }
  std::vector<WindowInfo> out;
  if (scratch_.empty())
    return out;
  place(scratch_);
  const GlobalSpace space = layout_.refreshGlobalSpace();
  out.reserve(scratch_.size());
  for (const xcb_window_t window : scratch_) {
    const Facts *facts = factsOf(window);
    if (facts == nullptr || !facts->viewable || !facts->pid)
      continue;
    WindowInfo info;
    info.ownerPid = *facts->pid;
    info.bounds = frameOf(*facts, space);
    out.push_back(info);
  }
  return out;
}

std::vector<std::string> X11Windows::titlesOf(const std::vector<std::uint32_t> &windows) {
  xcb_connection_t *c = connection_;
  std::vector<std::array<xcb_get_property_cookie_t, 2>> cookies;
  cookies.reserve(windows.size());
  for (const xcb_window_t w : windows)
    cookies.push_back({askProperty(c, w, atoms_->wmName, atoms_->utf8String, kTextLength),
                       askProperty(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, kTextLength)});
  std::vector<std::string> titles;
  titles.reserve(windows.size());
  for (const auto &[utf8, latin1] : cookies) {
    const auto named = propertyReply(c, utf8);
    const auto old = propertyReply(c, latin1);
    std::string title = bytes8(named.get());
    if (title.empty()) {
      title = latin1ToUtf8(bytes8(old.get()));
    } else {
      // A client may store bytes that are not UTF-8 under the UTF-8 type.
      gchar *valid = g_utf8_make_valid(title.data(), static_cast<gssize>(title.size()));
      title = valid;
      g_free(valid);
    }
    titles.push_back(std::move(title));
  }
  return titles;
}

std::vector<ListedWindow> X11Windows::listWindows() {
  const xcb_window_t active = sync();
  if (!hasStacking_)
    return {};
  learn(stacking_);
  std::vector<std::uint32_t> listed;
  for (const xcb_window_t w : stacking_)
    if (const Facts *facts = factsOf(w); facts != nullptr && !facts->ignored)
      listed.push_back(w);
  place(listed);
  const std::vector<std::string> titles = titlesOf(listed);
  const GlobalSpace space = layout_.refreshGlobalSpace();
  std::vector<ListedWindow> out;
  out.reserve(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const xcb_window_t w = listed[i];
    ListedWindow window;
    window.id = w;
    // The look-up may learn other windows, so the facts are found again after it.
    window.app = applicationOf(w).value_or(RunningApp{});
    const Facts *facts = factsOf(w);
    if (facts == nullptr)
      continue; // gone while it was read
    window.title = titles[i];
    window.frame = frameOf(*facts, space);
    window.focused = w == active;
    window.minimized = facts->hidden;
    out.push_back(std::move(window));
  }
  return out;
}

} // namespace quillmar::platform::x11
