// Ping fences: the focused client that answers _NET_WM_PING, one ping after the spare levels a
// chunk pressed, and the wait for its answer before a level is bound to something else.
#include <algorithm>
#include <chrono>
#include <poll.h>

#include <X11/Xatom.h>

#include "main/platform/x11/x11_keyboard.h"
#include "main/platform/x11/x11_keyboard_parts.h"

namespace quillmar::platform::x11 {

namespace {

// How long a rebinding waits for the focused client to answer a ping. A client that does not
// answer in time is not pinged again: its levels wait for their age instead.
// A client that is behind answers once it has read the keys of the last few stretches (about 80
// presses at most): a few seconds for one that spends 20 ms on each key event.
constexpr auto kPingWait = std::chrono::seconds(10);

// The root window's events that carry a client's answer to a ping.
constexpr long kPongMask = SubstructureNotifyMask | StructureNotifyMask;

} // namespace

// The focused client that answers pings for this text, with its answers selected on the root;
// after another agent's text, a ping that the next bindings wait for.
void X11Keyboard::pingFocusedClient() {
  Display *d = connection_.display();
  const unsigned long target = pingTarget();
  if (target != pingWindow_)
    pool_.forgetFencesAbove(pingsAnswered_);
  pingWindow_ = target;
  // A client answers a ping by sending it back to the root window, for the clients that select
  // SubstructureNotify there (as the protocol asks, and GTK does) or StructureNotify (Qt 5).
  if (pingWindow_ != 0)
    XSelectInput(d, DefaultRootWindow(d), kPongMask);
  // The agent that typed before may have pressed any bound level just now: the client may read
  // those presses later, so a level is bound again only after the client answered a ping sent
  // now, or once the presses are old enough.
  if (turnFromAnother_) {
    turnFromAnother_ = false;
    if (pingWindow_ != 0)
      sendPing();
    pool_.usedByAnother(KeyPool::Clock::now(), pingWindow_ != 0 ? pingsSent_ : 0);
  }
}

// The top-level window of the input focus when it answers _NET_WM_PING, else 0.
unsigned long X11Keyboard::pingTarget() {
  Display *d = connection_.display();
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  const Window root = DefaultRootWindow(d);
  for (Window w = focus; w != None && w != PointerRoot && w != root;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    const bool managed = XGetWindowProperty(d, w, wmStateAtom_, 0, 0, False, AnyPropertyType, &type, &format, &count,
                                            &after, &data) == Success &&
                         type != None;
    if (data != nullptr)
      XFree(data);
    if (managed) {
      Atom *protocols = nullptr;
      int n = 0;
      bool pings = false;
      if (XGetWMProtocols(d, w, &protocols, &n) != 0) {
        pings = std::find(protocols, protocols + n, pingAtom_) != protocols + n;
        XFree(protocols);
      }
      // A window that once left a ping unanswered gets the rule for clients that do not answer
      // at once, rather than a wait for each text.
      return pings && !silentWindows_.contains(w) ? w : 0;
    }
    Window parent = None, treeRoot = None;
    Window *children = nullptr;
    unsigned childCount = 0;
    if (XQueryTree(d, w, &treeRoot, &parent, &children, &childCount) == 0)
      return 0;
    if (children != nullptr)
      XFree(children);
    w = parent;
  }
  return 0;
}

void X11Keyboard::sendPing() {
  Display *d = connection_.display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = pingWindow_;
  event.xclient.message_type = protocolsAtom_;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(pingAtom_);
  event.xclient.data.l[1] = static_cast<long>(++pingsSent_);
  event.xclient.data.l[2] = static_cast<long>(pingWindow_);
  XSendEvent(d, pingWindow_, False, NoEventMask, &event);
}

// Waits until the focused client has answered a ping sent after the presses of fence `fence`,
// at most kPingWait. A fresh ping is sent first, so that an answer lost in between (after the
// previous text, say) cannot hold the wait up.
void X11Keyboard::waitForPong(std::uint32_t fence) {
  Display *d = connection_.display();
  if (pingsAnswered_ >= fence || pingWindow_ == 0)
    return;
  sendPing();
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + kPingWait;
  while (pingsAnswered_ < fence) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      readEvent(event);
    }
    if (pingsAnswered_ >= fence)
      return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // No answer: this client is not fenced again.
      silentWindows_.insert(pingWindow_);
      pool_.forgetFencesAbove(pingsAnswered_);
      XSelectInput(d, DefaultRootWindow(d), NoEventMask);
      pingWindow_ = 0;
      return;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// One ping after the chunk fences every spare level it pressed.
void X11Keyboard::fencePresses(const std::vector<std::pair<unsigned, unsigned>> &pressed) {
  if (pressed.empty())
    return;
  XFlush(connection_.display());
  std::uint32_t fence = 0;
  if (pingWindow_ != 0) {
    sendPing();
    fence = pingsSent_;
  }
  const KeyPool::Clock::time_point sent = KeyPool::Clock::now();
  for (const auto &[keycode, level] : pressed)
    if (const std::optional<std::size_t> index = pool_.indexOf(keycode, level))
      pool_.used(*index, sent, fence);
}

} // namespace quillmar::platform::x11
