// The window source's own XCB connection: the atoms interned once, the events that mark what is
// kept as stale, and the EWMH and ICCCM properties of each window read in one round trip. Where
// windows lie is x11_window_places.cpp; the window list and the frontmost application
// x11_window_listing.cpp; activation x11_window_activation.cpp; what they share
// x11_window_properties.h.
#include "main/platform/x11/x11_windows.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include <glib-unix.h>
#include <glib.h>
#include <xcb/xcb.h>

#include "main/platform/x11/x11_window_properties.h"

namespace quillmar::platform::x11 {

using namespace ewmh;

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
    {"_NET_WM_NAME", &A::wmName},
};

} // namespace

std::unique_ptr<X11Windows> X11Windows::open(MonitorLayout &layout) {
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
  // The root tells when the window list changes.
  const std::uint32_t rootEvents = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &rootEvents);
  return std::unique_ptr<X11Windows>(new X11Windows(layout, c, root, std::move(table)));
}

X11Windows::X11Windows(MonitorLayout &layout, xcb_connection_t *connection, std::uint32_t root,
                       std::unique_ptr<Atoms> atoms)
    : layout_(layout), connection_(connection), root_(root), atoms_(std::move(atoms)) {
  xcb_flush(connection_);
  // GLib's default context is the main thread's loop (Qt runs it there); without a loop running
  // the events wait for the next call.
  watch_ = g_unix_fd_add(
      xcb_get_file_descriptor(connection_), G_IO_IN,
      +[](int, GIOCondition, gpointer self) -> gboolean {
        static_cast<X11Windows *>(self)->takeEvents();
        return G_SOURCE_CONTINUE;
      },
      this);
}

X11Windows::~X11Windows() {
  if (watch_ != 0)
    g_source_remove(watch_);
  xcb_disconnect(connection_);
}

void X11Windows::takeEvents() {
  while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
    handle(event);
    std::free(event);
  }
}

void X11Windows::handle(const void *generic) {
  const auto *event = static_cast<const xcb_generic_event_t *>(generic);
  switch (event->response_type & 0x7F) {
  case XCB_PROPERTY_NOTIFY: {
    const auto *e = reinterpret_cast<const xcb_property_notify_event_t *>(event);
    if (e->window == root_) {
      if (e->atom == atoms_->clientListStacking)
        stackingStale_ = true;
      return;
    }
    if (e->atom != atoms_->wmPid && e->atom != atoms_->gtkApplicationId && e->atom != XCB_ATOM_WM_CLASS &&
        e->atom != XCB_ATOM_WM_TRANSIENT_FOR && e->atom != atoms_->wmState && e->atom != atoms_->wmWindowType &&
        e->atom != atoms_->frameExtents)
      return;
    if (const auto found = facts_.find(e->window); found != facts_.end())
      found->second.stale = true;
    return;
  }
  case XCB_CONFIGURE_NOTIFY: {
    // Real and synthetic ones alike carry the window's size as it is now; a manager's synthetic
    // one carries the border the client asked for, not the one the manager gave it (none).
    const auto *e = reinterpret_cast<const xcb_configure_notify_event_t *>(event);
    const bool synthetic = (event->response_type & 0x80) != 0;
    if (const auto found = facts_.find(e->window); found != facts_.end() && found->second.size)
      found->second.size =
          std::array<std::uint16_t, 3>{e->width, e->height, synthetic ? (*found->second.size)[2] : e->border_width};
    placeChanged(e->window, false);
    return;
  }
  case XCB_GRAVITY_NOTIFY:
    placeChanged(reinterpret_cast<const xcb_gravity_notify_event_t *>(event)->window, false);
    return;
  case XCB_MAP_NOTIFY:
    placeChanged(reinterpret_cast<const xcb_map_notify_event_t *>(event)->window, false);
    return;
  case XCB_UNMAP_NOTIFY:
    placeChanged(reinterpret_cast<const xcb_unmap_notify_event_t *>(event)->window, false);
    return;
  case XCB_REPARENT_NOTIFY:
    placeChanged(reinterpret_cast<const xcb_reparent_notify_event_t *>(event)->window, true);
    return;
  case XCB_DESTROY_NOTIFY: {
    const xcb_window_t window = reinterpret_cast<const xcb_destroy_notify_event_t *>(event)->window;
    placeChanged(window, true);
    ancestors_.erase(window);
    forget(window);
    return;
  }
  default:
    // Errors of requests without replies (a window gone before its events were chosen) and the
    // other structure events change nothing that is kept.
    return;
  }
}

std::uint32_t X11Windows::sync() {
  xcb_connection_t *c = connection_;
  const auto activeCookie = askProperty(c, root_, atoms_->activeWindow, XCB_ATOM_WINDOW, 1);
  const bool readList = stackingStale_;
  xcb_get_property_cookie_t listCookie{};
  if (readList) {
    stackingStale_ = false;
    listCookie = askProperty(c, root_, atoms_->clientListStacking, XCB_ATOM_WINDOW, kLongListLength);
  }
  const auto active = propertyReply(c, activeCookie);
  if (readList) {
    const auto list = propertyReply(c, listCookie);
    hasStacking_ = list != nullptr && list->type != XCB_NONE;
    const auto values = values32(list.get());
    // Listed bottom to top; kept front first.
    stacking_.assign(values.rbegin(), values.rend());
    // Windows the manager no longer lists are forgotten; their events stop mattering.
    const std::unordered_set<std::uint32_t> listed(stacking_.begin(), stacking_.end());
    for (auto it = facts_.begin(); it != facts_.end();) {
      if (listed.contains(it->first)) {
        ++it;
        continue;
      }
      unwatchAncestors(it->first, it->second);
      it = facts_.erase(it);
    }
  }
  // Every event sent before the replies has arrived with them.
  while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
    handle(event);
    std::free(event);
  }
  const auto value = values32(active.get());
  return value.empty() ? XCB_NONE : value[0];
}

void X11Windows::learn(const std::vector<std::uint32_t> &windows) {
  xcb_connection_t *c = connection_;
  struct Cookies {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t pid, gtk, wmClass, transientFor, state, type, extents;
    xcb_get_geometry_cookie_t geometry;
  };
  std::vector<Cookies> cookies;
  for (const xcb_window_t w : windows) {
    const auto found = facts_.find(w);
    if (found != facts_.end() && !found->second.stale)
      continue;
    if (found == facts_.end()) {
      // Chosen before the properties are read: a change after the read is reported.
      const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
    }
    cookies.push_back({w, xcb_get_window_attributes(c, w), askProperty(c, w, atoms_->wmPid, XCB_ATOM_CARDINAL, 1),
                       askProperty(c, w, atoms_->gtkApplicationId, XCB_GET_PROPERTY_TYPE_ANY, kTextLength),
                       askProperty(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kTextLength),
                       askProperty(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1),
                       askProperty(c, w, atoms_->wmState, XCB_ATOM_ATOM, 64),
                       askProperty(c, w, atoms_->wmWindowType, XCB_ATOM_ATOM, 64),
                       askProperty(c, w, atoms_->frameExtents, XCB_ATOM_CARDINAL, 4), xcb_get_geometry(c, w)});
  }
  for (const Cookies &k : cookies) {
    // Every reply is taken, so none is left queued on the connection.
    const auto attributes =
        replyOf<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, k.attributes);
    const auto pid = propertyReply(c, k.pid);
    const auto gtk = propertyReply(c, k.gtk);
    const auto wmClass = propertyReply(c, k.wmClass);
    const auto transientFor = propertyReply(c, k.transientFor);
    const auto state = propertyReply(c, k.state);
    const auto type = propertyReply(c, k.type);
    const auto extents = propertyReply(c, k.extents);
    const auto geometry = replyOf<xcb_get_geometry_reply_t>(c, xcb_get_geometry_reply, k.geometry);
    if (attributes == nullptr) {
      forget(k.window);
      continue;
    }
    Facts &facts = facts_[k.window];
    facts.stale = false;
    const auto pidValue = values32(pid.get());
    facts.pid = pidValue.empty() ? std::nullopt : std::optional<std::uint32_t>(pidValue[0]);
    facts.windowClass = classOf(gtk.get(), wmClass.get());
    const auto owner = values32(transientFor.get());
    facts.transientFor = owner.empty() ? XCB_NONE : owner[0];
    facts.hidden = contains(values32(state.get()), atoms_->wmStateHidden);
    const auto types = values32(type.get());
    facts.ignored = contains(types, atoms_->typeDesktop) || contains(types, atoms_->typeDock);
    const auto frame = values32(extents.get());
    facts.extents.reset();
    if (frame.size() == 4)
      facts.extents = std::array<std::uint32_t, 4>{frame[0], frame[1], frame[2], frame[3]};
    facts.size.reset();
    if (geometry != nullptr)
      facts.size = std::array<std::uint16_t, 3>{geometry->width, geometry->height, geometry->border_width};
  }
  // A window destroyed while it was read is forgotten by its event.
  while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
    handle(event);
    std::free(event);
  }
}

const X11Windows::Facts *X11Windows::factsOf(std::uint32_t window) const {
  const auto found = facts_.find(window);
  return found == facts_.end() ? nullptr : &found->second;
}

std::optional<GlobalPoint> X11Windows::pointerPosition() {
  xcb_connection_t *c = connection_;
  const auto pointer = replyOf<xcb_query_pointer_reply_t>(c, xcb_query_pointer_reply, xcb_query_pointer(c, root_));
  if (pointer == nullptr)
    return std::nullopt;
  const Rect at = layout_.refreshGlobalSpace().toGlobal(pointer->root_x, pointer->root_y, 0, 0);
  return GlobalPoint{at.x, at.y};
}

} // namespace quillmar::platform::x11
