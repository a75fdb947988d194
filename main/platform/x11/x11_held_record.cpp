// The held-input record: written by an agent, read back by the next one when the first is gone.
#include "main/platform/x11/x11_held_record.h"

#include <algorithm>
#include <poll.h>
#include <random>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>

namespace quillmar::platform::x11 {

namespace {

constexpr const char *kRecordProperty = "_QUILLMAR_HELD";
constexpr const char *kMarkProperty = "_QUILLMAR_AGENT";
constexpr const char *kTurnProperty = "_QUILLMAR_TYPING_TURN";
constexpr const char *kListProperty = "_QUILLMAR_HELD_WINDOWS";

// A record's values: the marker window, the two halves of its number, the unlocked modifiers,
// then keycodes (below kButtonBase) and buttons (kButtonBase + button). The marker holds the
// two halves alone. The turn holds the marker, the two halves, and 1 while that agent types
// (0 once it gave the turn back: the last agent that typed).
constexpr unsigned long kButtonBase = 0x10000;
constexpr std::size_t kFirstItem = 4;
constexpr std::size_t kTurnValues = 4;

// How often a waiting agent looks at the turn again.
constexpr auto kTurnPoll = std::chrono::milliseconds(5);

std::vector<unsigned long> readCardinals(Display *d, Window window, Atom property, Atom type = XA_CARDINAL) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  std::vector<unsigned long> out;
  // A window that is gone fails the request; the connection's error handler keeps it quiet.
  if (XGetWindowProperty(d, window, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) ==
          Success &&
      data != nullptr && actual == type && format == 32) {
    const auto *values = reinterpret_cast<const unsigned long *>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr)
    XFree(data);
  return out;
}

void writeCardinals(Display *d, Window window, Atom property, const std::vector<unsigned long> &values,
                    Atom type = XA_CARDINAL) {
  XChangeProperty(d, window, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(values.data()), static_cast<int>(values.size()));
}

// Writes the list of record windows, or deletes it when it is empty.
void writeList(Display *d, Atom list, const std::vector<unsigned long> &windows) {
  if (windows.empty())
    XDeleteProperty(d, DefaultRootWindow(d), list);
  else
    writeCardinals(d, DefaultRootWindow(d), list, windows, XA_WINDOW);
}

unsigned long low(std::uint64_t nonce) { return static_cast<unsigned long>(nonce & 0xFFFFFFFFu); }
unsigned long high(std::uint64_t nonce) { return static_cast<unsigned long>(nonce >> 32); }

// Whether `values` (a record or a turn) starts with the marker of an agent that still runs: the
// window exists and carries exactly the number that follows it. A reused id carries no such
// property; another agent's marker carries another number.
bool markerLives(Display *d, Atom markAtom, const std::vector<unsigned long> &values) {
  if (values.size() < 3 || values[0] == 0)
    return false;
  return readCardinals(d, values[0], markAtom) == std::vector<unsigned long>{values[1], values[2]};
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
      continue;
    }
    const unsigned long button = v - kButtonBase;
    if (button >= 1 && button <= 5) {
      if ((mask & (static_cast<unsigned>(Button1Mask) << (button - 1))) != 0)
        XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    } else if (button == 6 || button == 7) {
      // The core pointer state has no bit for the horizontal wheel; the server drops the release
      // of a button that its XTest device does not hold.
      XTestFakeButtonEvent(d, static_cast<unsigned>(button), False, CurrentTime);
    }
  }
  const auto unlocked = static_cast<unsigned>(values[3]);
  if (unlocked != 0)
    XkbLockModifiers(d, XkbUseCoreKbd, unlocked, unlocked);
}

} // namespace

std::unique_ptr<HeldRecord> HeldRecord::open(Connection &owner) {
  std::unique_ptr<Connection> connection = Connection::open();
  if (!connection)
    return nullptr;
  Display *rd = connection->display();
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
  const Atom recordAtom = XInternAtom(d, kRecordProperty, False);
  const Atom markAtom = XInternAtom(d, kMarkProperty, False);
  const Atom turnAtom = XInternAtom(d, kTurnProperty, False);
  const Atom listAtom = XInternAtom(d, kListProperty, False);
  std::random_device random;
  const std::uint64_t nonce = (static_cast<std::uint64_t>(random()) << 32) | random();
  const Window marker = XCreateWindow(d, DefaultRootWindow(d), -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent, 0, &none);
  writeCardinals(d, marker, markAtom, {low(nonce), high(nonce)});
  writeCardinals(d, window, recordAtom, {marker, low(nonce), high(nonce), 0});

  // Read, release and rewrite the list in one piece, so that two agents starting together
  // neither lose a record nor release the same keys twice.
  XGrabServer(d);
  std::vector<unsigned long> kept;
  for (const unsigned long listed : readCardinals(d, DefaultRootWindow(d), listAtom, XA_WINDOW)) {
    if (listed == window || std::find(kept.begin(), kept.end(), listed) != kept.end())
      continue;
    const std::vector<unsigned long> values = readCardinals(d, listed, recordAtom);
    // Only a window that carries a record is one: any other id left the list with its record.
    if (values.size() < kFirstItem)
      continue;
    if (markerLives(d, markAtom, values)) {
      kept.push_back(listed); // its agent is still running
      continue;
    }
    // A record whose agent is gone: its window belongs to the connection the server kept for it.
    releaseLeftBehind(d, values);
    XKillClient(d, listed);
  }
  kept.push_back(window);
  writeList(d, listAtom, kept);
  XUngrabServer(d);
  XSync(d, False);
  if (owner.lost())
    return nullptr;
  return std::unique_ptr<HeldRecord>(
      new HeldRecord(owner, std::move(connection), window, marker, nonce, recordAtom, markAtom, turnAtom, listAtom));
}

HeldRecord::~HeldRecord() {
  // A lost server has nothing left to clean, and Xlib no buffer for requests.
  if (owner_.lost())
    return;
  {
    Display *d = owner_.display();
    Connection::Lock lock(owner_);
    // After every event this agent sent: the same connection carries them in order.
    XGrabServer(d);
    std::vector<unsigned long> list = readCardinals(d, DefaultRootWindow(d), listAtom_, XA_WINDOW);
    std::erase(list, window_);
    writeList(d, listAtom_, list);
    const std::vector<unsigned long> turn = readCardinals(d, DefaultRootWindow(d), turnAtom_);
    if (turn.size() == kTurnValues && turn[1] == low(nonce_) && turn[2] == high(nonce_))
      XDeleteProperty(d, DefaultRootWindow(d), turnAtom_);
    XUngrabServer(d);
    XDestroyWindow(d, marker_);
    XSync(d, False);
  }
  Display *rd = connection_->display();
  Connection::Lock lock(*connection_);
  XDestroyWindow(rd, window_);
  XSetCloseDownMode(rd, DestroyAll);
  XSync(rd, False);
}

void HeldRecord::write(const HeldInput &held) {
  if (owner_.lost())
    return;
  std::vector<unsigned long> values = {marker_, low(nonce_), high(nonce_), held.unlockedMods};
  for (const unsigned keycode : held.keys)
    values.push_back(keycode);
  for (const unsigned button : held.buttons)
    values.push_back(kButtonBase + button);
  writeCardinals(owner_.display(), window_, recordAtom_, values);
}

HeldRecord::Turn HeldRecord::takeTypingTurn(std::chrono::steady_clock::time_point deadline) {
  Display *d = owner_.display();
  const Window root = DefaultRootWindow(d);
  for (;;) {
    if (owner_.lost())
      return Turn::Busy;
    // The holder and whether it still types are read and replaced in one piece.
    XGrabServer(d);
    const std::vector<unsigned long> turn = readCardinals(d, root, turnAtom_);
    const bool valid = turn.size() == kTurnValues;
    const bool ours = valid && turn[1] == low(nonce_) && turn[2] == high(nonce_);
    const bool busy = valid && !ours && turn[3] != 0 && markerLives(d, markAtom_, turn);
    if (!busy)
      writeCardinals(d, root, turnAtom_, {marker_, low(nonce_), high(nonce_), 1});
    XUngrabServer(d);
    XSync(d, False);
    if (!busy)
      return valid && !ours ? Turn::TakenFromAnother : Turn::Taken;
    if (std::chrono::steady_clock::now() >= deadline)
      return Turn::Busy;
    // Another agent types: wait without holding anything of the server.
    XUnlockDisplay(d);
    poll(nullptr, 0, static_cast<int>(kTurnPoll.count()));
    XLockDisplay(d);
  }
}

void HeldRecord::endTypingTurn() {
  if (owner_.lost())
    return;
  writeCardinals(owner_.display(), DefaultRootWindow(owner_.display()), turnAtom_,
                 {marker_, low(nonce_), high(nonce_), 0});
}

} // namespace quillmar::platform::x11
