// The keyboard part of the X11 event poster: physical keys by position, text by keysym.
#pragma once

#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "main/platform/events.h"
#include "main/platform/x11/connection.h"
#include "main/platform/x11/x11_event_poster.h"
#include "main/platform/x11/x11_key_pool.h"
#include "main/platform/x11/x11_key_text.h"

namespace quillmar::platform::x11 {

class Keymap;
struct KeyLocation;

// Carries out key events through XTest on the event poster's connection (reader thread only).
// A key event without text presses or releases the physical key of its virtual key code. A
// key-down with text types the text's characters by their keysyms: keys of the keymap with
// Shift or ISO_Level3_Shift for that key alone, and spare keycodes bound to the characters the
// keymap lacks; its key-up types nothing. Caps Lock and Num Lock are unlocked while typing and
// locked again by `release`. The keymap is read again whenever the server reports a change that
// the keyboard did not make itself. The caller flushes after each post.
class X11Keyboard final : public EventPart {
public:
  explicit X11Keyboard(Connection &connection);
  ~X11Keyboard() override;
  X11Keyboard(const X11Keyboard &) = delete;
  X11Keyboard &operator=(const X11Keyboard &) = delete;

  bool create(const InputEvent &event) override;
  void post(const InputEvent &event) override;
  void release() override;
  void addHeld(HeldState &held) const override;

  // How often the keymap was read (for tests and measurements).
  int keymapReads() const { return keymapReads_; }

private:
  bool refresh();
  void reload();
  void noteChange(unsigned first, unsigned count);
  void prepareTyping();
  void typeText(std::u16string_view chunk);
  void typeKeysym(std::uint32_t keysym, std::uint32_t alternative);
  void typeOnSpare(std::uint32_t keysym);
  void tap(const KeyLocation &location);
  void key(unsigned keycode, bool down);
  void claimSpare(unsigned keycode);
  std::set<unsigned> claimedSpares();

  Connection &connection_;
  int xkbEventBase_ = -1;
  unsigned long claimedAtom_ = 0;
  std::unique_ptr<Keymap> keymap_;
  bool stale_ = true;
  int keymapReads_ = 0;
  unsigned numLock_ = 0;  // the real modifier of Num Lock
  unsigned unlocked_ = 0; // locked modifiers cleared for typing, locked again by release
  KeyPool pool_;
  std::set<unsigned> claimed_; // spare keycodes this agent (or an earlier one) has bound
  TextStrokes strokes_;
  std::vector<unsigned> held_;
  std::vector<std::pair<unsigned, unsigned>> typedSpares_; // keycode and level, in this chunk
};

} // namespace quillmar::platform::x11
