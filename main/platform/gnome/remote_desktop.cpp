// The remote-desktop and screen-cast sessions of mutter, and the input notifications on them.
#include "main/platform/gnome/remote_desktop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gio/gio.h>

namespace quillmar::platform::gnome {

namespace {

constexpr const char *kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char *kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char *kScreenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char *kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";

std::string objectPath(const Variant &answer) {
  const gchar *path = nullptr;
  g_variant_get(answer.get(), "(&o)", &path);
  return path != nullptr ? path : "";
}

// The distance from `v` to the span [start, start + size), 0 inside.
double outside(double v, std::int32_t start, std::int32_t size) {
  if (v < start)
    return start - v;
  if (v >= start + size)
    return v - (start + size - 1);
  return 0;
}

} // namespace

std::unique_ptr<RemoteDesktop> RemoteDesktop::start(Bus &bus, const std::vector<Monitor> &monitors,
                                                    std::string *error) {
  if (monitors.empty()) {
    *error = "mutter reports no monitor";
    return nullptr;
  }
  Variant created = bus.call(kRemoteDesktop, "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop, "CreateSession",
                             nullptr, "(o)", error);
  if (!created)
    return nullptr;
  const std::string session = objectPath(created);
  Variant id = bus.property(kRemoteDesktop, session.c_str(), kRemoteDesktopSession, "SessionId");
  if (!id || !g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING)) {
    *error = "the remote-desktop session has no id";
    return nullptr;
  }
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", g_variant_ref(id.get()));
  Variant cast = bus.call(kScreenCast, "/org/gnome/Mutter/ScreenCast", kScreenCast, "CreateSession",
                          g_variant_new("(a{sv})", &options), "(o)", error);
  if (!cast)
    return nullptr;
  std::unique_ptr<RemoteDesktop> desktop(new RemoteDesktop(bus, session, objectPath(cast), monitors));
  for (const Monitor &m : monitors) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
    // The pointer is left out of the picture: the overlays draw the agent's own arrow.
    g_variant_builder_add(&properties, "{sv}", "cursor-mode", g_variant_new_uint32(0));
    Variant stream = bus.call(kScreenCast, desktop->screenCast_.c_str(), kScreenCastSession, "RecordMonitor",
                              g_variant_new("(sa{sv})", m.connector.c_str(), &properties), "(o)", error);
    if (!stream)
      return nullptr;
    desktop->streams_.push_back({m, objectPath(stream)});
  }
  if (!bus.call(kRemoteDesktop, session.c_str(), kRemoteDesktopSession, "Start", nullptr, "()", error))
    return nullptr;
  return desktop;
}

RemoteDesktop::~RemoteDesktop() {
  if (!gone_)
    bus_.call(kRemoteDesktop, session_.c_str(), kRemoteDesktopSession, "Stop", nullptr, "()");
}

bool RemoteDesktop::notify(const char *method, GVariant *parameters) {
  if (gone_) {
    g_variant_unref(g_variant_ref_sink(parameters));
    return false;
  }
  if (!bus_.call(kRemoteDesktop, session_.c_str(), kRemoteDesktopSession, method, parameters, "()"))
    gone_ = true;
  return !gone_;
}

bool RemoteDesktop::moveTo(double x, double y) {
  std::lock_guard lock(mutex_);
  // The monitor holding the point, else the nearest one.
  const Stream *best = nullptr;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const Stream &s : streams_) {
    const Monitor &m = s.monitor;
    const double distance = std::hypot(outside(x, m.x, m.width), outside(y, m.y, m.height));
    if (distance < bestDistance) {
      best = &s;
      bestDistance = distance;
    }
  }
  if (best == nullptr)
    return false;
  const Monitor &m = best->monitor;
  const double inX = std::clamp(x - m.x, 0.0, static_cast<double>(m.width) - 1.0 / 256);
  const double inY = std::clamp(y - m.y, 0.0, static_cast<double>(m.height) - 1.0 / 256);
  return notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", best->path.c_str(), inX, inY));
}

bool RemoteDesktop::button(std::uint32_t code, bool down) {
  std::lock_guard lock(mutex_);
  return notify("NotifyPointerButton", g_variant_new("(ib)", static_cast<gint32>(code), down ? TRUE : FALSE));
}

bool RemoteDesktop::wheel(std::uint32_t axis, std::int32_t steps) {
  std::lock_guard lock(mutex_);
  return notify("NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, steps));
}

bool RemoteDesktop::makeDevices(std::uint32_t shift) {
  std::lock_guard lock(mutex_);
  return notify("NotifyPointerMotionRelative", g_variant_new("(dd)", 0.0, 0.0)) &&
         notify("NotifyKeyboardKeycode", g_variant_new("(ub)", shift, TRUE)) &&
         notify("NotifyKeyboardKeycode", g_variant_new("(ub)", shift, FALSE));
}

bool RemoteDesktop::key(std::uint32_t evdev, bool down) {
  std::lock_guard lock(mutex_);
  return notify("NotifyKeyboardKeycode", g_variant_new("(ub)", evdev, down ? TRUE : FALSE));
}

} // namespace quillmar::platform::gnome
