// Session-bus calls through GDBus, each with a deadline.
#include "main/platform/gnome/gnome_bus.h"

#include <cstdlib>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>

namespace quillmar::platform::gnome {

// Makes blocking calls over one private bus connection and hands their answers back as owned
// GVariants. Both call methods turn a failure into a null Variant and, when asked, an error text;
// hasOwner and property build on call() and inherit its deadline. The connection lasts as long as
// the Bus, so callers must keep the Bus alive while they use it.
void VariantDeleter::operator()(GVariant *v) const {
  if (v != nullptr)
    g_variant_unref(v);
}

std::unique_ptr<Bus> Bus::open() {
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0')
    return nullptr;
  GError *error = nullptr;
  // This constructor gives an unshared connection, which the destructor may therefore close. The
  // message-bus flag makes GDBus register with the bus daemon, without which calls to named
  // services would not be routed.
  GDBusConnection *connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  // The agent decides when to end; a closed bus only makes every later call fail.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::unique_ptr<Bus>(new Bus(connection));
}

Bus::~Bus() {
  // Closing comes before the unref, which drops only this reference: the close is what makes the
  // bus see the client leave.
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

bool Bus::hasOwner(const char *name) {
  Variant answer = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                        g_variant_new("(s)", name), "(b)");
  // Stays false when the call fails, so an unanswered question counts as no owner.
  gboolean owned = FALSE;
  if (answer)
    g_variant_get(answer.get(), "(b)", &owned);
  return owned != FALSE;
}

Variant Bus::call(const char *destination, const char *path, const char *interface, const char *method,
                  GVariant *parameters, const char *replyType, std::string *error) {
  GError *failure = nullptr;
  // A floating `parameters` is consumed here even on failure, so callers must not unref it. An
  // answer of another type than `replyType` is an error, and a service that is not running is not
  // started. The 5 s deadline is passed as 5000 ms.
  GVariant *answer =
      g_dbus_connection_call_sync(connection_, destination, path, interface, method, parameters,
                                  G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                  static_cast<gint>(std::chrono::milliseconds(kDeadline).count()), nullptr, &failure);
  if (answer == nullptr) {
    if (error != nullptr)
      *error = failure != nullptr ? failure->message : "no answer";
    g_clear_error(&failure);
  }
  return Variant(answer);
}

Variant Bus::callWithFd(const char *destination, const char *path, const char *interface, const char *method,
                        GVariant *parameters, int fd, const char *replyType, std::string *error) {
  GError *failure = nullptr;
  GUnixFDList *fds = g_unix_fd_list_new();
  // The list duplicates the descriptor and, being new, gives it index 0, the handle the parameters
  // must name.
  if (g_unix_fd_list_append(fds, fd, &failure) < 0) {
    if (error != nullptr)
      *error = failure != nullptr ? failure->message : "the descriptor could not be passed";
    g_clear_error(&failure);
    g_object_unref(fds);
    // GDBus never receives the parameters on this path, so they are released here: sinking turns a
    // floating reference into an owned one, which the unref then drops.
    if (parameters != nullptr)
      g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  GVariant *answer = g_dbus_connection_call_with_unix_fd_list_sync(
      connection_, destination, path, interface, method, parameters, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<gint>(std::chrono::milliseconds(kDeadline).count()), fds, nullptr,
      nullptr, &failure);
  g_object_unref(fds);
  if (answer == nullptr) {
    if (error != nullptr)
      *error = failure != nullptr ? failure->message : "no answer";
    g_clear_error(&failure);
  }
  return Variant(answer);
}

Variant Bus::property(const char *destination, const char *path, const char *interface, const char *name) {
  Variant answer =
      call(destination, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)");
  if (!answer)
    return nullptr;
  GVariant *value = nullptr;
  // Unpacks the variant inside the reply as a new reference, so it stays valid once `answer` is
  // released.
  g_variant_get(answer.get(), "(v)", &value);
  return Variant(value);
}

bool Bus::closed() const { return g_dbus_connection_is_closed(connection_) != FALSE; }

} // namespace quillmar::platform::gnome
