// Where each window lies: the windows between it and the root (the manager's frames), watched
// for structure events, its origin on the root and whether it is viewable, and its outer frame.
#include <algorithm>
#include <cstdlib>

#include <xcb/xcb.h>

#include "main/platform/x11/x11_window_properties.h"
#include "main/platform/x11/x11_windows.h"

namespace quillmar::platform::x11 {

using namespace ewmh;

namespace {

// How many windows may lie between a window and the root (a manager's frames); beyond it the
// window's place is not kept.
constexpr int kFrameDepth = 16;

} // namespace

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

void X11Windows::watchChains(const std::vector<std::uint32_t> &windows) {
  xcb_connection_t *c = connection_;
  // One level for all of them per round trip. Each window found on the way is watched before its
  // own parent is asked, so a later change of it is reported.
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
}

void X11Windows::place(const std::vector<std::uint32_t> &windows) {
  xcb_connection_t *c = connection_;
  watchChains(windows);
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

} // namespace quillmar::platform::x11
