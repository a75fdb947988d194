// The input engine: every rule of synthetic input once, over one desktop's input device.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "main/input/engine/text_strokes.h"
#include "main/platform/events.h"
#include "main/platform/input_device.h"

namespace quillmar::input {

// Posts events through an InputDevice, for every backend alike (reader thread; releaseForExit
// from any thread).
//
// Pauses: a pause runs to a deadline counted from the send before it (posted events are sent by
// the next pause, create or expectText, or by the release at the command's end), so the work
// between a send and its pause is part of the pause; pauses in a row add up from the first
// one's start; `pausesFrom` lets the first pause of a command count from a moment before it.
// Once the desktop is lost nothing is created and nothing is waited for.
//
// Clicks: clients count clicks by timing, so a press of click state 0 or 1 waits until the last
// release of that button within kSingleClickDistance device pixels is kSingleClickGap old. A
// button or wheel event first moves the pointer to its own point when it is elsewhere. A wheel
// event beyond kMaxWheelClicks on either axis cannot be made.
//
// Modifiers: before an event that carries flags exactly those modifier keys are held; events
// without flags leave them as they are. A modifier key that another client already holds when it
// is wanted is used as it is and never released (it stays that client's).
//
// Text: the chunks of key-downs with text become keystrokes (a CR cut from its LF or a surrogate
// pair cut by a chunk boundary rejoined), typed by the device; their key-ups type nothing.
//
// Held input: the engine keeps what it pressed (keys, buttons, modifiers) and asks the device
// for what it holds of its own. The record lists a press before the press is sent, and what the
// events released leaves it in a rewrite sent after them, so that a later agent can release what
// this one held when it was killed, whatever the desktop made of the requests by then.
// releaseHeld lets go of everything and, when something was posted, syncs: the answer leaves
// only after the desktop has acted on every event of the command.
class InputEngine final : public platform::EventPoster {
public:
  // The most wheel steps posted for one axis of one event.
  static constexpr std::int32_t kMaxWheelClicks = 10000;
  // Clients take two presses of a button within this time and distance as one double click.
  static constexpr std::chrono::milliseconds kSingleClickGap{500};
  static constexpr double kSingleClickDistance = 5; // device pixels on each axis

  // `device` outlives the engine.
  explicit InputEngine(platform::InputDevice &device);

  bool create(const platform::InputEvent &event) override;
  void post(const platform::InputEvent &event) override;
  void pause(std::uint32_t microseconds) override;
  void expectText(std::u16string_view text) override;
  void pausesFrom(std::chrono::steady_clock::time_point start) override;
  void releaseHeld() override;

  // Releases everything and removes the record, then stops the device for good, so that nothing
  // is pressed again before the process ends. Any thread; takes the engine's lock for good.
  void releaseForExit();

  // What is held now, the device's own holds included.
  platform::HeldInput held() const;

private:
  struct Release {
    unsigned button;
    platform::DevicePoint at;
    std::chrono::steady_clock::time_point when;
  };
  enum class Record { Grow, Exact };

  bool createLocked(const platform::InputEvent &event);
  void postPointer(const platform::InputEvent &event, platform::DevicePoint at);
  void postKey(const platform::InputEvent &event);
  // Waits, without the lock, until a press of `button` at `at` cannot pair up with the last release.
  void keepSingle(std::unique_lock<std::recursive_mutex> &lock, unsigned button, platform::DevicePoint at);
  void moveUnlessThere(platform::DevicePoint p);
  void pressButton(unsigned code);
  void releaseButton(unsigned code);
  void pressKey(unsigned key);
  void releaseKey(unsigned key);
  void holdModifiers(std::uint64_t flags);
  std::vector<platform::Keystroke> strokesOf(std::u16string_view text, TextStrokes &decoder) const;
  // Sends the events posted since the last send and notes what they released.
  void sendPosted();
  // Rewrites the record with what is held now (Exact: every release is among the requests
  // before it), or adds what is held now to what it lists (Grow: releases may still be to come).
  void noteHeld(Record how);

  platform::InputDevice &device_;
  mutable std::recursive_mutex mutex_;
  // Where the next pause starts: the last send, or the end of the pause before it.
  std::optional<std::chrono::steady_clock::time_point> mark_;
  std::optional<platform::DevicePoint> pointer_; // where this command last moved the pointer
  std::optional<Release> lastRelease_;           // of a button, kept across commands
  std::vector<unsigned> buttons_;                // pressed by button events
  std::vector<unsigned> keys_;                   // pressed by key events
  std::uint64_t modifiers_ = 0;                  // flags whose keys this engine pressed
  std::uint64_t borrowed_ = 0;                   // wanted, and found already down
  TextStrokes strokes_;                          // the text being typed, chunk by chunk
  platform::HeldInput recorded_;                 // what the record says
  bool posted_ = false;                          // something was posted since the last sync
  bool unsent_ = false;                          // something was posted since the last send
  bool used_ = false;                            // something was created or posted since the last release
};

} // namespace quillmar::input
