// EWMH look-ups for the frontmost application and the window list, and window activation.
#include "main/platform/x11/x11_windows.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <tuple>

#include <xcb/xcb.h>

#include "main/platform/gio/desktop_entries.h"
#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

// The EWMH and toolkit atoms, interned once per connection.
struct X11Windows::Atoms {
  xcb_atom_t activeWindow, clientList, clientListStacking, wmPid, wmState, wmStateHidden, wmWindowType, typeDesktop,
      typeDock, frameExtents, gtkApplicationId, utf8String;
};

namespace {

// Each atom's name beside the member that holds it.
struct AtomName {
  const char *name;
  xcb_atom_t X11Windows::Atoms::*member;
};
using A = X11Windows::Atoms;
constexpr AtomName kAtomNames[] = {
    {"_NET_ACTIVE_WINDOW", &A::activeWindow},
    {"_NET_CLIENT_LIST", &A::clientList},
    {"_NET_CLIENT_LIST_STACKING", &A::clientListStacking},
    {"_NET_WM_PID", &A::wmPid},
    {"_NET_WM_STATE", &A::wmState},
    {"_NET_WM_STATE_HIDDEN", &A::wmStateHidden},
    {"_NET_WM_WINDOW_TYPE", &A::wmWindowType},
    {"_NET_WM_WINDOW_TYPE_DESKTOP", &A::typeDesktop},
    {"_NET_WM_WINDOW_TYPE_DOCK", &A::typeDock},
    {"_NET_FRAME_EXTENTS", &A::frameExtents},
    {"_GTK_APPLICATION_ID", &A::gtkApplicationId},
    {"UTF8_STRING", &A::utf8String},
};
constexpr std::uint32_t kLongListLength = 1u << 16; // in 32-bit units
constexpr std::uint32_t kTextLength = 1024;         // in 32-bit units
constexpr std::uint32_t kActivateFromPager = 2;

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

// The reply to a cookie; null on an error (a window that has gone), which is dropped here.
template <typename T, typename Cookie, typename Fn> Reply<T> replyOf(xcb_connection_t *c, Fn fn, Cookie cookie) {
  xcb_generic_error_t *error = nullptr;
  T *reply = fn(c, cookie, &error);
  std::free(error);
  return Reply<T>(reply);
}

Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
  return replyOf<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookie);
}

xcb_get_property_cookie_t askProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t length) {
  return xcb_get_property(c, 0, window, property, type, 0, length);
}

std::vector<std::uint32_t> values32(const xcb_get_property_reply_t *reply) {
  if (reply == nullptr || reply->format != 32 || reply->type == XCB_NONE)
    return {};
  const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
  const int length = xcb_get_property_value_length(reply) / 4;
  return {data, data + std::max(length, 0)};
}

std::string bytes8(const xcb_get_property_reply_t *reply) {
  if (reply == nullptr || reply->format != 8 || reply->type == XCB_NONE)
    return {};
  const auto *data = static_cast<const char *>(xcb_get_property_value(reply));
  return {data, static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply), 0))};
}

// X's STRING properties are Latin-1: each byte is the code point of the same value.
std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// What identifies a window's application: the GTK application id and WM_CLASS.
struct WindowClass {
  std::string gtkApplicationId; // as stored (UTF8_STRING), possibly not valid UTF-8
  std::string instance;         // UTF-8
  std::string className;        // UTF-8
  auto operator<=>(const WindowClass &) const = default;
};

struct ClassCookies {
  xcb_get_property_cookie_t gtk, wmClass;
};

ClassCookies askClass(xcb_connection_t *c, const X11Windows::Atoms &atoms, xcb_window_t window) {
  return {askProperty(c, window, atoms.gtkApplicationId, XCB_GET_PROPERTY_TYPE_ANY, kTextLength),
          askProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kTextLength)};
}

WindowClass classReply(xcb_connection_t *c, const ClassCookies &cookies) {
  WindowClass out;
  const auto gtk = propertyReply(c, cookies.gtk);
  out.gtkApplicationId = bytes8(gtk.get());
  // An id cut at a NUL is what the toolkit meant.
  out.gtkApplicationId.resize(std::strlen(out.gtkApplicationId.c_str()));
  const std::string wmClass = bytes8(propertyReply(c, cookies.wmClass).get());
  // "instance\0class\0"
  const std::size_t nul = wmClass.find('\0');
  out.instance = latin1ToUtf8(wmClass.substr(0, nul));
  if (nul != std::string::npos) {
    const std::string rest = wmClass.substr(nul + 1);
    out.className = latin1ToUtf8(rest.substr(0, rest.find('\0')));
  }
  return out;
}

bool contains(const std::vector<std::uint32_t> &values, std::uint32_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// The root's window list property, or nothing when the window manager does not set it.
std::optional<std::vector<std::uint32_t>> windowList(xcb_connection_t *c, xcb_window_t root, xcb_atom_t property) {
  const auto reply = propertyReply(c, askProperty(c, root, property, XCB_ATOM_WINDOW, kLongListLength));
  if (reply == nullptr || reply->type == XCB_NONE)
    return std::nullopt;
  return values32(reply.get());
}

} // namespace

std::unique_ptr<X11Windows> X11Windows::open(Connection &shared) {
  int screenNumber = 0;
  xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
    xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  const xcb_window_t root = screens.data->root;

  std::array<xcb_intern_atom_cookie_t, std::size(kAtomNames)> cookies;
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i)
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i].name)), kAtomNames[i].name);
  auto table = std::make_unique<Atoms>();
  bool interned = true;
  for (std::size_t i = 0; i < std::size(kAtomNames); ++i) {
    const auto reply = replyOf<xcb_intern_atom_reply_t>(c, xcb_intern_atom_reply, cookies[i]);
    interned = interned && reply != nullptr;
    (*table).*kAtomNames[i].member = reply ? reply->atom : XCB_NONE;
  }
  if (!interned) {
    xcb_disconnect(c);
    return nullptr;
  }
  return std::unique_ptr<X11Windows>(new X11Windows(shared, c, root, std::move(table)));
}

X11Windows::X11Windows(Connection &shared, xcb_connection_t *connection, std::uint32_t root,
                       std::unique_ptr<Atoms> atoms)
    : shared_(shared), connection_(connection), root_(root), atoms_(std::move(atoms)) {}

X11Windows::~X11Windows() { xcb_disconnect(connection_); }

std::optional<RunningApp> X11Windows::frontmostApplication() {
  xcb_connection_t *c = connection_;
  const auto active = values32(propertyReply(c, askProperty(c, root_, atoms_->activeWindow, XCB_ATOM_WINDOW, 1)).get());
  if (active.empty() || active[0] == XCB_NONE)
    return std::nullopt;
  const xcb_window_t window = active[0];
  const auto attributesCookie = xcb_get_window_attributes(c, window);
  const auto pidCookie = askProperty(c, window, atoms_->wmPid, XCB_ATOM_CARDINAL, 1);
  const ClassCookies classCookies = askClass(c, *atoms_, window);
  const auto attributes =
      replyOf<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, attributesCookie);
  const auto pid = values32(propertyReply(c, pidCookie).get());
  const WindowClass windowClass = classReply(c, classCookies);
  // A window manager may leave the id of a window that has gone: then nothing is in front.
  if (attributes == nullptr)
    return std::nullopt;

  RunningApp app;
  // A process id beyond the signed range is no process id.
  if (!pid.empty() && pid[0] <= 0x7FFFFFFFu)
    app.pid = static_cast<std::int32_t>(pid[0]);
  const auto entry = gio::entryForWindow(windowClass.gtkApplicationId, windowClass.instance, windowClass.className);
  if (entry)
    app.bundleId = entry->id;
  app.name = entry && !entry->name.empty() ? entry->name : windowClass.className;
  return app;
}

std::optional<std::vector<WindowInfo>> X11Windows::onScreenWindows() {
  xcb_connection_t *c = connection_;
  std::optional<std::vector<std::uint32_t>> stacking = windowList(c, root_, atoms_->clientListStacking);
  if (!stacking)
    return std::nullopt;
  // Listed bottom to top; the caller wants the front first.
  std::reverse(stacking->begin(), stacking->end());

  struct Cookies {
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_geometry_cookie_t geometry;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t state, type, pid, extents;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(stacking->size());
  for (const xcb_window_t w : *stacking)
    cookies.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                       xcb_translate_coordinates(c, w, root_, 0, 0),
                       askProperty(c, w, atoms_->wmState, XCB_ATOM_ATOM, 64),
                       askProperty(c, w, atoms_->wmWindowType, XCB_ATOM_ATOM, 64),
                       askProperty(c, w, atoms_->wmPid, XCB_ATOM_CARDINAL, 1),
                       askProperty(c, w, atoms_->frameExtents, XCB_ATOM_CARDINAL, 4)});
  // The requests travel while the shared connection answers where the global space lies.
  xcb_flush(c);
  GlobalSpace space;
  {
    Connection::Lock lock(shared_);
    space = globalSpace(shared_.display());
  }

  std::vector<WindowInfo> out;
  for (const Cookies &k : cookies) {
    // Every reply is taken, so none is left queued on the connection.
    const auto attributes =
        replyOf<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, k.attributes);
    const auto geometry = replyOf<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, k.geometry);
    const auto origin = replyOf<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply, k.origin);
    const auto state = values32(propertyReply(c, k.state).get());
    const auto type = values32(propertyReply(c, k.type).get());
    const auto pid = values32(propertyReply(c, k.pid).get());
    const auto extents = values32(propertyReply(c, k.extents).get());
    if (attributes == nullptr || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
      continue;
    if (contains(state, atoms_->wmStateHidden) || contains(type, atoms_->typeDesktop) ||
        contains(type, atoms_->typeDock))
      continue;
    WindowInfo info;
    if (!pid.empty())
      info.ownerPid = pid[0];
    if (geometry != nullptr && origin != nullptr) {
      // The client's outer edge (its own border included), then the frame the manager drew.
      const double border = geometry->border_width;
      double x = origin->dst_x - border, y = origin->dst_y - border;
      double w = geometry->width + 2 * border, h = geometry->height + 2 * border;
      if (extents.size() == 4) {
        x -= extents[0];
        y -= extents[2];
        w += extents[0] + extents[1];
        h += extents[2] + extents[3];
      }
      info.bounds = space.toGlobal(x, y, w, h);
    }
    out.push_back(info);
  }
  return out;
}

std::uint32_t X11Windows::windowOfApplication(const std::string &id) {
  xcb_connection_t *c = connection_;
  std::optional<std::vector<std::uint32_t>> stacking = windowList(c, root_, atoms_->clientListStacking);
  if (!stacking)
    stacking = windowList(c, root_, atoms_->clientList);
  if (!stacking)
    return 0;
  std::reverse(stacking->begin(), stacking->end());
  std::vector<std::pair<xcb_get_window_attributes_cookie_t, ClassCookies>> cookies;
  for (const xcb_window_t w : *stacking)
    cookies.emplace_back(xcb_get_window_attributes(c, w), askClass(c, *atoms_, w));
  // Windows of one application share their class: each class is matched against the entries once.
  std::map<WindowClass, bool> matches;
  xcb_window_t viewable = 0, any = 0;
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const auto attributes =
        replyOf<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, cookies[i].first);
    const WindowClass windowClass = classReply(c, cookies[i].second);
    if (attributes == nullptr || (viewable != 0))
      continue;
    auto found = matches.find(windowClass);
    if (found == matches.end()) {
      const auto entry = gio::entryForWindow(windowClass.gtkApplicationId, windowClass.instance, windowClass.className);
      found = matches.emplace(windowClass, entry && entry->id == id).first;
    }
    if (!found->second)
      continue;
    if (attributes->map_state == XCB_MAP_STATE_VIEWABLE)
      viewable = (*stacking)[i];
    else if (any == 0)
      any = (*stacking)[i];
  }
  return viewable != 0 ? viewable : any;
}

bool X11Windows::activate(std::uint32_t window) {
  xcb_connection_t *c = connection_;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atoms_->activeWindow;
  event.data.data32[0] = kActivateFromPager;
  event.data.data32[1] = XCB_CURRENT_TIME;
  event.data.data32[2] = XCB_NONE;
  xcb_send_event(c, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char *>(&event));
  // A round trip: the request has reached the server when its reply comes back.
  const auto focus = replyOf<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
  return focus != nullptr && xcb_connection_has_error(c) == 0;
}

} // namespace quillmar::platform::x11
