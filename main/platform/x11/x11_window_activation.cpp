// Activating a window as a pager would: a running application's window, which opening that
// application activates instead of starting it again, and focus_window with its wait for the
// manager's answer.
#include <algorithm>
#include <chrono>
#include <map>

#include <poll.h>
#include <xcb/xcb.h>

#include "main/platform/x11/x11_window_properties.h"
#include "main/platform/x11/x11_windows.h"

namespace quillmar::platform::x11 {

using namespace ewmh;

namespace {

constexpr std::uint32_t kActivateFromPager = 2;

} // namespace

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

} // namespace quillmar::platform::x11
