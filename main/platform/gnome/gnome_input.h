// Synthetic input on GNOME: the EventPoster over mutter's remote-desktop session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "main/platform/events.h"
#include "main/platform/gnome/remote_desktop.h"
#include "main/platform/gnome/shell_extension.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_keymap.h"
#include "main/platform/wayland/wayland_outputs.h"
#include "main/platform/x11/x11_key_text.h"

namespace quillmar::platform::gnome {

// Adapter from the EventPoster of the commands to the RemoteDesktop device: it keeps the rules
// that the input engine will own for every device (click spacing, modifiers for flagged events,
// what is held, text to strokes, the release at the end of a command), as the wlroots backend
// keeps them today; it goes once the engine drives the device directly.
//
// Pointer: a point in global coordinates lies at the main monitor's corner plus the point, in
// mutter's layout (xdg-output, read once per command); motion keeps fractions. A press of click
// state 0 or 1 waits until the last release of that button near the same point is
// kSingleClickGap old. A wheel value of n lines is n discrete steps, + up and left.
//
// Keyboard: mutter's own keymap (the session's layout) types every key, so a key event without
// text presses the physical key of its virtual key code by its evdev code. Text is typed on the
// keys of that keymap (Shift for the characters on its second level), which every client reads
// (Xwayland's too). A character the keymap has no key for is committed through the agent's
// shell extension, when it is enabled, as the input method would (runs of them in one commit,
// in order with the keys); without it a text holding one is refused before anything is typed
// (mutter would drop it).
//
// What stays held after a post is written to a record of this process, released by the next
// agent on the same compositor (the same records as the wlroots backend's).
class GnomeInput final : public EventPoster {
public:
  static constexpr std::int32_t kMaxWheelClicks = 10000;
  static constexpr std::chrono::milliseconds kSingleClickGap{500};
  static constexpr int kSingleClickDistance = 5; // logical pixels on each axis

  // Null when the keymap cannot be read.
  static std::unique_ptr<GnomeInput> open(std::unique_ptr<wayland::Connection> connection,
                                          std::unique_ptr<RemoteDesktop> device, ShellExtension extension);
  ~GnomeInput() override;

  bool create(const InputEvent &event) override;
  void post(const InputEvent &event) override;
  void pause(std::uint32_t microseconds) override;
  void expectText(std::u16string_view text) override;
  void releaseHeld() override;

  // Releases everything, then keeps the input locked for good. Any thread.
  void releaseForExit();

private:
  struct Point {
    double x = 0, y = 0; // mutter's layout, logical pixels
    bool operator==(const Point &) const = default;
  };
  struct Release {
    std::uint32_t button;
    Point at;
    std::chrono::steady_clock::time_point when;
  };
  struct Stroke {
    std::uint32_t evdev;
    bool shift;
  };

  GnomeInput(std::unique_ptr<wayland::Connection> connection, std::unique_ptr<RemoteDesktop> device,
             ShellExtension extension);
  bool keyed(const x11::TextStroke &stroke) const;
  bool readLayout();
  Point toLayout(const InputEvent &event) const;
  bool typeable(std::u16string_view text);
  bool commitFocused();
  void moveUnlessThere(Point p);
  void keepSingle(std::uint32_t button, Point at);
  void button(std::uint32_t button, bool down, Point at);
  void wheel(std::uint32_t axis, std::int32_t lines);
  void holdModifiers(std::uint64_t flags);
  void type(std::u16string_view chunk);
  void noteHeld();

  std::recursive_mutex mutex_;
  std::unique_ptr<wayland::Connection> connection_;
  std::unique_ptr<wayland::Outputs> outputs_;
  std::unique_ptr<RemoteDesktop> device_;
  ShellExtension extension_;
  std::optional<wayland::TypingKeymap> keymap_;
  x11::TextStrokes strokes_;

  std::uint64_t modifiers_ = 0;     // flags whose keys this object holds
  std::vector<std::uint32_t> keys_; // evdev codes pressed by key events
  std::uint32_t buttons_ = 0;       // bit 0: left, bit 1: right
  std::optional<Point> origin_;     // the main monitor's corner, read once per command
  std::optional<Point> pointerAt_;  // where this command last moved the pointer
  std::optional<Release> lastRelease_;
  std::optional<std::chrono::steady_clock::time_point> mark_;
  std::optional<std::chrono::steady_clock::time_point> lastKey_; // typed since the last commit
  bool textRefused_ = false;     // the expected text holds a character that cannot be typed
  bool commitsExpected_ = false; // ... or one to commit, with the extension there
  bool used_ = false;
  std::string record_;
  std::string recorded_;
};

} // namespace quillmar::platform::gnome
