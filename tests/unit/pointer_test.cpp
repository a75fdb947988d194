// "mouse", "drag" and "scroll" against a recording poster and overlay: events, flags, pauses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main/input/pointer.h"
#include "main/platform/modifier_flags.h"
#include "main/service/request.h"
#include "tests/support/desktop_fixture.h"

namespace quillmar::input {
namespace {

using platform::EventType;
using Call = testing::RecordingPoster::Call;

constexpr std::uint64_t kShiftCtrl = platform::kFlagShift | platform::kFlagControl;

// Records each overlay call with the number of poster calls made before it, so that shows and
// events read as one timeline.
class TimelineCursor final : public platform::CursorPresenter {
public:
  explicit TimelineCursor(const testing::RecordingPoster &poster) : poster_(poster) {}
  std::uint32_t show(double x, double y, bool click) override {
    char text[96];
    std::snprintf(text, sizeof text, "show %g,%g%s", x, y, click ? " click" : "");
    shows.push_back({poster_.calls.size(), text});
    shownAt.push_back(std::chrono::steady_clock::now());
    return wait;
  }
  std::vector<std::pair<std::size_t, std::string>> shows;
  std::vector<std::chrono::steady_clock::time_point> shownAt;
  std::uint32_t wait = 120000;

private:
  const testing::RecordingPoster &poster_;
};

std::string describe(const platform::InputEvent &e) {
  const char *type = "?";
  switch (e.type) {
  case EventType::MouseMoved:
    type = "move";
    break;
  case EventType::LeftMouseDown:
    type = "ldown";
    break;
  case EventType::LeftMouseUp:
    type = "lup";
    break;
  case EventType::RightMouseDown:
    type = "rdown";
    break;
  case EventType::RightMouseUp:
    type = "rup";
    break;
  case EventType::LeftMouseDragged:
    type = "ldrag";
    break;
  case EventType::ScrollWheel:
    type = "wheel";
    break;
  case EventType::KeyDown:
  case EventType::KeyUp:
    type = "key";
    break;
  }
  char text[160];
  int n = std::snprintf(text, sizeof text, "%s %g,%g", type, e.x, e.y);
  if (e.button == platform::MouseButton::Right)
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " right");
  if (e.clickState != 0)
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " c%lld",
                       static_cast<long long>(e.clickState));
  if (e.type == EventType::ScrollWheel)
    n += std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " y%d x%d", e.wheelY, e.wheelX);
  std::string out = text;
  if (e.flags) {
    // The flags by name ("fshift+ctrl"), "f0" for an empty mask, "f?" for an unknown bit.
    out += " f";
    const std::pair<std::uint64_t, const char *> names[] = {{platform::kFlagShift, "shift"},
                                                            {platform::kFlagControl, "ctrl"},
                                                            {platform::kFlagAlternate, "alt"},
                                                            {platform::kFlagCommand, "cmd"},
                                                            {platform::kFlagSecondaryFn, "fn"}};
    std::uint64_t rest = *e.flags;
    for (const auto &[bit, name] : names) {
      if ((rest & bit) == 0)
        continue;
      if (rest != *e.flags)
        out += "+";
      out += name;
      rest &= ~bit;
    }
    if (rest != 0)
      out += "?";
    else if (*e.flags == 0)
      out += "0";
  }
  return out;
}

struct Fixture : testing::DesktopFixture {
  TimelineCursor cursor{poster};
  Fixture() { desktop.cursor = &cursor; }

  std::string run(std::string_view line, std::uint64_t flags = 0,
                  std::optional<std::chrono::steady_clock::time_point> arrived = std::nullopt) {
    const auto request = service::decodeRequest(line);
    const std::string cmd = request ? request->cmd : "";
    const service::Handler handler = cmd == "mouse" ? handleMouse : cmd == "drag" ? handleDrag : handleScroll;
    return DesktopFixture::run(handler, line, flags, arrived);
  }

  // Overlay calls, events, pauses and releases in the order they happened.
  std::vector<std::string> timeline() const {
    std::vector<std::string> out;
    std::size_t show = 0;
    for (std::size_t i = 0; i <= poster.calls.size(); ++i) {
      while (show < cursor.shows.size() && cursor.shows[show].first == i)
        out.push_back(cursor.shows[show++].second);
      if (i == poster.calls.size())
        break;
      const Call &c = poster.calls[i];
      switch (c.kind) {
      case Call::Kind::Post:
        out.push_back(describe(c.event));
        break;
      case Call::Kind::Pause:
        out.push_back("pause " + std::to_string(c.microseconds));
        break;
      case Call::Kind::Release:
        out.push_back("release");
        break;
      }
    }
    return out;
  }
};

struct Case {
  const char *line;
  std::uint64_t flags;
  const char *response;
  std::vector<std::string> timeline;
};

void runTable(const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    Fixture f;
    EXPECT_EQ(f.run(c.line, c.flags), c.response) << c.line;
    EXPECT_EQ(f.timeline(), c.timeline) << c.line;
    // Every overlay call went through the blocking hand-off to the main thread.
    EXPECT_EQ(static_cast<std::size_t>(f.mainThread.syncCalls), f.cursor.shows.size()) << c.line;
  }
}

const char *const kOk = R"({"ok":true})";

TEST(Pointer, MouseClicksCountsButtonsAndKinds) {
  const std::vector<std::string> single = {"show 10,20 click",  "pause 120000", "move 10,20",      "pause 12000",
                                           "ldown 10,20 c1 f0", "pause 8000",   "lup 10,20 c1 f0", "release"};
  runTable({
      {R"({"id":1,"cmd":"mouse","x":10,"y":20})", 0, kOk, single},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"click","clicks":0})", 0, kOk, single},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"click","clicks":-1})", 0, kOk, single},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"double","clicks":1})", 0, kOk, single},
      // Kinds are exact: "Move" and unknown kinds click with the left button.
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"Move"})", 0, kOk, single},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"hover"})", 0, kOk, single},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"double"})",
       0,
       kOk,
       {"show 10,20 click", "pause 120000", "move 10,20", "pause 12000", "ldown 10,20 c1 f0", "pause 8000",
        "lup 10,20 c1 f0", "pause 40000", "ldown 10,20 c2 f0", "pause 8000", "lup 10,20 c2 f0", "release"}},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"double_click"})",
       0,
       kOk,
       {"show 10,20 click", "pause 120000", "move 10,20", "pause 12000", "ldown 10,20 c1 f0", "pause 8000",
        "lup 10,20 c1 f0", "pause 40000", "ldown 10,20 c2 f0", "pause 8000", "lup 10,20 c2 f0", "release"}},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"click","clicks":5})",
       0,
       kOk,
       {"show 10,20 click", "pause 120000", "move 10,20", "pause 12000", "ldown 10,20 c1 f0", "pause 8000",
        "lup 10,20 c1 f0", "pause 40000", "ldown 10,20 c2 f0", "pause 8000", "lup 10,20 c2 f0", "pause 40000",
        "ldown 10,20 c3 f0", "pause 8000", "lup 10,20 c3 f0", "release"}},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"right","clicks":2})",
       0,
       kOk,
       {"show 10,20 click", "pause 120000", "move 10,20 right", "pause 12000", "rdown 10,20 right c1 f0", "pause 8000",
        "rup 10,20 right c1 f0", "pause 40000", "rdown 10,20 right c2 f0", "pause 8000", "rup 10,20 right c2 f0",
        "release"}},
      {R"({"id":1,"cmd":"mouse","x":10,"y":20,"kind":"right_click"})",
       0,
       kOk,
       {"show 10,20 click", "pause 120000", "move 10,20 right", "pause 12000", "rdown 10,20 right c1 f0", "pause 8000",
        "rup 10,20 right c1 f0", "release"}},
      // A move carries the flags and asks for no pulse, yet waits for a glide; coordinates pass
      // unrounded.
      {R"({"id":1,"cmd":"mouse","x":-1.25,"y":20.5,"kind":"move"})",
       kShiftCtrl,
       kOk,
       {"show -1.25,20.5", "pause 120000", "move -1.25,20.5 fshift+ctrl", "release"}},
      // Flags reach the button events, never the move before them.
      {R"({"id":1,"cmd":"mouse","x":10,"y":20})",
       kShiftCtrl,
       kOk,
       {"show 10,20 click", "pause 120000", "move 10,20", "pause 12000", "ldown 10,20 c1 fshift+ctrl", "pause 8000",
        "lup 10,20 c1 fshift+ctrl", "release"}},
  });
}

TEST(Pointer, MouseChecksGateThenCoordinates) {
  runTable({
      {R"({"id":1,"cmd":"mouse","x":10})", 0, R"({"ok":false,"error":"missing_coordinates"})", {"release"}},
      {R"({"id":1,"cmd":"mouse","y":10})", 0, R"({"ok":false,"error":"missing_coordinates"})", {"release"}},
      {R"({"id":1,"cmd":"scroll","x":10})", 0, R"({"ok":false,"error":"missing_coordinates"})", {"release"}},
      {R"({"id":1,"cmd":"drag"})", 0, R"({"ok":false,"error":"drag_needs_two_points"})", {"release"}},
      {R"({"id":1,"cmd":"drag","points":[[1,2]]})", 0, R"({"ok":false,"error":"drag_needs_two_points"})", {"release"}},
  });
  for (const char *line : {R"({"id":1,"cmd":"mouse"})", R"({"id":1,"cmd":"mouse","x":1,"y":2})",
                           R"({"id":1,"cmd":"drag"})", R"({"id":1,"cmd":"scroll","x":1,"y":2})"}) {
    Fixture f;
    f.permissions.accessibility = false;
    EXPECT_EQ(f.run(line), R"({"ok":false,"error":"accessibility_denied"})") << line;
    EXPECT_EQ(f.timeline(), std::vector<std::string>{"release"}) << line;
    EXPECT_EQ(f.permissions.calls, std::vector<std::string>{"hasAccessibility"}) << line;
  }
}

TEST(Pointer, DragFollowsThePathWithItsPauses) {
  runTable({
      {R"({"id":1,"cmd":"drag","points":[[10,10],[20,30]]})",
       0,
       kOk,
       {"show 10,10 click", "pause 120000", "move 10,10", "pause 20000", "ldown 10,10 f0", "pause 30000",
        "ldrag 20,30 f0", "pause 30000", "lup 20,30 f0", "release", "show 20,30", "release"}},
      // Short entries are skipped, extra numbers ignored; no points are added between.
      {R"({"id":1,"cmd":"drag","points":[[1,2,3],[],[4],[5,6,7,8],[9.5,10.5],[11,12,13]]})",
       kShiftCtrl,
       kOk,
       {"show 1,2 click", "pause 120000", "move 1,2", "pause 20000", "ldown 1,2 fshift+ctrl", "pause 30000",
        "ldrag 5,6 fshift+ctrl", "pause 12000", "ldrag 9.5,10.5 fshift+ctrl", "pause 12000", "ldrag 11,12 fshift+ctrl",
        "pause 30000", "lup 11,12 fshift+ctrl", "release", "show 11,12", "release"}},
      // The first entry shows the overlay even though the path is too short to drag.
      {R"({"id":1,"cmd":"drag","points":[[10,10],[20]]})",
       0,
       R"({"ok":false,"error":"drag_failed"})",
       {"show 10,10 click", "pause 120000", "release", "release"}},
      {R"({"id":1,"cmd":"drag","points":[[10],[20,30]]})",
       0,
       R"({"ok":false,"error":"drag_failed"})",
       {"release", "show 20,30", "release"}},
  });
}

TEST(Pointer, ScrollRoundsHalfAwayFromZero) {
  runTable({
      {R"({"id":1,"cmd":"scroll","x":5,"y":6})",
       0,
       kOk,
       {"show 5,6", "move 5,6", "pause 10000", "wheel 5,6 y0 x0 f0", "release"}},
      {R"({"id":1,"cmd":"scroll","x":5,"y":6,"dy":0.49,"dx":2.5})",
       kShiftCtrl,
       kOk,
       {"show 5,6", "move 5,6", "pause 10000", "wheel 5,6 y0 x3 fshift+ctrl", "release"}},
      {R"({"id":1,"cmd":"scroll","x":5,"y":6,"dy":-2.5,"dx":-0.5})",
       0,
       kOk,
       {"show 5,6", "move 5,6", "pause 10000", "wheel 5,6 y-3 x-1 f0", "release"}},
      {R"({"id":1,"cmd":"scroll","x":5,"y":6,"dy":2147483647.4,"dx":-2147483648.4})",
       0,
       kOk,
       {"show 5,6", "move 5,6", "pause 10000", "wheel 5,6 y2147483647 x-2147483648 f0", "release"}},
      // Beyond the 32-bit range the value is refused, never wrapped.
      {R"({"id":1,"cmd":"scroll","x":5,"y":6,"dy":2147483647.5})",
       0,
       R"({"ok":false,"error":"scroll_failed"})",
       {"show 5,6", "move 5,6", "pause 10000", "release"}},
      {R"({"id":1,"cmd":"scroll","x":5,"y":6,"dx":-1e300})",
       0,
       R"({"ok":false,"error":"scroll_failed"})",
       {"show 5,6", "move 5,6", "pause 10000", "release"}},
  });
}

TEST(Pointer, OverlayWaitIsSkippedWhenZeroOrAbsent) {
  {
    Fixture f;
    f.cursor.wait = 0;
    EXPECT_EQ(f.run(R"({"id":1,"cmd":"drag","points":[[1,2],[3,4]]})"), kOk);
    EXPECT_EQ(f.timeline().at(1), "move 1,2");
  }
  {
    // A desktop without the overlay posts at once and makes no hand-off.
    Fixture f;
    f.desktop.cursor = nullptr;
    EXPECT_EQ(f.run(R"({"id":1,"cmd":"mouse","x":1,"y":2,"kind":"move"})"), kOk);
    EXPECT_EQ(f.timeline(), (std::vector<std::string>{"move 1,2 f0", "release"}));
    EXPECT_EQ(f.mainThread.syncCalls, 0);
  }
}

// The overlay's wait counts from the moment the main thread began the show, not from when the
// reader heard back: the first pause of a click or drag starts there; a scroll waits for nothing.
// Runs every hand-off inline after `delay`, as a main thread that is slow to wake does.
class LateMainThread final : public platform::MainThread {
public:
  explicit LateMainThread(std::chrono::microseconds delay) : delay_(delay) {}
  void runSync(const std::function<void()> &work) override {
    std::this_thread::sleep_for(delay_);
    work();
  }
  void post(std::function<void()> work) override { work(); }
  void quit() override {}

private:
  std::chrono::microseconds delay_;
};

TEST(Pointer, OverlayWaitCountsFromTheShowOnTheMainThread) {
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  // What leads up to the show (the line's decoding, the gate, the hand-over to the main thread)
  // overlaps the wait up to a millisecond; anything slower counts a millisecond, so that the
  // event never comes much sooner after the glide than the wait says.
  struct WaitCase {
    microseconds handOver; // how late the main thread runs the show
    microseconds waited;   // how long the line waited before it was handled
  };
  const WaitCase cases[] = {
      {microseconds(0), microseconds(0)},    {microseconds(300), microseconds(0)},
      {microseconds(5000), microseconds(0)}, {microseconds(0), microseconds(400)},
      {microseconds(0), microseconds(5000)}, {microseconds(300), microseconds(400)},
  };
  for (const WaitCase &c : cases)
    for (const char *line :
         {R"({"id":1,"cmd":"mouse","x":1,"y":2})", R"({"id":1,"cmd":"drag","points":[[1,2],[3,4]]})"}) {
      SCOPED_TRACE(std::string(line) + " after " + std::to_string(c.handOver.count()) + " us, waiting " +
                   std::to_string(c.waited.count()) + " us");
      Fixture f;
      LateMainThread late(c.handOver);
      f.desktop.mainThread = &late;
      const auto before = std::chrono::steady_clock::now();
      const auto arrived = before - c.waited;
      EXPECT_EQ(f.run(line, 0, arrived), kOk);
      ASSERT_EQ(f.poster.pauseStarts.size(), 1u);
      ASSERT_FALSE(f.cursor.shownAt.empty());
      const auto start = f.poster.pauseStarts[0];
      const auto shown = f.cursor.shownAt[0];
      EXPECT_GE(start, arrived) << "never before the line came";
      // The show began no sooner than the main thread's delay after the handling did.
      EXPECT_GE(start, before + c.handOver - milliseconds(1)) << "never more than a millisecond before the show";
      EXPECT_LE(start, shown);
      // A show that began within a millisecond of the line's arrival (a slow build, a loaded machine
      // can take longer to decode and hand over) waits from the arrival itself.
      if (shown - arrived < milliseconds(1)) {
        EXPECT_EQ(start, arrived) << "what led up to the show counts toward the wait";
      }
    }
  Fixture f;
  EXPECT_EQ(f.run(R"({"id":1,"cmd":"scroll","x":1,"y":2,"dy":1})"), kOk);
  EXPECT_TRUE(f.poster.pauseStarts.empty());
}

TEST(Pointer, FailedCreationStopsWhereTheOperationGivesUp) {
  struct FailCase {
    const char *line;
    int failFromCreate;
    std::optional<EventType> failType;
    const char *response;
    std::vector<std::string> timeline;
  };
  const FailCase cases[] = {
      // The move before a click is optional; the click goes on without it.
      {R"({"id":1,"cmd":"mouse","x":1,"y":2})",
       0,
       EventType::MouseMoved,
       kOk,
       {"show 1,2 click", "pause 120000", "pause 12000", "ldown 1,2 c1 f0", "pause 8000", "lup 1,2 c1 f0", "release"}},
      // The second click's up event cannot be made: the first click stays posted.
      {R"({"id":1,"cmd":"mouse","x":1,"y":2,"kind":"double"})",
       5,
       std::nullopt,
       R"({"ok":false,"error":"mouse_event_failed"})",
       {"show 1,2 click", "pause 120000", "move 1,2", "pause 12000", "ldown 1,2 c1 f0", "pause 8000", "lup 1,2 c1 f0",
        "pause 40000", "release"}},
      {R"({"id":1,"cmd":"mouse","x":1,"y":2,"kind":"move"})",
       1,
       std::nullopt,
       R"({"ok":false,"error":"mouse_event_failed"})",
       {"show 1,2", "pause 120000", "release"}},
      // A drag step that cannot be made still takes its pause.
      {R"({"id":1,"cmd":"drag","points":[[1,2],[3,4],[5,6]]})",
       0,
       EventType::LeftMouseDragged,
       kOk,
       {"show 1,2 click", "pause 120000", "move 1,2", "pause 20000", "ldown 1,2 f0", "pause 30000", "pause 12000",
        "pause 30000", "lup 5,6 f0", "release", "show 5,6", "release"}},
      // No up event: the drag ends with the button down, and the release lets it go.
      {R"({"id":1,"cmd":"drag","points":[[1,2],[3,4]]})",
       0,
       EventType::LeftMouseUp,
       R"({"ok":false,"error":"drag_failed"})",
       {"show 1,2 click", "pause 120000", "move 1,2", "pause 20000", "ldown 1,2 f0", "pause 30000", "ldrag 3,4 f0",
        "pause 30000", "release", "show 3,4", "release"}},
      {R"({"id":1,"cmd":"scroll","x":1,"y":2,"dy":1})",
       0,
       EventType::ScrollWheel,
       R"({"ok":false,"error":"scroll_failed"})",
       {"show 1,2", "move 1,2", "pause 10000", "release"}},
  };
  for (const FailCase &c : cases) {
    Fixture f;
    f.poster.failFromCreate = c.failFromCreate;
    f.poster.failType = c.failType;
    EXPECT_EQ(f.run(c.line), c.response) << c.line;
    EXPECT_EQ(f.timeline(), c.timeline) << c.line;
  }
}

} // namespace
} // namespace quillmar::input
