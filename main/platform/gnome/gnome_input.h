// Synthetic input on GNOME: the input device over mutter's remote-desktop session.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "main/platform/gnome/remote_desktop.h"
#include "main/platform/gnome/shell_extension.h"
#include "main/platform/input_device.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_keymap.h"
#include "main/platform/wayland/wayland_outputs.h"

namespace quillmar::platform::gnome {

// The GNOME input device: mutter's RemoteDesktop session, under the input engine's lock on the
// reader thread (the engine keeps click spacing, modifiers, what is held and the release).
//
// Pointer: a point in global coordinates lies at the main monitor's corner plus the point, in
// mutter's layout (xdg-output, read once per command); device points are that layout's logical
// pixels, fractions kept. A wheel value of n lines is n discrete steps, + up and left.
//
// Keyboard: mutter's own keymap (the session's layout) types every key, so keys are evdev codes.
// Text is typed on the keys of that keymap (Shift for the characters on its second level), which
// every client reads (Xwayland's too). A character the keymap has no key for is committed through
// the agent's shell extension, when it is enabled, as the input method would (runs of them in one
// commit, in order with the keys); without it a text holding one is refused before anything is
// typed (mutter would drop it).
//
// The held record is a file of this process, released by the next agent on the same compositor
// (the same records as the wlroots device's).
class GnomeInput final : public InputDevice {
public:
  // Null when the keymap cannot be read.
  static std::unique_ptr<GnomeInput> open(std::unique_ptr<wayland::Connection> connection,
                                          std::unique_ptr<RemoteDesktop> device, ShellExtension extension);
  ~GnomeInput() override;

  bool lost() const override { return device_->gone(); }
  std::optional<DevicePoint> locate(double x, double y) override;
  void move(DevicePoint p) override;
  unsigned buttonCode(MouseButton button) const override;
  void button(unsigned code, bool down) override;
  void wheel(WheelAxis axis, std::int32_t lines) override;
  std::optional<unsigned> keyFor(std::uint16_t virtualKey) override;
  std::optional<unsigned> modifierKey(std::uint64_t flag) const override;
  void key(unsigned evdev, bool down) override;
  // Keys of mutter's keymap, and characters the extension can commit into a focused field.
  bool canType(std::span<const Keystroke> strokes) override;
  void expectText(std::span<const Keystroke> strokes) override;
  void type(std::span<const Keystroke> strokes, std::uint64_t heldFlags) override;
  // Every call is one that mutter has handled when it returns: nothing is buffered.
  void flush() override {}
  void sync() override {}
  void finish() override;
  void writeRecord(const HeldInput &held) override;

private:
  GnomeInput(std::unique_ptr<wayland::Connection> connection, std::unique_ptr<RemoteDesktop> device,
             ShellExtension extension);
  bool keyed(const Keystroke &stroke) const;
  bool typeable(std::span<const Keystroke> strokes);
  bool commitFocused();

  std::unique_ptr<wayland::Connection> connection_;
  std::unique_ptr<wayland::Outputs> outputs_;
  std::unique_ptr<RemoteDesktop> device_;
  ShellExtension extension_;
  std::optional<wayland::TypingKeymap> keymap_;

  std::optional<DevicePoint> origin_;                            // the main monitor's corner, read once per command
  std::optional<std::chrono::steady_clock::time_point> lastKey_; // typed since the last commit
  bool textRefused_ = false;     // the expected text holds a character that cannot be typed
  bool commitsExpected_ = false; // ... or one to commit, with the extension there
  std::string record_;
};

} // namespace quillmar::platform::gnome
