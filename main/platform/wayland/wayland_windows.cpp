// Foreign toplevels: the activated one's application, activation; frames from sway's tree.
#include "main/platform/wayland/wayland_windows.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include <wayland-client.h>

#include "foreign-toplevel-client.h"
#include "main/platform/gio/desktop_entries.h"
#include "main/platform/wayland/sway_ipc.h"

namespace quillmar::platform::wayland {

struct WaylandWindows::Toplevel {
  zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
  std::string appId, title;
  bool activated = false, pendingActivated = false;
  bool minimized = false, pendingMinimized = false;
  std::int64_t id = 0;           // the agent's number for it, from 1
  std::uint64_t activatedAt = 0; // when it was last reported activated (a counter)
  bool closed = false;
  std::uint64_t *clock = nullptr;

  ~Toplevel() {
    if (handle != nullptr)
      zwlr_foreign_toplevel_handle_v1_destroy(handle);
  }
};

namespace {

using Toplevel = WaylandWindows::Toplevel;

const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    .title = [](void *data, zwlr_foreign_toplevel_handle_v1 *,
                const char *title) { static_cast<Toplevel *>(data)->title = title; },
    .app_id = [](void *data, zwlr_foreign_toplevel_handle_v1 *,
                 const char *appId) { static_cast<Toplevel *>(data)->appId = appId; },
    .output_enter = [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
    .output_leave = [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
    .state =
        [](void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states) {
          auto *t = static_cast<Toplevel *>(data);
          t->pendingActivated = false;
          t->pendingMinimized = false;
          const std::size_t count = states->size / sizeof(std::uint32_t);
          for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t state = 0;
            std::memcpy(&state, static_cast<const char *>(states->data) + i * sizeof state, sizeof state);
            if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
              t->pendingActivated = true;
            if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_MINIMIZED)
              t->pendingMinimized = true;
          }
        },
    .done =
        [](void *data, zwlr_foreign_toplevel_handle_v1 *) {
          auto *t = static_cast<Toplevel *>(data);
          if (t->pendingActivated && !t->activated)
            t->activatedAt = ++*t->clock;
          t->activated = t->pendingActivated;
          t->minimized = t->pendingMinimized;
        },
    .closed = [](void *data, zwlr_foreign_toplevel_handle_v1 *) { static_cast<Toplevel *>(data)->closed = true; },
    .parent = [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {},
};

struct ManagerData {
  std::vector<std::unique_ptr<Toplevel>> *toplevels;
  std::uint64_t clock = 0;
  std::int64_t lastId = 0;
};

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {
    .toplevel =
        [](void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle) {
          auto *manager = static_cast<ManagerData *>(data);
          auto toplevel = std::make_unique<Toplevel>();
          toplevel->handle = handle;
          toplevel->clock = &manager->clock;
          toplevel->id = ++manager->lastId;
          zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, toplevel.get());
          manager->toplevels->push_back(std::move(toplevel));
        },
    .finished = [](void *, zwlr_foreign_toplevel_manager_v1 *) {},
};

// One clock and list per process is enough: there is one windows source.
ManagerData managerData;

std::optional<gio::DesktopEntry> entryOf(const std::string &appId) {
  if (appId.empty())
    return std::nullopt;
  return gio::entryForWindow(appId, appId, appId);
}

// The application of a toplevel without its process: its entry by app_id, named by the entry,
// else by the app_id, else by the title.
RunningApp applicationOf(const Toplevel &t) {
  RunningApp app;
  const auto entry = entryOf(t.appId);
  if (entry)
    app.bundleId = entry->id;
  app.name = entry && !entry->name.empty() ? entry->name : !t.appId.empty() ? t.appId : t.title;
  return app;
}

bool isPid(std::int64_t pid) { return pid > 0 && pid <= 0x7FFFFFFF; }

Rect frameOf(const SwayView &v, std::pair<std::int32_t, std::int32_t> origin) {
  return {static_cast<double>(v.x - origin.first), static_cast<double>(v.y - origin.second),
          static_cast<double>(v.width), static_cast<double>(v.height)};
}

} // namespace

WaylandWindows::WaylandWindows(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
  outputs_ = std::make_unique<Outputs>(*connection_);
  if (const auto seat = connection_->find("wl_seat"))
    seat_ = static_cast<wl_seat *>(connection_->bind(*seat, &wl_seat_interface, 1));
  if (const auto manager = connection_->find("zwlr_foreign_toplevel_manager_v1")) {
    manager_ = static_cast<zwlr_foreign_toplevel_manager_v1 *>(
        connection_->bind(*manager, &zwlr_foreign_toplevel_manager_v1_interface, 3));
    managerData.toplevels = &toplevels_;
    zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &kManagerListener, &managerData);
  }
  connection_->roundtrip();
}

WaylandWindows::~WaylandWindows() {
  toplevels_.clear();
  if (manager_ != nullptr)
    zwlr_foreign_toplevel_manager_v1_stop(manager_);
  if (seat_ != nullptr)
    wl_seat_destroy(seat_);
  outputs_.reset();
}

std::optional<RunningApp> WaylandWindows::frontmostApplication() {
  if (!refresh())
    return std::nullopt;
  const Toplevel *front = nullptr;
  for (const auto &t : toplevels_)
    if (t->activated && (front == nullptr || t->activatedAt > front->activatedAt))
      front = t.get();
  if (front == nullptr)
    return std::nullopt;
  RunningApp app = applicationOf(*front);
  // The process: sway's focused view, when it is this application's.
  if (const auto views = swayViews())
    for (const SwayView &v : *views)
      if (v.focused && v.appId == front->appId && isPid(v.pid))
        app.pid = static_cast<std::int32_t>(v.pid);
  return app;
}

std::optional<std::vector<WindowInfo>> WaylandWindows::onScreenWindows(std::int32_t pid) {
  const auto views = swayViews();
  if (!views)
    return std::nullopt;
  const auto corner = origin();
  std::vector<WindowInfo> list;
  for (const SwayView &v : *views) {
    if (v.pid != pid)
      continue;
    list.push_back({v.pid, frameOf(v, corner)});
  }
  return list;
}

std::pair<std::int32_t, std::int32_t> WaylandWindows::origin() {
  const std::vector<OutputInfo> outputs = outputs_->read();
  const OutputInfo *main = mainOutput(outputs);
  return main != nullptr ? std::pair(main->x, main->y) : std::pair(0, 0);
}

bool WaylandWindows::refresh() {
  if (manager_ == nullptr || !connection_->roundtrip())
    return false;
  std::erase_if(toplevels_, [](const std::unique_ptr<Toplevel> &t) { return t->closed; });
  return true;
}

std::vector<ListedWindow> WaylandWindows::listWindows() {
  if (!refresh())
    return {};
  const auto views = swayViews();
  const auto corner = views ? origin() : std::pair(0, 0);
  // Each toplevel takes the first view of its app_id and title that no other toplevel took.
  std::vector<std::optional<std::size_t>> viewOf(toplevels_.size());
  std::vector<bool> taken(views ? views->size() : 0, false);
  for (std::size_t i = 0; i < toplevels_.size() && views; ++i)
    for (std::size_t v = 0; v < views->size(); ++v)
      if (!taken[v] && (*views)[v].appId == toplevels_[i]->appId && (*views)[v].title == toplevels_[i]->title) {
        taken[v] = true;
        viewOf[i] = v;
        break;
      }
  std::vector<std::size_t> order(toplevels_.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // Shown views in the tree's order, then the rest, the one activated last first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (viewOf[a].has_value() != viewOf[b].has_value())
      return viewOf[a].has_value();
    if (viewOf[a])
      return *viewOf[a] < *viewOf[b];
    return toplevels_[a]->activatedAt > toplevels_[b]->activatedAt;
  });
  std::vector<ListedWindow> out;
  out.reserve(order.size());
  for (const std::size_t i : order) {
    const Toplevel &t = *toplevels_[i];
    ListedWindow window;
    window.id = t.id;
    window.app = applicationOf(t);
    window.title = t.title;
    if (viewOf[i]) {
      const SwayView &v = (*views)[*viewOf[i]];
      if (isPid(v.pid))
        window.app.pid = static_cast<std::int32_t>(v.pid);
      window.frame = frameOf(v, corner);
    }
    window.focused = t.activated;
    window.minimized = t.minimized;
    out.push_back(std::move(window));
  }
  return out;
}

FocusOutcome WaylandWindows::focusWindow(std::int64_t id, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (!refresh())
    return FocusOutcome::Refused;
  const auto found = std::find_if(toplevels_.begin(), toplevels_.end(),
                                  [&](const std::unique_ptr<Toplevel> &t) { return t->id == id; });
  if (found == toplevels_.end())
    return FocusOutcome::UnknownWindow;
  if (seat_ == nullptr)
    return FocusOutcome::Refused;
  // A round trip may close and drop it: it is found again by its id each time.
  const std::int64_t wanted = (*found)->id;
  if ((*found)->minimized)
    zwlr_foreign_toplevel_handle_v1_unset_minimized((*found)->handle);
  zwlr_foreign_toplevel_handle_v1_activate((*found)->handle, seat_);
  while (true) {
    if (!refresh())
      return FocusOutcome::Refused;
    const auto now = std::find_if(toplevels_.begin(), toplevels_.end(),
                                  [&](const std::unique_ptr<Toplevel> &t) { return t->id == wanted; });
    if (now == toplevels_.end())
      return FocusOutcome::UnknownWindow; // closed meanwhile
    if ((*now)->activated)
      return FocusOutcome::Focused;
    if (std::chrono::steady_clock::now() >= deadline)
      return FocusOutcome::TimedOut;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool WaylandWindows::activate(const std::string &application) {
  if (manager_ == nullptr || seat_ == nullptr || !connection_->roundtrip())
    return false;
  Toplevel *pick = nullptr;
  for (const auto &t : toplevels_) {
    if (t->closed)
      continue;
    const auto entry = entryOf(t->appId);
    if (entry && entry->id == application && (pick == nullptr || t->activatedAt > pick->activatedAt))
      pick = t.get();
  }
  if (pick == nullptr)
    return false;
  zwlr_foreign_toplevel_handle_v1_activate(pick->handle, seat_);
  return connection_->roundtrip();
}

} // namespace quillmar::platform::wayland
