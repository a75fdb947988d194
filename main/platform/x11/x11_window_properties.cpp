// Property replies read in place: 32-bit values, 8-bit strings, Latin-1 into UTF-8, and the
// class a window names its application by.
#include "main/platform/x11/x11_window_properties.h"

#include <algorithm>
#include <cstring>

namespace quillmar::platform::x11 {

namespace ewmh {

Reply<xcb_get_property_reply_t> propertyReply(xcb_connection_t *c, xcb_get_property_cookie_t cookie) {
  return replyOf<xcb_get_property_reply_t>(c, xcb_get_property_reply, cookie);
}

// Only sends the request, so a caller can ask for many properties before reading the first reply,
// as titlesOf does, and wait about one round trip. The length counts 32-bit units, not bytes; a
// longer value arrives cut.
xcb_get_property_cookie_t askProperty(xcb_connection_t *c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                      std::uint32_t length) {
  return xcb_get_property(c, 0, window, property, type, 0, length);
}

// The span points into the reply's own memory, so the reply must outlive it. A null reply, an
// absent property or another format gives an empty span.
std::span<const std::uint32_t> values32(const xcb_get_property_reply_t *reply) {
  if (reply == nullptr || reply->format != 32 || reply->type == XCB_NONE)
    return {};
  const auto *data = static_cast<const std::uint32_t *>(xcb_get_property_value(reply));
  // The length comes in bytes: 12 bytes are 3 values.
  const int length = xcb_get_property_value_length(reply) / 4;
  return {data, static_cast<std::size_t>(std::max(length, 0))};
}

// Copies the bytes by length, so NULs inside survive; classOf splits on them.
std::string bytes8(const xcb_get_property_reply_t *reply) {
  if (reply == nullptr || reply->format != 8 || reply->type == XCB_NONE)
    return {};
  const auto *data = static_cast<const char *>(xcb_get_property_value(reply));
  return {data, static_cast<std::size_t>(std::max(xcb_get_property_value_length(reply), 0))};
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes suffice: 0xE9 becomes 0xC3 0xA9.
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

bool contains(std::span<const std::uint32_t> values, std::uint32_t value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

WindowClass classOf(const xcb_get_property_reply_t *gtk, const xcb_get_property_reply_t *wmClass) {
  WindowClass out;
  out.gtkApplicationId = bytes8(gtk);
  // An id cut at a NUL is what the toolkit meant.
  out.gtkApplicationId.resize(std::strlen(out.gtkApplicationId.c_str()));
  const std::string both = bytes8(wmClass);
  // "instance\0class\0"
  const std::size_t nul = both.find('\0');
  // Without a NUL the whole text is the instance and the class stays empty.
  out.instance = latin1ToUtf8(both.substr(0, nul));
  if (nul != std::string::npos) {
    const std::string rest = both.substr(nul + 1);
    // A missing last NUL is harmless: find then gives npos and substr takes the rest.
    out.className = latin1ToUtf8(rest.substr(0, rest.find('\0')));
  }
  return out;
}

std::optional<gio::DesktopEntry> entryOf(const WindowClass &c) {
  return gio::entryForWindow(c.gtkApplicationId, c.instance, c.className);
}

} // namespace ewmh

} // namespace quillmar::platform::x11
