// Pointer commands of the real agent under Xvfb, seen by real X clients.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

#include "main/input/engine/input_engine.h"
#include "main/platform/modifier_flags.h"
#include "main/platform/x11/x11_input_device.h"
#include "tests/support/agent.h"
#include "tests/support/event_recorder.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Event = EventRecorder::Event;

constexpr unsigned kModifierMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
constexpr unsigned kButtonMasks = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;

std::string describe(const Event &e) {
  const char *type = e.type == MotionNotify ? "motion" : e.type == ButtonPress ? "press" : "release";
  std::string s = std::string(type) + " " + std::to_string(e.x) + "," + std::to_string(e.y);
  if (e.type != MotionNotify)
    s += " b" + std::to_string(e.button);
  return s;
}

std::vector<std::string> describe(const std::vector<Event> &events) {
  std::vector<std::string> out;
  for (const Event &e : events)
    out.push_back(describe(e));
  return out;
}

std::vector<Event> ofType(const std::vector<Event> &events, int type) {
  std::vector<Event> out;
  for (const Event &e : events)
    if (e.type == type)
      out.push_back(e);
  return out;
}

// A private X server of one 1280 x 800 monitor, the agent and a recorder over the whole screen.
struct Desk {
  XServer server{XServer::Options{}};
  EventRecorder recorder{server.display(), 0, 0, 1280, 800};
  Agent agent{server.display()};

  // Sends one request and returns its response and the events it caused.
  std::pair<nlohmann::json, std::vector<Event>> run(const std::string &line) {
    nlohmann::json response = agent.call(line);
    return {response, recorder.drain()};
  }
};

TEST(PointerX11, ClicksLandOnTheExactPixelWithTheRightButton) {
  Desk d;
  auto [ok, events] = d.run(R"({"id":1,"cmd":"mouse","x":123,"y":456})");
  EXPECT_EQ(ok, nlohmann::json::parse(R"({"ok":true,"id":1})"));
  EXPECT_EQ(describe(events), (std::vector<std::string>{"motion 123,456", "press 123,456 b1", "release 123,456 b1"}));

  // Halves of a point round to the nearest pixel; the right button is X button 3.
  std::tie(ok, events) = d.run(R"({"id":2,"cmd":"mouse","x":640.4,"y":399.6,"kind":"right"})");
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(describe(events), (std::vector<std::string>{"motion 640,400", "press 640,400 b3", "release 640,400 b3"}));

  std::tie(ok, events) = d.run(R"({"id":3,"cmd":"mouse","x":7,"y":8,"kind":"move"})");
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(describe(events), (std::vector<std::string>{"motion 7,8"}));
  EXPECT_EQ(d.recorder.heldMask() & (kButtonMasks | kModifierMasks), 0u);
}

TEST(PointerX11, PointsLeftOfAndAboveThePrimaryMonitorReachTheOtherMonitor) {
  XServer server(XServer::Options{2720, 1000, false});
  int status = -1;
  server.run({"xrandr", "--setmonitor", "LEFT", "1280/339x800/212+0+0", "screen"}, &status);
  ASSERT_EQ(status, 0);
  server.run({"xrandr", "--setmonitor", "*RIGHT", "1440/381x900/238+1280+100", "none"}, &status);
  ASSERT_EQ(status, 0);
  EventRecorder recorder(server.display(), 0, 0, 2720, 1000);
  Agent agent(server.display());

  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"mouse","x":-200.4,"y":-60.6})")["ok"], true);
  EXPECT_EQ(describe(recorder.drain()),
            (std::vector<std::string>{"motion 1080,39", "press 1080,39 b1", "release 1080,39 b1"}));
  EXPECT_EQ(agent.call(R"({"id":2,"cmd":"mouse","x":0,"y":0})")["ok"], true);
  EXPECT_EQ(describe(recorder.drain()),
            (std::vector<std::string>{"motion 1280,100", "press 1280,100 b1", "release 1280,100 b1"}));

  // The agent keeps the layout until the server reports a change: a new primary moves the origin.
  server.run({"xrandr", "--delmonitor", "RIGHT"}, &status);
  ASSERT_EQ(status, 0);
  server.run({"xrandr", "--setmonitor", "RIGHT", "1440/381x900/238+1280+100", "none"}, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(agent.call(R"({"id":3,"cmd":"mouse","x":20,"y":30})")["ok"], true);
  EXPECT_EQ(describe(recorder.drain()),
            (std::vector<std::string>{"motion 20,30", "press 20,30 b1", "release 20,30 b1"}));
}

TEST(PointerX11, DoubleClickIsTwoPairsFortyMillisecondsApart) {
  Desk d;
  const auto [ok, events] = d.run(R"({"id":1,"cmd":"mouse","x":300,"y":200,"kind":"double"})");
  EXPECT_EQ(ok["ok"], true);
  ASSERT_EQ(describe(events), (std::vector<std::string>{"motion 300,200", "press 300,200 b1", "release 300,200 b1",
                                                        "press 300,200 b1", "release 300,200 b1"}));
  // The server stamps an event when it gets round to it, so on a busy machine a gap can come out
  // a few milliseconds short of its pause as well as long; half of each pause is certain.
  EXPECT_GE(events[1].time - events[0].time, 6u);
  EXPECT_GE(events[2].time - events[1].time, 4u);
  EXPECT_GE(events[3].time - events[2].time, 20u);
  EXPECT_LT(events[3].time - events[2].time, 400u); // still one double click for GTK and Qt
  EXPECT_GE(events[4].time - events[3].time, 4u);
}

TEST(PointerX11, SeparateClicksNearOnePointStaySingle) {
  Desk d;
  const auto first = d.run(R"({"id":1,"cmd":"mouse","x":300,"y":200})").second;
  const auto second = d.run(R"({"id":2,"cmd":"mouse","x":303,"y":196})").second;
  const auto away = d.run(R"({"id":3,"cmd":"mouse","x":340,"y":200})").second;
  ASSERT_EQ(describe(first), (std::vector<std::string>{"motion 300,200", "press 300,200 b1", "release 300,200 b1"}));
  ASSERT_EQ(describe(second), (std::vector<std::string>{"motion 303,196", "press 303,196 b1", "release 303,196 b1"}));
  ASSERT_EQ(away.size(), 3u);
  // Clients would count a press soon after the last release near it as a second click, so the
  // press waits for kSingleClickGap (the server stamps late under load, which can shorten a gap
  // by a little: up to kStampSlack).
  constexpr std::chrono::milliseconds kStampSlack{20};
  EXPECT_GE(second[1].time - first[2].time,
            static_cast<Time>((input::InputEngine::kSingleClickGap - kStampSlack).count()));
  // Far enough away, nothing is waited for.
  EXPECT_LT(away[1].time - second[2].time, 450u);

  // Modifiers go down after the wait, just before the press, not for the whole of it.
  d.recorder.keys.clear();
  const auto shifted = d.run(R"({"id":4,"cmd":"mouse","x":340,"y":200,"modifiers":["shift"]})").second;
  ASSERT_EQ(shifted.size(), 3u);
  ASSERT_EQ(d.recorder.keys.size(), 2u);
  EXPECT_EQ(d.recorder.keys[0].type, KeyPress);
  EXPECT_GE(shifted[1].time - away[2].time, 480u);
  EXPECT_LT(shifted[1].time - d.recorder.keys[0].time, 100u);
  EXPECT_EQ(d.recorder.keys[1].type, KeyRelease);
  EXPECT_GE(d.recorder.keys[1].time, shifted[2].time);
}

TEST(PointerX11, ModifiersAreHeldExactlyForTheFlaggedEvents) {
  Desk d;
  const unsigned shiftCtrl = ShiftMask | ControlMask;
  auto [ok, events] = d.run(R"({"id":1,"cmd":"mouse","x":50,"y":60,"modifiers":["shift","ctrl"]})");
  EXPECT_EQ(ok["ok"], true);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].state & kModifierMasks, 0u); // the move before the click carries none
  EXPECT_EQ(events[1].state & kModifierMasks, shiftCtrl);
  EXPECT_EQ(events[2].state & kModifierMasks, shiftCtrl);
  EXPECT_EQ(d.recorder.heldMask() & (kButtonMasks | kModifierMasks), 0u);
  EXPECT_FALSE(d.recorder.anyKeyDown());

  std::tie(ok, events) = d.run(R"({"id":2,"cmd":"drag","points":[[10,10],[20,20]],"modifiers":["cmd","alt"]})");
  EXPECT_EQ(ok["ok"], true);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].state & kModifierMasks, 0u);
  for (std::size_t i = 1; i < events.size(); ++i)
    EXPECT_EQ(events[i].state & kModifierMasks, unsigned{Mod1Mask | Mod4Mask}) << describe(events[i]);

  std::tie(ok, events) = d.run(R"({"id":3,"cmd":"scroll","x":30,"y":30,"dy":1,"modifiers":["shift"]})");
  EXPECT_EQ(ok["ok"], true);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].state & kModifierMasks, 0u);
  EXPECT_EQ(events[1].state & kModifierMasks, unsigned{ShiftMask});
  EXPECT_EQ(d.recorder.heldMask() & (kButtonMasks | kModifierMasks), 0u);
  EXPECT_FALSE(d.recorder.anyKeyDown());
}

TEST(PointerX11, DragPressesMovesWithTheButtonHeldAndReleases) {
  Desk d;
  const auto [ok, events] = d.run(R"({"id":1,"cmd":"drag","points":[[100,100],[150,120,9],[7],[200,140],[250,160]]})");
  EXPECT_EQ(ok["ok"], true);
  ASSERT_EQ(describe(events), (std::vector<std::string>{"motion 100,100", "press 100,100 b1", "motion 150,120",
                                                        "motion 200,140", "motion 250,160", "release 250,160 b1"}));
  EXPECT_EQ(events[0].state & Button1Mask, 0u);
  for (std::size_t i = 2; i < 6; ++i)
    EXPECT_EQ(events[i].state & Button1Mask, unsigned{Button1Mask}) << describe(events[i]);
  EXPECT_EQ(d.recorder.heldMask() & kButtonMasks, 0u);
}

TEST(PointerX11, ScrollClicksTheWheelButtonsOncePerLine) {
  Desk d;
  auto [ok, events] = d.run(R"({"id":1,"cmd":"scroll","x":300,"y":300,"dy":3,"dx":-2})");
  EXPECT_EQ(ok["ok"], true);
  std::vector<std::string> expected = {"motion 300,300"};
  for (const char *b : {"b4", "b4", "b4", "b7", "b7"}) {
    expected.push_back(std::string("press 300,300 ") + b);
    expected.push_back(std::string("release 300,300 ") + b);
  }
  EXPECT_EQ(describe(events), expected);

  std::tie(ok, events) = d.run(R"({"id":2,"cmd":"scroll","x":300,"y":300,"dy":-1.5,"dx":0.6})");
  EXPECT_EQ(ok["ok"], true);
  expected = {"motion 300,300"};
  for (const char *b : {"b5", "b5", "b6"}) {
    expected.push_back(std::string("press 300,300 ") + b);
    expected.push_back(std::string("release 300,300 ") + b);
  }
  EXPECT_EQ(describe(events), expected);

  // The limit itself is posted; one more line on either axis posts no wheel click at all.
  std::tie(ok, events) = d.run(R"({"id":3,"cmd":"scroll","x":300,"y":300,"dy":-10000})");
  EXPECT_EQ(ok["ok"], true);
  const auto presses = ofType(events, ButtonPress);
  EXPECT_EQ(presses.size(), 10000u);
  EXPECT_EQ(ofType(events, ButtonRelease).size(), 10000u);
  EXPECT_TRUE(std::all_of(presses.begin(), presses.end(), [](const Event &e) { return e.button == 5; }));
  for (const char *line : {R"({"id":4,"cmd":"scroll","x":300,"y":300,"dy":10001})",
                           R"({"id":5,"cmd":"scroll","x":300,"y":300,"dx":-10000.5})",
                           R"({"id":6,"cmd":"scroll","x":300,"y":300,"dy":1e12})"}) {
    std::tie(ok, events) = d.run(line);
    EXPECT_EQ(ok["error"], "scroll_failed") << line;
    EXPECT_EQ(describe(events), (std::vector<std::string>{"motion 300,300"})) << line;
  }
}

TEST(PointerX11, FinishReleasesWhatAFailedCommandLeftHeld) {
  XServer server{XServer::Options{}};
  EventRecorder recorder(server.display(), 0, 0, 1280, 800);
  setenv("DISPLAY", server.display().c_str(), 1);
  auto layoutConnection = platform::x11::Connection::open();
  platform::x11::MonitorLayout layout(*layoutConnection);
  platform::x11::X11InputDevice device(platform::x11::Connection::open(), layout);
  input::InputEngine poster(device);

  platform::InputEvent down;
  down.type = platform::EventType::RightMouseDown;
  down.button = platform::MouseButton::Right;
  down.x = 40;
  down.y = 50;
  down.flags = platform::kFlagShift | platform::kFlagCommand;
  ASSERT_TRUE(poster.create(down));
  poster.post(down);
  device.sync(); // the post only buffered: let the server act on it
  recorder.drain();
  EXPECT_EQ(recorder.heldMask() & (kButtonMasks | kModifierMasks), unsigned{Button3Mask | ShiftMask | Mod4Mask});

  poster.releaseHeld();
  const auto events = recorder.drain();
  EXPECT_EQ(describe(events), (std::vector<std::string>{"release 40,50 b3"}));
  EXPECT_EQ(recorder.heldMask() & (kButtonMasks | kModifierMasks), 0u);
  EXPECT_FALSE(recorder.anyKeyDown());
}

// A command that only paused (a drag whose points were all refused, say) must not hand its
// pause's end to the next command: each command's first pause is whole.
TEST(PointerX11, APauseOfOneCommandDoesNotShortenTheNext) {
  XServer server{XServer::Options{}};
  setenv("DISPLAY", server.display().c_str(), 1);
  auto layoutConnection = platform::x11::Connection::open();
  platform::x11::MonitorLayout layout(*layoutConnection);
  platform::x11::X11InputDevice device(platform::x11::Connection::open(), layout);
  input::InputEngine poster(device);

  constexpr std::uint32_t kPause = 200'000;
  poster.pause(kPause);
  poster.releaseHeld(); // the end of the first command
  std::this_thread::sleep_for(std::chrono::microseconds(kPause));
  const auto start = std::chrono::steady_clock::now();
  poster.pause(kPause);
  // A pause never ends early; carried over, this one would have ended at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(kPause));
}

// The window of a top-level client named `name` once it is viewable; 0 after the deadline.
Window viewableTopLevel(Display *display, const char *name) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
      for (unsigned i = 0; i < count && found == 0; ++i) {
        char *title = nullptr;
        XWindowAttributes a;
        if (XFetchName(display, children[i], &title) != 0 && title != nullptr) {
          if (std::string(title) == name && XGetWindowAttributes(display, children[i], &a) != 0 &&
              a.map_state == IsViewable)
            found = children[i];
          XFree(title);
        }
      }
      if (children != nullptr)
        XFree(children);
    }
    if (found != 0)
      return found;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(PointerX11, XmessageExitsWithTheValueOfTheClickedButton) {
  XServer server{XServer::Options{}};
  auto xmessage = server.spawn({"xmessage", "-geometry", "+200+150", "-buttons", "ok:3", "Quillmar test"});
  Display *display = XOpenDisplay(server.display().c_str());
  ASSERT_NE(display, nullptr);
  const Window top = viewableTopLevel(display, "xmessage");
  ASSERT_NE(top, 0u);
  // The form inside the top level holds the message and, lowest, the button.
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  ASSERT_NE(XQueryTree(display, top, &root, &parent, &children, &count), 0);
  ASSERT_GE(count, 1u);
  const Window form = children[0];
  XFree(children);
  ASSERT_NE(XQueryTree(display, form, &root, &parent, &children, &count), 0);
  Window button = 0;
  int lowest = -1;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) != 0 && a.y > lowest) {
      lowest = a.y;
      button = children[i];
    }
  }
  XFree(children);
  XWindowAttributes a;
  ASSERT_NE(XGetWindowAttributes(display, button, &a), 0);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(display, button, DefaultRootWindow(display), a.width / 2, a.height / 2, &x, &y, &child);
  XCloseDisplay(display);

  Agent agent(server.display());
  EXPECT_EQ(
      agent.call(R"({"id":1,"cmd":"mouse","x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}")["ok"],
      true);
  EXPECT_EQ(xmessage->wait(10s), 3);
}

// Reads the Qt window's lines up to the `releases`-th release.
std::vector<std::string> qtLines(Process &app, int releases) {
  std::vector<std::string> lines;
  while (releases > 0) {
    const auto line = app.readLine(10s);
    if (!line)
      break;
    lines.push_back(*line);
    if (line->rfind("release", 0) == 0)
      --releases;
  }
  return lines;
}

TEST(PointerX11, QtApplicationCountsSeparateClicksAsSinglesAndDoubleAsDouble) {
  XServer server{XServer::Options{}};
  auto app = server.spawn({CLICK_COUNTER, "100", "100", "400", "300"}, true);
  ASSERT_EQ(app->readLine(20s), "ready");
  Agent agent(server.display());

  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"mouse","x":200,"y":200})")["ok"], true);
  EXPECT_EQ(agent.call(R"({"id":2,"cmd":"mouse","x":200,"y":200})")["ok"], true);
  EXPECT_EQ(qtLines(*app, 2), (std::vector<std::string>{"press 1", "release 1", "press 1", "release 1"}));

  // 100 pixels away: the earlier clicks cannot pair up with it. Qt widgets get the second press
  // of a double click as the double click itself.
  EXPECT_EQ(agent.call(R"({"id":3,"cmd":"mouse","x":300,"y":250,"kind":"double"})")["ok"], true);
  EXPECT_EQ(qtLines(*app, 2), (std::vector<std::string>{"press 1", "release 1", "double 1", "release 1"}));
}

} // namespace
} // namespace quillmar::testing
