// One connection to a Wayland compositor: its globals, round trips and flushes with a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_interface;

namespace quillmar::platform::wayland {

// A connection of its own to the compositor named by WAYLAND_DISPLAY (or WAYLAND_SOCKET). Every
// wait for the compositor has a deadline: a compositor that stops answering counts as lost,
// like one that closed the connection, and the connection is then of no further use. Not
// thread-safe: each user keeps its own connection or locks around it.
class Connection {
public:
  // How long one round trip may take before the compositor counts as gone.
  static constexpr std::chrono::seconds kDeadline{5};

  struct Global {
    std::uint32_t name = 0;
    std::string interface;
    std::uint32_t version = 0;
  };

  // Null when the environment names no compositor, it cannot be reached, or it does not answer
  // within kDeadline. The globals are known on return.
  static std::unique_ptr<Connection> open();
  ~Connection();
  Connection(const Connection &) = delete;
  Connection &operator=(const Connection &) = delete;

  wl_display *display() const { return display_; }

  // The globals announced so far, in the order the compositor announced them.
  const std::vector<Global> &globals() const { return globals_; }
  // The first global of `interface`, if the compositor offers one.
  std::optional<Global> find(const std::string &interface) const;
  // Binds `global` as `interface` at the lower of its version and `maxVersion`.
  void *bind(const Global &global, const wl_interface *interface, std::uint32_t maxVersion);

  // Told of every global that comes or goes after this call (not of those already known).
  void onGlobal(std::function<void(const Global &)> added, std::function<void(std::uint32_t)> removed);

  // Sends what is queued and waits until the compositor has handled it and every event it sent
  // back was dispatched. False when the connection is lost (now or before).
  bool roundtrip();
  // Sends what is queued, waiting while the socket is full. False when the connection is lost.
  bool flush();
  // Dispatches the events that already arrived, without waiting. False when lost.
  bool dispatchPending();
  // Sends what is queued and dispatches events as they arrive, sleeping in between, until
  // `done` holds or `deadline` passes (which is no loss); whether `done` holds.
  bool dispatchUntil(const std::function<bool()> &done, std::chrono::steady_clock::time_point deadline);

  // Whether this connection is of no further use: it found the compositor gone, or any
  // connection of the process did once the loss is watched for.
  bool lost() const { return lost_ || anyLost(); }

  // From this call on, a connection that finds the compositor gone (it closed the connection or
  // stayed silent past kDeadline) counts for every connection of the process: anyLost holds from
  // then on, and `hook` runs once, on the thread that noticed. Connections lost before (probing
  // at start-up) count only for themselves. Once, before the connections are used elsewhere.
  static void watchForLoss(void (*hook)());
  // Whether a watched connection found the compositor gone (any thread).
  static bool anyLost();

private:
  explicit Connection(wl_display *display);
  static void handleGlobal(void *data, wl_registry *registry, std::uint32_t name, const char *interface,
                           std::uint32_t version);
  static void handleGlobalRemove(void *data, wl_registry *registry, std::uint32_t name);
  bool flushUntil(std::chrono::steady_clock::time_point deadline);
  bool markLost();

  wl_display *display_ = nullptr;
  wl_registry *registry_ = nullptr;
  std::vector<Global> globals_;
  std::function<void(const Global &)> added_;
  std::function<void(std::uint32_t)> removed_;
  bool lost_ = false;
};

// The time stamp of an event posted now: milliseconds of the monotonic clock, as compositors
// count them.
std::uint32_t eventTime();

} // namespace quillmar::platform::wayland
