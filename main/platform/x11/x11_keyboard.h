// The keyboard of the X11 input device: physical keys by position, text by keysym.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "main/platform/input_device.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_key_pool.h"

namespace quillmar::platform::x11 {

class HeldRecord;
class Keymap;
struct KeyLocation;

// Presses keys and types text through XTest on the input device's connection (reader thread
// only). `press` presses or releases one keycode. `type` types the keystrokes of a chunk by their
// keysyms: keys of the keymap with Shift or ISO_Level3_Shift for that key alone, and spare
// keycodes bound, a stretch at a time, to the characters the keymap lacks. `keyFor` and
// `canType` only check (they read the keymap again when the server reported a change, and
// canType refuses text while another client holds a modifier key). Locked and latched modifiers
// are cleared while typing and set again by `finish`. The caller flushes. With a held record, a
// text is typed only in this agent's typing turn, taken by `canType` before anything is sent
// (waiting up to kTurnWait while another agent types) and given back by `finish`.
class X11Keyboard final {
public:
  explicit X11Keyboard(Connection &connection);
  ~X11Keyboard();
  X11Keyboard(const X11Keyboard &) = delete;
  X11Keyboard &operator=(const X11Keyboard &) = delete;

  // How long a text waits for another agent's text to end before it fails untyped.
  static constexpr auto kTurnWait = std::chrono::seconds(10);
  // The record whose marker takes the typing turns; null: typing takes no turns. Outlives this.
  void takeTurnsWith(HeldRecord *record) { turns_ = record; }

  // Called before a level key is pressed or a lock cleared, once addHeld lists it.
  void recordWith(std::function<void()> record) { record_ = std::move(record); }

  // The keycode of a virtual key code in the current keymap; nothing when it has none.
  std::optional<unsigned> keyFor(std::uint16_t virtualKey);
  void press(unsigned keycode, bool down);
  bool canType(std::span<const Keystroke> strokes);
  void expectText(std::span<const Keystroke> strokes);
  void type(std::span<const Keystroke> strokes);
  // Lets go of the level keys, locks again what typing unlocked and gives the turn back.
  void finish();
  // The level keys down now and the locks cleared, added to `held`.
  void addHeld(HeldInput &held) const;

private:
  struct SentStroke; // a press already sent, kept until the server has surely handled it
  struct Target;     // where one keystroke of a stretch is typed

  bool readKeymapChanges();
  void readEvent(XEvent &event);
  void noteChange(unsigned long serial);
  void readKeymap();
  std::map<unsigned, std::vector<std::uint32_t>> readClaims();
  void writeClaims();
  bool heldModifierKey();
  void beginText();
  void typeChunk(std::span<const Keystroke> strokes);
  std::size_t followAhead(std::span<const Keystroke> strokes);
  std::vector<Target> planStretch(std::span<const Keystroke> strokes, std::size_t position);
  enum class Bound { Done, Replan, Failed };
  Bound bindStretch();
  std::optional<std::size_t> typeStretch(const std::vector<Target> &targets,
                                         std::vector<std::pair<unsigned, unsigned>> &pressed);
  void fencePresses(const std::vector<std::pair<unsigned, unsigned>> &pressed);
  void recordAhead() const {
    if (record_)
      record_();
  }
  KeyPool::Outlook outlook(std::size_t position) const;
  void bindAhead(std::size_t position, const KeyPool::Wait &wait);
  void waitForPong(std::uint32_t fence);
  void pingFocusedClient();
  void sendPing();
  unsigned long pingTarget();
  struct HeldLevel { // the modifier keys that typing holds down between two keystrokes
    bool shift = false;
    bool levelThree = false;
  };
  void tap(unsigned keycode, unsigned modifiers, std::uint32_t keysym, HeldLevel &down);
  void holdLevel(HeldLevel want, HeldLevel &down);
  void key(unsigned keycode, bool down);

  Connection &connection_;
  HeldRecord *turns_ = nullptr;
  bool turnTaken_ = false;       // this text holds the typing turn
  bool turnFromAnother_ = false; // another agent typed before it, and may still be read
  int xkbEventBase_ = -1;
  unsigned long claimedAtom_ = 0;
  unsigned long protocolsAtom_ = 0;
  unsigned long pingAtom_ = 0;
  unsigned long wmStateAtom_ = 0;
  std::unique_ptr<Keymap> keymap_;
  bool stale_ = true;
  unsigned keymapReads_ = 0;
  std::set<unsigned long> ownChanges_; // request serials of this keyboard's own bindings
  unsigned long changedAt_ = 0;        // serial of the earliest change not yet read, 0: none
  KeyPool pool_;
  std::function<void()> record_;
  std::set<unsigned> pressed_; // keys down by `press`
  std::vector<SentStroke> sent_;
  // The whole text being typed, when the caller gave it: its strokes, where each keysym is
  // typed, and how many strokes the chunks so far held. Empty when not known (or when the
  // chunks stopped matching it).
  std::vector<Keystroke> ahead_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> uses_;
  std::size_t position_ = 0;
  bool typing_ = false;             // a text is being typed (until finish)
  HeldLevel levels_;                // the level keys typing holds down now
  bool failed_ = false;             // a keymap change may have altered keys already sent
  std::set<unsigned> heldByOthers_; // keys another client held when the text began
  unsigned unlocked_ = 0;           // locked modifiers cleared for typing, set again by finish
  unsigned unlatched_ = 0;          // latched modifiers cleared for typing
  unsigned long pingWindow_ = 0;    // the focused client that answers pings, 0: none
  std::uint32_t pingsSent_ = 0;
  std::uint32_t pingsAnswered_ = 0;
  // Windows that listed pings and left one unanswered: never pinged again.
  std::set<unsigned long> silentWindows_;
};

} // namespace quillmar::platform::x11
