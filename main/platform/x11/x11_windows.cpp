// EWMH look-ups for the frontmost application and the window list, and window activation.
#include "main/platform/x11/x11_windows.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>
#include <unordered_set>

#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <xcb/xcb.h>

#include "main/platform/gio/desktop_entries.h"
#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

// The EWMH and toolkit atoms, interned once per connection.
struct X11Windows::Atoms {
  xcb_atom_t activeWindow, clientList, clientListStacking, wmPid, wmState, wmStateHidden, wmWindowType, typeDesktop,
      typeDock, frameExtents, gtkApplicationId, utf8String;
  xcb_atom_t wmName; // _NET_WM_NAME, the window's title in UTF-8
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
    {"_NET_WM_NAME", &A::wmName},
};
constexpr std::uint32_t kLongListLength = 1u << 16; // in 32-bit units
constexpr std::uint32_t kTextLength = 1024;         // in 32-bit units
constexpr std::uint32_t kActivateFromPager = 2;
// How far a chain of WM_TRANSIENT_FOR is followed; dialogs of dialogs are rarely deeper.
constexpr int kTransientDepth = 8;
// How many windows may lie between a window and the root (a manager's frames); beyond it the
// window's place is not kept.
constexpr int kFrameDepth = 16;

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

// The 32-bit values of a property reply, read in place; empty when it holds none.
std::span<const std::uint32_t> values32(const xcb_get_property_reply_t *reply) {
  if (reply == nullptr || reply->format != 32 || reply->type == XCB_NONE)
    return {};
  const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
  const int length = xcb_get_property_value_length(reply) / 4;
  return {data, static_cast<std::size_t>(std::max(length, 0))};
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

bool contains(std::span<const std::uint32_t> values, std::uint32_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// What identifies a window's application: the GTK application id and WM_CLASS.
struct WindowClass {
  std::string gtkApplicationId; // as stored (UTF8_STRING), possibly not valid UTF-8
  std::string instance;         // UTF-8
  std::string className;        // UTF-8
  auto operator<=>(const WindowClass &) const = default;
};

WindowClass classOf(const xcb_get_property_reply_t *gtk, const xcb_get_property_reply_t *wmClass) {
  WindowClass out;
  out.gtkApplicationId = bytes8(gtk);
  // An id cut at a NUL is what the toolkit meant.
  out.gtkApplicationId.resize(std::strlen(out.gtkApplicationId.c_str()));
  const std::string both = bytes8(wmClass);
  // "instance\0class\0"
  const std::size_t nul = both.find('\0');
  out.instance = latin1ToUtf8(both.substr(0, nul));
  if (nul != std::string::npos) {
    const std::string rest = both.substr(nul + 1);
    out.className = latin1ToUtf8(rest.substr(0, rest.find('\0')));
  }
  return out;
}

std::optional<gio::DesktopEntry> entryOf(const WindowClass &c) {
  return gio::entryForWindow(c.gtkApplicationId, c.instance, c.className);
}

} // namespace

// What identifies one window, kept until an event says it changed.
struct X11Windows::Facts {
  bool stale = true; // a kept property changed since it was read
  std::optional<std::uint32_t> pid;
  WindowClass windowClass;
  xcb_window_t transientFor = XCB_NONE;
  bool hidden = false;                                 // _NET_WM_STATE_HIDDEN
  bool ignored = false;                                // a desktop or dock window
  std::optional<std::array<std::uint32_t, 4>> extents; // _NET_FRAME_EXTENTS: left, right, top, bottom
  std::optional<std::array<std::uint16_t, 3>> size;    // width, height, border width
  // Where the window's origin lies on the root and whether it is viewable, asked again after a
  // structure event on it or on one of the windows between it and the root.
  bool placeStale = true;
  bool viewable = false;
  std::optional<std::array<std::int16_t, 2>> origin;
  // The windows between it and the root, nearest first, each watched for structure events.
  bool chainKnown = false;
  std::vector<std::uint32_t> chain;
};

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

void X11Windows::placeChanged(std::uint32_t window, bool reparented) {
  const auto mark = [&](std::uint32_t w) {
    if (const auto found = facts_.find(w); found != facts_.end()) {
      found->second.placeStale = true;
      if (reparented)
        found->second.chainKnown = false;
    }
  };
  mark(window);
  if (const auto frame = ancestors_.find(window); frame != ancestors_.end())
    for (const std::uint32_t inside : frame->second)
      mark(inside);
}

void X11Windows::unwatchAncestors(std::uint32_t window, Facts &facts) {
  for (const std::uint32_t ancestor : facts.chain) {
    const auto found = ancestors_.find(ancestor);
    if (found == ancestors_.end())
      continue;
    std::erase(found->second, window);
    // Its events still come, and change nothing that is kept.
    if (found->second.empty())
      ancestors_.erase(found);
  }
  facts.chain.clear();
  facts.chainKnown = false;
}

void X11Windows::forget(std::uint32_t window) {
  const auto found = facts_.find(window);
  if (found == facts_.end())
    return;
  unwatchAncestors(window, found->second);
  facts_.erase(found);
}

void X11Windows::place(const std::vector<std::uint32_t> &windows) {
  xcb_connection_t *c = connection_;
  // The windows between each window and the root, one level for all of them per round trip.
  // Each is watched before its own parent is asked, so a later change of it is reported.
  struct Walk {
    xcb_window_t window, at;
    std::vector<std::uint32_t> chain;
  };
  std::vector<Walk> walks;
  for (const xcb_window_t w : windows) {
    const auto found = facts_.find(w);
    if (found == facts_.end() || found->second.chainKnown)
      continue;
    unwatchAncestors(w, found->second);
    walks.push_back({w, w, {}});
  }
  for (int depth = 0; !walks.empty() && depth < kFrameDepth; ++depth) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(walks.size());
    for (const Walk &walk : walks)
      cookies.push_back(xcb_query_tree(c, walk.at));
    std::vector<Walk> deeper;
    for (std::size_t i = 0; i < walks.size(); ++i) {
      const auto tree = replyOf<xcb_query_tree_reply_t>(c, xcb_query_tree_reply, cookies[i]);
      if (tree == nullptr)
        continue; // gone: its event says so
      Walk &walk = walks[i];
      if (tree->parent == root_ || tree->parent == XCB_NONE) {
        const auto found = facts_.find(walk.window);
        if (found == facts_.end())
          continue;
        for (const std::uint32_t ancestor : walk.chain)
          ancestors_[ancestor].push_back(walk.window);
        found->second.chain = std::move(walk.chain);
        found->second.chainKnown = true;
        found->second.placeStale = true;
        continue;
      }
      // A window kept for its own sake keeps its property events too.
      const std::uint32_t mask =
          XCB_EVENT_MASK_STRUCTURE_NOTIFY | (facts_.contains(tree->parent) ? XCB_EVENT_MASK_PROPERTY_CHANGE : 0);
      xcb_change_window_attributes(c, tree->parent, XCB_CW_EVENT_MASK, &mask);
      walk.chain.push_back(tree->parent);
      walk.at = tree->parent;
      deeper.push_back(std::move(walk));
    }
    walks = std::move(deeper);
  }

  // Then the place of each window an event marked, all asked together.
  struct Cookies {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_translate_coordinates_cookie_t origin;
  };
  std::vector<Cookies> cookies;
  for (const xcb_window_t w : windows) {
    const Facts *facts = factsOf(w);
    if (facts != nullptr && facts->chainKnown && facts->placeStale)
      cookies.push_back({w, xcb_get_window_attributes(c, w), xcb_translate_coordinates(c, w, root_, 0, 0)});
  }
  for (const Cookies &k : cookies) {
    const auto attributes =
        replyOf<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, k.attributes);
    const auto origin = replyOf<xcb_translate_coordinates_reply_t>(c, xcb_translate_coordinates_reply, k.origin);
    const auto found = facts_.find(k.window);
    if (found == facts_.end())
      continue;
    Facts &facts = found->second;
    facts.placeStale = false;
    facts.viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    facts.origin.reset();
    if (origin != nullptr)
      facts.origin = std::array<std::int16_t, 2>{origin->dst_x, origin->dst_y};
  }
  // A change the server made while the places were read marks them again.
  while (xcb_generic_event_t *event = xcb_poll_for_queued_event(c)) {
    handle(event);
    std::free(event);
  }
}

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

std::uint32_t X11Windows::windowOfApplication(const std::string &id) {
  xcb_connection_t *c = connection_;
  sync();
  std::vector<std::uint32_t> windows = stacking_;
  if (!hasStacking_) {
    // A manager without a stacking list may still list its clients.
    const auto list = propertyReply(c, askProperty(c, root_, atoms_->clientList, XCB_ATOM_WINDOW, kLongListLength));
    if (list == nullptr || list->type == XCB_NONE)
      return 0;
    const auto values = values32(list.get());
    windows.assign(values.rbegin(), values.rend());
  }
  learn(windows);
  // Windows of one application share their class: each class is matched against the entries once.
  std::map<WindowClass, bool> matches;
  std::vector<xcb_window_t> matching;
  for (const xcb_window_t w : windows) {
    const Facts *facts = factsOf(w);
    if (facts == nullptr)
      continue;
    auto found = matches.find(facts->windowClass);
    if (found == matches.end()) {
      const auto entry = entryOf(facts->windowClass);
      found = matches.emplace(facts->windowClass, entry && entry->id == id).first;
    }
    if (found->second)
      matching.push_back(w);
  }
  std::vector<xcb_get_window_attributes_cookie_t> cookies;
  cookies.reserve(matching.size());
  for (const xcb_window_t w : matching)
    cookies.push_back(xcb_get_window_attributes(c, w));
  xcb_window_t viewable = 0, any = 0;
  for (std::size_t i = 0; i < matching.size(); ++i) {
    const auto attributes = replyOf<xcb_get_window_attributes_reply_t>(c, xcb_get_window_attributes_reply, cookies[i]);
    if (attributes == nullptr)
      continue;
    if (viewable == 0 && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
      viewable = matching[i];
    else if (any == 0)
      any = matching[i];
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

std::optional<Rect> X11Windows::frameOf(const Facts &facts, const GlobalSpace &space) const {
  if (!facts.size || !facts.origin)
    return std::nullopt;
  // The client's outer edge (its own border included), then the frame the manager drew.
  const auto [width, height, borderWidth] = *facts.size;
  const double border = borderWidth;
  double x = (*facts.origin)[0] - border, y = (*facts.origin)[1] - border;
  double w = width + 2 * border, h = height + 2 * border;
  if (const auto &extents = facts.extents) {
    x -= (*extents)[0];
    y -= (*extents)[2];
    w += (*extents)[0] + (*extents)[1];
    h += (*extents)[2] + (*extents)[3];
  }
  return space.toGlobal(x, y, w, h);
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

FocusOutcome X11Windows::focusWindow(std::int64_t id, std::chrono::milliseconds wait) {
  xcb_connection_t *c = connection_;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  if (id <= 0 || id > 0xFFFFFFFF)
    return FocusOutcome::UnknownWindow;
  const auto window = static_cast<xcb_window_t>(id);
  xcb_window_t active = sync();
  if (!hasStacking_ || !contains(stacking_, window))
    return FocusOutcome::UnknownWindow;
  scratch_.assign(1, window);
  learn(scratch_);
  const Facts *facts = factsOf(window);
  if (facts == nullptr || facts->ignored)
    return FocusOutcome::UnknownWindow;
  // A minimized window is restored when its client maps it (ICCCM): the manager redirects the
  // request and shows it again.
  if (facts->hidden)
    xcb_map_window(c, window);
  if (!activate(window))
    return FocusOutcome::Refused;
  // The manager answers by changing the root's _NET_ACTIVE_WINDOW: every event is a reason to
  // look again, and a quiet connection is looked at again every few milliseconds.
  constexpr auto kLookAgain = std::chrono::milliseconds(20);
  while ((active = sync()) != window) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return FocusOutcome::TimedOut;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min(left, kLookAgain).count()));
    if (xcb_connection_has_error(c) != 0)
      return FocusOutcome::Refused;
    takeEvents();
  }
  return FocusOutcome::Focused;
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
