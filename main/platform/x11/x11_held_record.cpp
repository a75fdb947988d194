// The held-input record: written by an agent, read back by the next one when the first is gone.
#include "main/platform/x11/x11_held_record.h"

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace quillmar::platform::x11 {

namespace {

constexpr const char *kRecordProperty = "_QUILLMAR_HELD_INPUT";
constexpr const char *kListProperty = "_QUILLMAR_HELD_RECORDS";

// A record's values: the marker window, its number, the unlocked modifiers, then keycodes
// (below kButtonBase) and buttons (kButtonBase + button). The marker holds the number alone.
constexpr unsigned long kButtonBase = 0x10000;
constexpr std::size_t kFirstItem = 3;

std::vector<unsigned long> readCardinals(Display *d, Window window, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  std::vector<unsigned long> out;
  if (XGetWindowProperty(d, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && format == 32) {
    const auto *values = reinterpret_cast<const unsigned long *>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr)
    XFree(data);
  return out;
}

std::set<Window> topLevelWindows(Display *d) {
  Window root = 0, parent = 0;
  Window *children = nullptr;
  unsigned count = 0;
  std::set<Window> out;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) != 0 && children != nullptr)
    out.insert(children, children + count);
  if (children != nullptr)
    XFree(children);
  return out;
}

// Releases what `values` (a gone agent's record) lists and the server still reports held.
void releaseLeftBehind(Display *d, const std::vector<unsigned long> &values) {
  char keys[32] = {};
  XQueryKeymap(d, keys);
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  for (std::size_t i = kFirstItem; i < values.size(); ++i) {
    const unsigned long v = values[i];
    if (v < kButtonBase) {
      if (v < 256 && (keys[v / 8] & (1 << (v % 8))) != 0)
        XTestFakeKeyEvent(d, static_cast<unsigned>(v), False, CurrentTime);
    } else {
      const unsigned long button = v - kButtonBase;
      if (button >= 1 && button <= 5 && (mask & (static_cast<unsigned>(Button1Mask) << (button - 1))) != 0)
        XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    }
  }
  const auto unlocked = static_cast<unsigned>(values[2]);
  if (unlocked != 0)
    XkbLockModifiers(d, XkbUseCoreKbd, unlocked, unlocked);
}

} // namespace

std::unique_ptr<HeldRecord> HeldRecord::open(Connection &owner) {
  std::unique_ptr<Connection> connection = Connection::open();
  if (!connection)
    return nullptr;
  Display *rd = connection->display();
  const Atom atom = XInternAtom(rd, kRecordProperty, False);
  XSetWindowAttributes none{};
  Window window = 0;
  {
    Connection::Lock lock(*connection);
    XSetCloseDownMode(rd, RetainPermanent);
    window = XCreateWindow(rd, DefaultRootWindow(rd), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &none);
    XSync(rd, False);
  }

  Display *d = owner.display();
  Connection::Lock lock(owner);
  const Window marker = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &none);
  const unsigned long nonce = std::random_device{}() & 0xFFFFFFFFUL;
  XChangeProperty(d, marker, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&nonce),
                  1);
  const Atom list = XInternAtom(d, kListProperty, False);
  const unsigned long initial[kFirstItem] = {marker, nonce, 0};
  XChangeProperty(rd, window, atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(initial),
                  kFirstItem);
  XSync(rd, False);

  // Read, release and rewrite the list in one piece, so that two agents starting together
  // neither lose a record nor release the same keys twice.
  XGrabServer(d);
  const std::set<Window> alive = topLevelWindows(d);
  std::vector<unsigned long> kept;
  for (const unsigned long record : readCardinals(d, DefaultRootWindow(d), list, XA_WINDOW)) {
    if (!alive.contains(record) || record == window)
      continue; // removed by its own agent
    const std::vector<unsigned long> values = readCardinals(d, record, atom, XA_CARDINAL);
    if (values.size() >= kFirstItem && alive.contains(values[0]) &&
        readCardinals(d, values[0], atom, XA_CARDINAL) == std::vector<unsigned long>{values[1]}) {
      kept.push_back(record); // its agent is still running
      continue;
    }
    if (values.size() >= kFirstItem)
      releaseLeftBehind(d, values);
    XKillClient(d, record);
  }
  kept.push_back(window);
  XChangeProperty(d, DefaultRootWindow(d), list, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(kept.data()), static_cast<int>(kept.size()));
  XUngrabServer(d);
  XSync(d, False);
  return std::unique_ptr<HeldRecord>(new HeldRecord(owner, std::move(connection), window, marker, nonce, atom));
}

HeldRecord::~HeldRecord() {
  {
    // The rewrites are made before the window goes.
    Connection::Lock lock(owner_);
    XSync(owner_.display(), False);
  }
  Display *rd = connection_->display();
  Connection::Lock lock(*connection_);
  XDestroyWindow(rd, window_);
  XSetCloseDownMode(rd, DestroyAll);
  XSync(rd, False);
}

void HeldRecord::write(const HeldState &held) {
  std::vector<unsigned long> values = {marker_, nonce_, held.unlockedMods};
  for (const unsigned keycode : held.keycodes)
    values.push_back(keycode);
  for (const unsigned button : held.buttons)
    values.push_back(kButtonBase + button);
  Connection::Lock lock(owner_);
  XChangeProperty(owner_.display(), window_, atom_, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(values.data()), static_cast<int>(values.size()));
}

} // namespace quillmar::platform::x11
