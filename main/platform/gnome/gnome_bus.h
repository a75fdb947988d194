// A private connection to the session bus, for the GNOME backend's calls to mutter.
#pragma once

#include <chrono>
#include <memory>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

namespace quillmar::platform::gnome {

// Owns a reference to a GVariant (null for none).
struct VariantDeleter {
  void operator()(GVariant *v) const;
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

// A connection of the agent's own to the session bus named by DBUS_SESSION_BUS_ADDRESS, apart
// from the one GIO shares in the process, so that mutter sees this connection's sessions end
// when the agent ends. Calls may come from any thread (GDBus serialises them); each waits at
// most kDeadline for its answer.
class Bus {
public:
  static constexpr std::chrono::seconds kDeadline{5};

  // Null when no session bus is named or it cannot be reached.
  static std::unique_ptr<Bus> open();
  ~Bus();
  Bus(const Bus &) = delete;
  Bus &operator=(const Bus &) = delete;

  // Whether a client owns `name` now.
  bool hasOwner(const char *name);

  // Calls `method` and returns its answer (of `replyType`, e.g. "(o)", or "()" for none); null
  // on any error, which `error` then names when given. `parameters` is taken (may be null).
  Variant call(const char *destination, const char *path, const char *interface, const char *method,
               GVariant *parameters, const char *replyType, std::string *error = nullptr);

  // The same with the file descriptor `fd` passed along (the bus duplicates it; the caller keeps
  // its own): the parameters name it as handle 0.
  Variant callWithFd(const char *destination, const char *path, const char *interface, const char *method,
                     GVariant *parameters, int fd, const char *replyType, std::string *error = nullptr);

  // A property's value, or null.
  Variant property(const char *destination, const char *path, const char *interface, const char *name);

  // Whether the connection has been closed (by the bus or the peer ending it).
  bool closed() const;

private:
  explicit Bus(GDBusConnection *connection) : connection_(connection) {}
  GDBusConnection *connection_;
};

} // namespace quillmar::platform::gnome
