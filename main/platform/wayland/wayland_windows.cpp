// Foreign toplevels: the activated one's application, activation; frames from sway's tree.
#include "main/platform/wayland/wayland_windows.h"

#include <algorithm>
#include <cstring>

#include <wayland-client.h>

#include "foreign-toplevel-client.h"
#include "main/platform/gio/desktop_entries.h"
#include "main/platform/wayland/sway_ipc.h"

namespace quillmar::platform::wayland {

struct WaylandWindows::Toplevel {
  zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
  std::string appId, title;
  bool activated = false, pendingActivated = false;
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
          const std::size_t count = states->size / sizeof(std::uint32_t);
          for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t state = 0;
            std::memcpy(&state, static_cast<const char *>(states->data) + i * sizeof state, sizeof state);
            if (state == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
              t->pendingActivated = true;
          }
        },
    .done =
        [](void *data, zwlr_foreign_toplevel_handle_v1 *) {
          auto *t = static_cast<Toplevel *>(data);
          if (t->pendingActivated && !t->activated)
            t->activatedAt = ++*t->clock;
          t->activated = t->pendingActivated;
        },
    .closed = [](void *data, zwlr_foreign_toplevel_handle_v1 *) { static_cast<Toplevel *>(data)->closed = true; },
    .parent = [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {},
};

struct ManagerData {
  std::vector<std::unique_ptr<Toplevel>> *toplevels;
  std::uint64_t clock = 0;
};

const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {
    .toplevel =
        [](void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle) {
          auto *manager = static_cast<ManagerData *>(data);
          auto toplevel = std::make_unique<Toplevel>();
          toplevel->handle = handle;
          toplevel->clock = &manager->clock;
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
  if (manager_ == nullptr || !connection_->roundtrip())
    return std::nullopt;
  std::erase_if(toplevels_, [](const std::unique_ptr<Toplevel> &t) { return t->closed; });
  const Toplevel *front = nullptr;
  for (const auto &t : toplevels_)
    if (t->activated && (front == nullptr || t->activatedAt > front->activatedAt))
      front = t.get();
  if (front == nullptr)
    return std::nullopt;
  RunningApp app;
  const auto entry = entryOf(front->appId);
  if (entry)
    app.bundleId = entry->id;
  app.name = entry && !entry->name.empty() ? entry->name : !front->appId.empty() ? front->appId : front->title;
  // The process: sway's focused view, when it is this application's.
  if (const auto views = swayViews())
    for (const SwayView &v : *views)
      if (v.focused && v.appId == front->appId && v.pid > 0 && v.pid <= 0x7FFFFFFF)
        app.pid = static_cast<std::int32_t>(v.pid);
  return app;
}

std::optional<std::vector<WindowInfo>> WaylandWindows::onScreenWindows(std::int32_t pid) {
  const auto views = swayViews();
  if (!views)
    return std::nullopt;
  const std::vector<OutputInfo> outputs = outputs_->read();
  const OutputInfo *main = mainOutput(outputs);
  const std::int32_t originX = main != nullptr ? main->x : 0, originY = main != nullptr ? main->y : 0;
  std::vector<WindowInfo> list;
  for (const SwayView &v : *views) {
    if (v.pid != pid)
      continue;
    list.push_back({v.pid, Rect{static_cast<double>(v.x - originX), static_cast<double>(v.y - originY),
                                static_cast<double>(v.width), static_cast<double>(v.height)}});
  }
  return list;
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
