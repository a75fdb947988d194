// Recording fakes of the platform interfaces, and a sink that keeps response lines.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "main/platform/desktop.h"
#include "main/platform/displays.h"
#include "main/platform/events.h"
#include "main/platform/input_device.h"
#include "main/platform/launcher.h"
#include "main/platform/main_thread.h"
#include "main/platform/permissions.h"
#include "main/platform/pointer_position.h"
#include "main/platform/presenters.h"
#include "main/platform/screen_capture.h"
#include "main/platform/screen_space.h"
#include "main/platform/window_list.h"
#include "main/platform/windows.h"
#include "main/service/response.h"

namespace quillmar::testing {

// Keeps every line written.
class CaptureSink final : public service::LineSink {
public:
  void writeLine(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Runs every hand-off inline and records that it happened.
class InlineMainThread final : public platform::MainThread {
public:
  void runSync(const std::function<void()> &work) override {
    ++syncCalls;
    work();
  }
  void post(std::function<void()> work) override {
    ++posted;
    work();
  }
  void quit() override { ++quits; }
  int syncCalls = 0;
  int posted = 0;
  int quits = 0;
};

// Answers with fixed values and records the calls, in order.
class FakePermissions final : public platform::PermissionSource {
public:
  bool hasAccessibility() override {
    calls.emplace_back("hasAccessibility");
    return accessibility;
  }
  bool hasScreenRecording() override {
    calls.emplace_back("hasScreenRecording");
    return screenRecording;
  }
  bool requestAccessibility() override {
    calls.emplace_back("requestAccessibility");
    return accessibility;
  }
  bool requestScreenRecording() override {
    calls.emplace_back("requestScreenRecording");
    return screenRecording;
  }
  bool accessibility = true;
  bool screenRecording = true;
  std::vector<std::string> calls;
};

// Records every event, pause and release in order; creation can be made to fail from the n-th
// `create` call on (counting from 1), or for one event type.
class RecordingPoster final : public platform::EventPoster {
public:
  struct Call {
    enum class Kind { Post, Pause, Release } kind;
    platform::InputEvent event; // Post
    std::uint32_t microseconds; // Pause
    bool operator==(const Call &) const = default;
  };

  bool create(const platform::InputEvent &event) override {
    ++creates;
    if (failFromCreate != 0 && creates >= failFromCreate)
      return false;
    if (failType && *failType == event.type)
      return false;
    return true;
  }
  void post(const platform::InputEvent &event) override { calls.push_back({Call::Kind::Post, event, 0}); }
  void pause(std::uint32_t microseconds) override { calls.push_back({Call::Kind::Pause, {}, microseconds}); }
  void pausesFrom(std::chrono::steady_clock::time_point start) override { pauseStarts.push_back(start); }
  void releaseHeld() override { calls.push_back({Call::Kind::Release, {}, 0}); }

  // Only the posted events, in order.
  std::vector<platform::InputEvent> events() const {
    std::vector<platform::InputEvent> out;
    for (const Call &c : calls)
      if (c.kind == Call::Kind::Post)
        out.push_back(c.event);
    return out;
  }

  std::vector<Call> calls;
  std::vector<std::chrono::steady_clock::time_point> pauseStarts; // each pausesFrom
  int creates = 0;
  int failFromCreate = 0;
  std::optional<platform::EventType> failType;
};

// An input device that records every operation as a line ("move 20,40", "button 1 down",
// "wheel v -3", "key 56 down", "type 97 98 flags 0", "flush", "sync", "finish", "record
// k 56 b 1 u 0", "stop", "drop record"). Global points map to device points at twice their value;
// a virtual key code v is key v + 8; modifier flags have the keys in `modifiers`.
class RecordingDevice final : public platform::InputDevice {
public:
  bool lost() const override { return gone; }
  std::optional<platform::DevicePoint> locate(double x, double y) override {
    if (!layout)
      return std::nullopt;
    return platform::DevicePoint{x * 2, y * 2};
  }
  void move(platform::DevicePoint p) override { say("move " + number(p.x) + "," + number(p.y)); }
  unsigned buttonCode(platform::MouseButton button) const override {
    return button == platform::MouseButton::Right ? 3 : 1;
  }
  void button(unsigned code, bool down) override { say("button " + std::to_string(code) + (down ? " down" : " up")); }
  void wheel(platform::WheelAxis axis, std::int32_t lines) override {
    say(std::string("wheel ") + (axis == platform::WheelAxis::Vertical ? "v " : "h ") + std::to_string(lines));
    if (holdWheel) {
      // A device that holds something of its own announces it first.
      wheelHeld = true;
      recordAhead();
      wheelHeld = false;
    }
  }
  std::optional<unsigned> keyFor(std::uint16_t virtualKey) override {
    if (virtualKey == kNoKey)
      return std::nullopt;
    return virtualKey + 8u;
  }
  std::optional<unsigned> modifierKey(std::uint64_t flag) const override {
    const auto found = modifiers.find(flag);
    return found == modifiers.end() ? std::nullopt : std::optional<unsigned>(found->second);
  }
  std::vector<unsigned> heldElsewhere(std::span<const unsigned> keys) override {
    say("query");
    std::vector<unsigned> out;
    for (const unsigned k : keys)
      if (std::find(othersHold.begin(), othersHold.end(), k) != othersHold.end())
        out.push_back(k);
    return out;
  }
  void key(unsigned key, bool down) override { say("key " + std::to_string(key) + (down ? " down" : " up")); }
  bool canType(std::span<const platform::Keystroke> strokes) override {
    say("can type" + keysyms(strokes));
    return typeable;
  }
  void expectText(std::span<const platform::Keystroke> strokes) override { say("expect" + keysyms(strokes)); }
  void type(std::span<const platform::Keystroke> strokes, std::uint64_t heldFlags) override {
    say("type" + keysyms(strokes) + " flags " + std::to_string(heldFlags));
  }
  void flush() override { say("flush"); }
  void sync() override { say("sync"); }
  void finish() override { say("finish"); }
  void addHeld(platform::HeldInput &held) const override {
    if (wheelHeld)
      held.buttons.push_back(4);
  }
  void writeRecord(const platform::HeldInput &held) override {
    std::string line = "record";
    for (const unsigned k : held.keys)
      line += " k " + std::to_string(k);
    for (const unsigned b : held.buttons)
      line += " b " + std::to_string(b);
    say(line);
  }
  void stop() override { say("stop"); }
  void dropRecord() override { say("drop record"); }

  // Only the lines that start with `prefix`.
  std::vector<std::string> only(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const std::string &l : log)
      if (l.starts_with(prefix))
        out.push_back(l);
    return out;
  }

  static constexpr std::uint16_t kNoKey = 0x7F; // a virtual key code without a key
  std::map<std::uint64_t, unsigned> modifiers;
  std::vector<unsigned> othersHold; // keys another client holds
  bool gone = false;
  bool layout = true;
  bool typeable = true;
  bool holdWheel = false;
  std::vector<std::string> log;

private:
  void say(std::string line) { log.push_back(std::move(line)); }
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
      s.pop_back();
    return s;
  }
  static std::string keysyms(std::span<const platform::Keystroke> strokes) {
    std::string out;
    for (const platform::Keystroke &k : strokes)
      out += " " + std::to_string(k.keysym);
    return out;
  }
  bool wheelHeld = false;
};

// Returns fixed waits and records each show as (x, y, click).
class FakeCursor final : public platform::CursorPresenter {
public:
  struct Show {
    double x, y;
    bool click;
    bool operator==(const Show &) const = default;
  };
  std::uint32_t show(double x, double y, bool click) override {
    shows.push_back({x, y, click});
    return wait;
  }
  std::vector<Show> shows;
  std::uint32_t wait = 120000;
};

// Where the overlays go: a fixed global space, with or without a compositing manager.
class FixedScreen final : public platform::ScreenSpace {
public:
  platform::GlobalSpace globalSpace() override { return space; }
  bool compositing() override { return composite; }
  // With `exact`, placements and shapes are taken (and recorded) as a window system would.
  bool placeWindow(std::uint64_t, const platform::RootRect &frame) override {
    placed.push_back(frame);
    return exact;
  }
  bool shapeWindow(std::uint64_t, std::optional<std::span<const platform::RootRect>> rects) override {
    shape = rects ? std::optional(std::vector(rects->begin(), rects->end())) : std::nullopt;
    return exact;
  }
  platform::GlobalSpace space;
  bool composite = false;
  bool exact = false;
  std::vector<platform::RootRect> placed;
  std::optional<std::vector<platform::RootRect>> shape;
};

// A display system with fixed answers. The second list call fills `listed` (at most as many as
// asked for), so a display can vanish between the count and the list. Records the calls.
class FakeDisplays final : public platform::DisplaySource {
public:
  std::uint32_t activeDisplayCount() override {
    calls.emplace_back("count");
    return counted;
  }
  std::uint32_t activeDisplays(std::span<platform::DisplayId> out) override {
    calls.emplace_back("list");
    std::uint32_t filled = 0;
    for (const platform::DisplayId id : listed) {
      if (filled == out.size())
        break;
      out[filled++] = id;
    }
    return filled;
  }
  platform::DisplayId mainDisplay() override {
    calls.emplace_back("main");
    return mainId;
  }
  platform::Rect bounds(platform::DisplayId display) override {
    calls.push_back("bounds " + std::to_string(display));
    const auto found = boundsOf.find(display);
    return found == boundsOf.end() ? platform::Rect{} : found->second;
  }
  std::vector<platform::ScreenScale> screens() override {
    calls.emplace_back("screens");
    return screenList;
  }

  std::uint32_t counted = 0;
  std::vector<platform::DisplayId> listed;
  platform::DisplayId mainId = 0;
  std::map<platform::DisplayId, platform::Rect> boundsOf;
  std::vector<platform::ScreenScale> screenList;
  std::vector<std::string> calls;
};

// A window manager with a fixed frontmost application and window list; counts the list reads.
class FakeWindows final : public platform::WindowSource {
public:
  std::optional<platform::RunningApp> frontmostApplication() override { return app; }
  std::optional<std::vector<platform::WindowInfo>> onScreenWindows(std::int32_t pid) override {
    ++listReads;
    askedPid = pid;
    return windows;
  }
  std::optional<platform::RunningApp> app;
  std::optional<std::vector<platform::WindowInfo>> windows;
  int listReads = 0;
  std::optional<std::int32_t> askedPid;
};

// Installed applications by id; an opening completes at once with `openResult`, or is held in
// `pending` when that is absent. An opening by name answers `openedByName`. Records the calls.
class FakeLauncher final : public platform::AppLauncher {
public:
  std::optional<std::string> applicationFor(const std::string &bundleId) override {
    calls.push_back("applicationFor " + bundleId);
    const auto found = installed.find(bundleId);
    if (found == installed.end())
      return std::nullopt;
    return found->second;
  }
  void openApplication(const std::string &application, std::function<void(bool)> completion) override {
    calls.push_back("open " + application);
    if (openResult)
      completion(*openResult);
    else
      pending.push_back(std::move(completion));
  }
  bool openByName(const std::string &name, std::chrono::milliseconds) override {
    calls.push_back("by name " + name);
    return openedByName;
  }

  std::map<std::string, std::string> installed;
  std::optional<bool> openResult = true;
  bool openedByName = true;
  std::vector<std::function<void(bool)>> pending;
  std::vector<std::string> calls;
};

// A fixed window list and pointer; focusing answers `focusOutcome` and records the id and wait.
class FakeWindowList final : public platform::WindowList, public platform::PointerLocator {
public:
  std::vector<platform::ListedWindow> listWindows() override {
    ++listReads;
    return windows;
  }
  platform::FocusOutcome focusWindow(std::int64_t id, std::chrono::milliseconds wait) override {
    focused.emplace_back(id, wait);
    return focusOutcome;
  }
  std::optional<platform::GlobalPoint> pointerPosition() override {
    ++pointerReads;
    return pointer;
  }
  std::vector<platform::ListedWindow> windows;
  platform::FocusOutcome focusOutcome = platform::FocusOutcome::Focused;
  std::optional<platform::GlobalPoint> pointer;
  std::vector<std::pair<std::int64_t, std::chrono::milliseconds>> focused;
  int listReads = 0;
  int pointerReads = 0;
};

// A screen of fixed displays whose pictures come from a script: each capture returns the
// current picture cut to the asked region at one pixel a point (or `scale`), and each wait for
// changes moves to the next scripted step after its delay. Records the calls.
class FakeCapture final : public platform::ScreenCapture {
public:
  struct Step {
    std::chrono::milliseconds after;
    platform::RgbImage screen; // the whole screen from then on
  };

  std::vector<platform::CaptureDisplay> displays() override {
    calls.emplace_back("displays");
    return displayList;
  }
  bool capture(const platform::Rect &region, platform::Capture &out, bool pointer) override {
    calls.emplace_back(pointer ? "capture with pointer" : "capture");
    if (failCapture)
      return false;
    const int x0 = static_cast<int>(region.x * scale), y0 = static_cast<int>(region.y * scale);
    const int w = static_cast<int>(region.w * scale), h = static_cast<int>(region.h * scale);
    out.region = region;
    out.scale = scale;
    out.pointerDrawn = false;
    out.image = platform::RgbImage::black(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int sx = x0 + x, sy = y0 + y;
        if (sx < 0 || sy < 0 || sx >= screen.width || sy >= screen.height)
          continue;
        for (int c = 0; c < 3; ++c)
          out.image.rgb[out.image.at(x, y) + static_cast<std::size_t>(c)] =
              screen.rgb[screen.at(sx, sy) + static_cast<std::size_t>(c)];
      }
    return true;
  }
  std::optional<platform::PointerImage> pointer() override {
    calls.emplace_back("pointer");
    return pointerImage;
  }
  bool watch(const platform::Rect &region) override {
    calls.emplace_back("watch");
    watched = region;
    return canWatch;
  }
  std::vector<platform::Rect> changes(std::chrono::steady_clock::time_point deadline) override {
    calls.emplace_back("changes");
    if (next >= script.size()) {
      std::this_thread::sleep_until(deadline);
      return {};
    }
    const auto due = std::chrono::steady_clock::now() + script[next].after;
    if (due > deadline) {
      std::this_thread::sleep_until(deadline);
      script[next].after = std::chrono::duration_cast<std::chrono::milliseconds>(due - deadline);
      return {};
    }
    std::this_thread::sleep_until(due);
    screen = script[next++].screen;
    return {watched};
  }
  void unwatch() override { calls.emplace_back("unwatch"); }
  bool hideOwnWindows(bool hidden) override {
    calls.emplace_back(hidden ? "hide" : "show");
    return canHide;
  }

  std::vector<platform::CaptureDisplay> displayList;
  platform::RgbImage screen;
  double scale = 1.0;
  std::optional<platform::PointerImage> pointerImage;
  std::vector<Step> script;
  std::size_t next = 0;
  bool canWatch = true;
  bool canHide = false;
  bool failCapture = false;
  platform::Rect watched;
  std::vector<std::string> calls;
};

} // namespace quillmar::testing
