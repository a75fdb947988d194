// What the parts of X11Windows share: the atoms, the facts kept of each window, and property
// replies read in place (values, strings, the window's class).
#pragma once

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <xcb/xcb.h>

#include "main/platform/gio/desktop_entries.h"
#include "main/platform/x11/x11_windows.h"

namespace quillmar::platform::x11 {

// The EWMH and toolkit atoms, interned once per connection.
struct X11Windows::Atoms {
  xcb_atom_t activeWindow, clientList, clientListStacking, wmPid, wmState, wmStateHidden, wmWindowType, typeDesktop,
      typeDock, frameExtents, gtkApplicationId, utf8String;
  xcb_atom_t wmName; // _NET_WM_NAME, the window's title in UTF-8
};

namespace ewmh {

constexpr std::uint32_t kLongListLength = 1u << 16; // in 32-bit units
constexpr std::uint32_t kTextLength = 1024;         // in 32-bit units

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

Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t *c, xcb_get_property_cookie_t cookie);
xcb_get_property_cookie_t askProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t length);
// The 32-bit values of a property reply, read in place; empty when it holds none.
std::span<const std::uint32_t> values32(const xcb_get_property_reply_t *reply);
// The bytes of an 8-bit property reply; empty when it holds none.
std::string bytes8(const xcb_get_property_reply_t *reply);
// X's STRING properties are Latin-1: each byte is the code point of the same value.
std::string latin1ToUtf8(std::string_view text);
bool contains(std::span<const std::uint32_t> values, std::uint32_t value);

// What identifies a window's application: the GTK application id and WM_CLASS.
struct WindowClass {
  std::string gtkApplicationId; // as stored (UTF8_STRING), possibly not valid UTF-8
  std::string instance;         // UTF-8
  std::string className;        // UTF-8
  auto operator<=>(const WindowClass &) const = default;
};

// The class from the replies for _GTK_APPLICATION_ID and WM_CLASS.
WindowClass classOf(const xcb_get_property_reply_t *gtk, const xcb_get_property_reply_t *wmClass);
// The desktop entry the class names, as gio judges it.
std::optional<gio::DesktopEntry> entryOf(const WindowClass &c);

} // namespace ewmh

// What identifies one window, kept until an event says it changed.
struct X11Windows::Facts {
  bool stale = true; // a kept property changed since it was read
  std::optional<std::uint32_t> pid;
  ewmh::WindowClass windowClass;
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

} // namespace quillmar::platform::x11
