// mutter's remote-desktop session: the input device of the GNOME backend.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/platform/gnome/gnome_bus.h"

namespace quillmar::platform::gnome {

// One monitor of mutter's layout: its connector and its place in logical pixels.
struct Monitor {
  std::string connector; // e.g. "Meta-0"
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// A session of org.gnome.Mutter.RemoteDesktop with a ScreenCast session tied to it, recording
// every monitor (an absolute motion names the stream of the monitor it lands on). mutter lets
// any client of the session's user start one, with no dialog, and ends it when this connection
// closes. Its API is private to mutter: tried with mutter 43.
//
// The device's primitive operations only: no pauses, no click spacing, no modifier policy.
// Each operation is one call that mutter has handled when it returns (so `sync` has nothing to
// wait for); false when the call failed, after which the session counts as gone. Any thread,
// one operation at a time (serialised inside).
class RemoteDesktop {
public:
  // Starts the session on `bus` for `monitors`; null (with `error` saying why) when mutter
  // offers no remote desktop or refuses a step (without PipeWire in the session, Start fails).
  static std::unique_ptr<RemoteDesktop> start(Bus &bus, const std::vector<Monitor> &monitors, std::string *error);
  ~RemoteDesktop();
  RemoteDesktop(const RemoteDesktop &) = delete;
  RemoteDesktop &operator=(const RemoteDesktop &) = delete;

  // Moves the pointer to (x, y) in mutter's layout (logical pixels, fractions kept); a point off
  // every monitor goes to the nearest point of the nearest one.
  bool moveTo(double x, double y);
  // Presses or releases the button of evdev code `button` (BTN_LEFT, BTN_RIGHT).
  bool button(std::uint32_t button, bool down);
  // `steps` discrete wheel steps on `axis` (0 vertical, + down; 1 horizontal, + right).
  bool wheel(std::uint32_t axis, std::int32_t steps);
  // Presses or releases the key of evdev code `evdev`, which gives what mutter's keymap gives.
  bool key(std::uint32_t evdev, bool down);

  // Makes the session's pointer and keyboard, which mutter makes on their first use, with
  // events that change nothing: a motion by (0, 0) and a press and release of `shift`.
  bool makeDevices(std::uint32_t shift);

  bool gone() const { return gone_; }

  // The monitors the session records, as given to start.
  const std::vector<Monitor> &monitors() const { return monitors_; }

private:
  struct Stream {
    Monitor monitor;
    std::string path;
  };
  RemoteDesktop(Bus &bus, std::string session, std::string screenCast, std::vector<Monitor> monitors)
      : bus_(bus), session_(std::move(session)), screenCast_(std::move(screenCast)), monitors_(std::move(monitors)) {}
  bool notify(const char *method, GVariant *parameters);

  std::mutex mutex_;
  Bus &bus_;
  std::string session_;    // the remote-desktop session's object path
  std::string screenCast_; // the screen-cast session's
  std::vector<Monitor> monitors_;
  std::vector<Stream> streams_;
  bool gone_ = false;
};

} // namespace quillmar::platform::gnome
