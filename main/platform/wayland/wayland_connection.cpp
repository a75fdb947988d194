// Connecting to the compositor, its registry, and waiting for it with a deadline.
#include "main/platform/wayland/wayland_connection.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <poll.h>

#include <wayland-client.h>

namespace quillmar::platform::wayland {

namespace {

std::atomic<void (*)()> lossHook{nullptr};
std::atomic<bool> watching{false};
std::atomic<bool> compositorGone{false};

// The cast drops the fraction, so one is added: 0.4 ms left gives 1 and poll still sleeps instead
// of spinning. A deadline 3 ms past gives -2, clamped to 0, since a negative timeout would make
// poll wait forever.
int millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 0, 60000));
}

} // namespace

std::uint32_t eventTime() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds are widened to 64 bits before the multiplication; the cast then keeps the low 32 bits,
  // so the stamp wraps about every 49.7 days.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000);
}

std::unique_ptr<Connection> Connection::open() {
  // wl_display_connect would fall back to "wayland-0" without either variable; a session that
  // names no compositor has none for the agent.
  const char *name = std::getenv("WAYLAND_DISPLAY");
  const char *socket = std::getenv("WAYLAND_SOCKET");
  if ((name == nullptr || *name == '\0') && (socket == nullptr || *socket == '\0'))
    return nullptr;
  wl_display *display = wl_display_connect(nullptr);
  if (display == nullptr)
    return nullptr;
  // From here the object owns the display, so a failed round trip below also disconnects it.
  std::unique_ptr<Connection> connection(new Connection(display));
  // The constructor only asked for the registry; this wait dispatches the announcements that fill
  // globals_.
  if (!connection->roundtrip())
    return nullptr;
  return connection;
}

Connection::Connection(wl_display *display) : display_(display) {
  // Static because libwayland keeps the pointer to the listener rather than a copy.
  static const wl_registry_listener listener = {
      .global = &Connection::handleGlobal,
      .global_remove = &Connection::handleGlobalRemove,
  };
  registry_ = wl_display_get_registry(display_);
  wl_registry_add_listener(registry_, &listener, this);
}

Connection::~Connection() {
  if (registry_ != nullptr)
    wl_registry_destroy(registry_);
  wl_display_disconnect(display_);
}

void Connection::handleGlobal(void *data, wl_registry *, std::uint32_t name, const char *interface,
                              std::uint32_t version) {
  auto *self = static_cast<Connection *>(data);
  self->globals_.push_back({name, interface, version});
  // The reference points into globals_, so it holds only until the next global comes or goes.
  if (self->added_)
    self->added_(self->globals_.back());
}

void Connection::handleGlobalRemove(void *data, wl_registry *, std::uint32_t name) {
  auto *self = static_cast<Connection *>(data);
  std::erase_if(self->globals_, [&](const Global &g) { return g.name == name; });
  if (self->removed_)
    self->removed_(name);
}

std::optional<Connection::Global> Connection::find(const std::string &interface) const {
  for (const Global &g : globals_)
    if (g.interface == interface)
      return g;
  return std::nullopt;
}

void *Connection::bind(const Global &global, const wl_interface *interface, std::uint32_t maxVersion) {
  // Binding above the announced version is a protocol error: version 3 with a maximum of 5 binds
  // 3, version 7 binds 5.
  return wl_registry_bind(registry_, global.name, interface, std::min(global.version, maxVersion));
}

void Connection::onGlobal(std::function<void(const Global &)> added, std::function<void(std::uint32_t)> removed) {
  added_ = std::move(added);
  removed_ = std::move(removed);
}

void Connection::watchForLoss(void (*hook)()) {
  lossHook = hook;
  watching = true;
}

bool Connection::anyLost() { return compositorGone.load(); }

bool Connection::markLost() {
  lost_ = true;
  if (watching.load() && !compositorGone.exchange(true))
    if (void (*hook)() = lossHook.load())
      hook();
  return false;
}

bool Connection::flushUntil(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    if (wl_display_flush(display_) >= 0)
      return true;
    if (errno != EAGAIN)
      return markLost();
    pollfd fd{wl_display_get_fd(display_), POLLOUT, 0};
    const int ready = poll(&fd, 1, millisecondsUntil(deadline));
    // A signal only restarts the wait; the deadline stays the same, so signals cannot prolong it.
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready <= 0 || (fd.revents & (POLLERR | POLLHUP)) != 0)
      return markLost();
  }
}

bool Connection::flush() {
  if (lost())
    return false;
  return flushUntil(std::chrono::steady_clock::now() + kDeadline);
}

bool Connection::dispatchPending() {
  if (lost())
    return false;
  if (wl_display_dispatch_pending(display_) < 0)
    return markLost();
  return true;
}

bool Connection::roundtrip() {
  if (lost())
    return false;
  bool done = false;
  static const wl_callback_listener listener = {
      .done = [](void *data, wl_callback *, std::uint32_t) { *static_cast<bool *>(data) = true; },
  };
  wl_callback *callback = wl_display_sync(display_);
  wl_callback_add_listener(callback, &listener, &done);
  dispatchUntil([&] { return done; }, std::chrono::steady_clock::now() + kDeadline);
  wl_callback_destroy(callback);
  if (!done)
    return markLost();
  return true;
}

bool Connection::dispatchUntil(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline) {
  while (!lost_ && !done()) {
    if (wl_display_dispatch_pending(display_) < 0)
      return markLost();
    if (done())
      break;
    if (wl_display_prepare_read(display_) != 0)
      continue;
    if (!flushUntil(deadline)) {
      wl_display_cancel_read(display_);
      return false;
    }
    pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
    const int ready = poll(&fd, 1, millisecondsUntil(deadline));
    if (ready > 0) {
      if (wl_display_read_events(display_) < 0)
        return markLost();
      continue;
    }
    wl_display_cancel_read(display_);
    if (ready < 0 && errno == EINTR)
      continue;
    break; // the deadline passed
  }
  return !lost_ && done();
}

} // namespace quillmar::platform::wayland
