// The overlay windows on a real X server: geometry read back from the server, override-redirect,
// mapping and unmapping, click-through, and what reaches the screen without a compositor.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/agent.h"
#include "tests/support/process.h"
#include "tests/support/x_presence.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The test-only entry point to the overlays, running against one display.
class Driver {
public:
  explicit Driver(const XServer &server) {
    Process::Options options;
    options.setEnv = {{"DISPLAY", server.display()}};
    options.quietStderr = true;
    process_ = std::make_unique<Process>(std::vector<std::string>{OVERLAY_DRIVER}, options);
  }
  std::string send(const std::string &line) {
    process_->write(line + "\n");
    return process_->readLine(20s).value_or("(no answer)");
  }
  // "cursor X Y CLICK": the wait and the window id.
  std::pair<std::uint32_t, Window> cursor(double x, double y, bool click) {
    std::istringstream in(send("cursor " + std::to_string(x) + " " + std::to_string(y) + (click ? " 1" : " 0")));
    std::string word;
    std::uint32_t wait = 0;
    Window window = 0;
    in >> word >> wait >> word >> window;
    return {wait, window};
  }
  // The presence command's windows, the frame's strips; none when it has none.
  std::vector<Window> presence(const std::string &arguments) {
    const std::string answer = send("presence " + arguments);
    const auto at = answer.find(" windows ");
    std::vector<Window> strips;
    if (at == std::string::npos)
      return strips;
    std::istringstream in(answer.substr(at + 9));
    Window strip = 0;
    while (in >> strip)
      strips.push_back(strip);
    return strips;
  }

private:
  std::unique_ptr<Process> process_;
};

struct Connection {
  explicit Connection(const XServer &server) : display(XOpenDisplay(server.display().c_str())) {}
  ~Connection() {
    if (display != nullptr)
      XCloseDisplay(display);
  }
  Display *display;
};

struct WindowState {
  int x = 0, y = 0, width = 0, height = 0;
  bool overrideRedirect = false;
  int mapState = IsUnmapped;
};

WindowState readWindow(Display *display, Window window) {
  XWindowAttributes a{};
  if (XGetWindowAttributes(display, window, &a) == 0)
    return {};
  return {a.x, a.y, a.width, a.height, a.override_redirect != 0, a.map_state};
}

// Asks the server again until `done` holds; false after `timeout`.
bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class CursorOnX : public ::testing::TestWithParam<bool> {};

TEST_P(CursorOnX, PlacedGlidesHidesAndComesBackAsOverrideRedirect) {
  XServer server({1280, 800, GetParam()});
  Connection x(server);
  ASSERT_NE(x.display, nullptr);
  Driver driver(server);

  // (Plain variables rather than structured bindings: lambdas below capture them.)
  const auto placed = driver.cursor(500, 300, true);
  const Window window = placed.second;
  EXPECT_EQ(placed.first, 120000u);
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(pollUntil([&] { return readWindow(x.display, window).mapState == IsViewable; }, 5s));
  WindowState s = readWindow(x.display, window);
  EXPECT_EQ(s.x, 490);
  EXPECT_EQ(s.y, 290);
  EXPECT_EQ(s.width, 48);
  EXPECT_EQ(s.height, 56);
  EXPECT_TRUE(s.overrideRedirect);
  ASSERT_TRUE(pollUntil([&] { return driver.send("rings") == "1"; }, 2s)) << "the pulse of the click";

  const auto glided = driver.cursor(1020, 300, false);
  const auto lastShow = Clock::now();
  EXPECT_EQ(glided.first, 250000u);
  EXPECT_EQ(glided.second, window);
  ASSERT_TRUE(pollUntil([&] { return readWindow(x.display, window).x == 1010; }, 2s));
  EXPECT_EQ(readWindow(x.display, window).y, 290);

  ASSERT_TRUE(pollUntil([&] { return readWindow(x.display, window).mapState == IsUnmapped; }, 4s));
  EXPECT_GE(Clock::now() - lastShow, 1600ms) << "hidden 1.4 s after the newest show, after the fade";
  EXPECT_EQ(driver.send("rings"), "0");

  const auto again = driver.cursor(10, 10, false);
  EXPECT_EQ(again.first, 0u);
  EXPECT_EQ(again.second, window);
  ASSERT_TRUE(pollUntil([&] { return readWindow(x.display, window).mapState == IsViewable; }, 5s));
  s = readWindow(x.display, window);
  EXPECT_EQ(s.x, 0);
  EXPECT_EQ(s.y, 0);
}

// (Xlib defines Bool as a macro, hence Values.)
INSTANTIATE_TEST_SUITE_P(WithAndWithoutWindowManager, CursorOnX, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "openbox" : "bare"; });

TEST(OverlaysOnX, TwoMonitorsWhosePrimaryIsNotAtTheRootOrigin) {
  XServer server({2720, 900, false});
  int status = -1;
  server.run({"xrandr", "--setmonitor", "LEFT", "1280/339x800/212+0+0", "screen"}, &status);
  ASSERT_EQ(status, 0);
  server.run({"xrandr", "--setmonitor", "*RIGHT", "1440/381x900/238+1280+0", "none"}, &status);
  ASSERT_EQ(status, 0);
  Connection x(server);
  Driver driver(server);

  const Window cursor = driver.cursor(500, 300, false).second;
  ASSERT_TRUE(pollUntil([&] { return readWindow(x.display, cursor).mapState == IsViewable; }, 5s));
  EXPECT_EQ(readWindow(x.display, cursor).x, 1770);
  EXPECT_EQ(readWindow(x.display, cursor).y, 290);

  struct Case {
    const char *arguments;
    WindowState frame;
  };
  const Case cases[] = {
      {"100 50 800 600", {1380, 50, 800, 600}},
      {"900 50 -800 600", {1380, 50, 800, 600}},
      {"-1000 100 500 -50", {280, 50, 500, 50}}, // on the left monitor, above y
  };
  for (const Case &c : cases) {
    const std::vector<Window> strips = driver.presence(c.arguments);
    ASSERT_EQ(strips.size(), 4u);
    ASSERT_TRUE(pollUntil(
        [&] {
          const auto s = shownPresenceFrame(x.display);
          return s && s->x == c.frame.x && s->y == c.frame.y && s->width == c.frame.width &&
                 s->height == c.frame.height;
        },
        5s))
        << c.arguments;
    const std::vector<Window> shown = shownPresenceFrame(x.display).value_or(ShownFrame{}).strips;
    EXPECT_FALSE(shown.empty());
    for (const Window strip : shown) {
      EXPECT_NE(std::find(strips.begin(), strips.end(), strip), strips.end());
      EXPECT_TRUE(readWindow(x.display, strip).overrideRedirect);
    }
  }
}

TEST(OverlaysOnX, PresenceCommandsOfTheAgent) {
  XServer server({1280, 800, true});
  Connection x(server);
  Agent agent(server.display());
  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"presence_hide"})"), nlohmann::json::parse(R"({"id":1,"ok":true})"));
  EXPECT_EQ(
      agent.call(R"({"id":2,"cmd":"presence_show","x":1,"y":2,"dx":3})"),
      nlohmann::json::parse(R"j({"id":2,"ok":false,"error":"presence_show needs x, y, dx (width), dy (height)"})j"));
  EXPECT_EQ(agent.call(R"({"id":3,"cmd":"presence_show","x":100,"y":50,"dx":800,"dy":600})"),
            nlohmann::json::parse(R"({"id":3,"ok":true})"));
  const auto spans = [&](int left, int top, int width, int height) {
    return pollUntil(
        [&] {
          const auto s = shownPresenceFrame(x.display);
          return s && s->x == left && s->y == top && s->width == width && s->height == height;
        },
        5s);
  };
  ASSERT_TRUE(spans(100, 50, 800, 600));
  const std::vector<Window> strips = shownPresenceFrame(x.display).value_or(ShownFrame{}).strips;
  EXPECT_EQ(strips.size(), 4u) << "top, bottom, left and right";

  EXPECT_EQ(agent.call(R"({"id":4,"cmd":"presence_show","x":900,"y":50,"dx":-800,"dy":300,"text":"Busy"})")["ok"],
            true);
  ASSERT_TRUE(spans(100, 50, 800, 300));
  EXPECT_EQ(shownPresenceFrame(x.display).value_or(ShownFrame{}).strips, strips) << "the same windows";

  EXPECT_EQ(agent.call(R"({"id":5,"cmd":"presence_hide"})")["ok"], true);
  ASSERT_TRUE(pollUntil([&] { return !shownPresenceFrame(x.display); }, 5s));
  // Off the screen: unmapped, or mapped inside a group that is not.
  for (const Window strip : strips)
    EXPECT_NE(readWindow(x.display, strip).mapState, IsViewable);
}

TEST(OverlaysOnX, ClicksPassThroughTheArrowAndTheFrame) {
  XServer server({1280, 800, false});
  Connection x(server);
  Display *d = x.display;
  XSetWindowAttributes attributes{};
  attributes.event_mask = ButtonPressMask;
  const Window below = XCreateWindow(d, DefaultRootWindow(d), 400, 250, 300, 200, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWEventMask, &attributes);
  XMapWindow(d, below);
  XSync(d, False);
  Driver driver(server);
  const Window arrow = driver.cursor(500, 300, false).second;
  ASSERT_TRUE(pollUntil([&] { return readWindow(d, arrow).mapState == IsViewable; }, 5s));
  driver.presence("420 260 260 180");
  ASSERT_TRUE(pollUntil([&] { return shownPresenceFrame(d).has_value(); }, 5s));

  // Into the arrow's black body, well inside its outline; onto the frame's left border; into
  // its pill.
  for (const auto &[px, py] : {std::pair{503, 315}, std::pair{422, 400}, std::pair{550, 283}}) {
    XTestFakeMotionEvent(d, -1, px, py, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XSync(d, False);
    XEvent event{};
    ASSERT_TRUE(pollUntil([&] { return XCheckWindowEvent(d, below, ButtonPressMask, &event) != 0; }, 5s))
        << px << "," << py;
    EXPECT_EQ(event.xbutton.x_root, px);
    EXPECT_EQ(event.xbutton.y_root, py);
  }
}

// The root window as 8-bit RGB, from ImageMagick's import.
struct Shot {
  int width = 0, height = 0;
  std::string rgb;
  std::array<int, 3> at(int px, int py) const {
    const auto i = (static_cast<std::size_t>(py) * static_cast<std::size_t>(width) + static_cast<std::size_t>(px)) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

Shot screenshot(const XServer &server) {
  const std::string ppm = server.run({"import", "-window", "root", "-depth", "8", "ppm:-"});
  std::istringstream in(ppm);
  std::string magic;
  int max = 0;
  Shot shot;
  in >> magic >> shot.width >> shot.height >> max;
  in.get();
  if (magic != "P6" || max != 255)
    return {};
  shot.rgb = ppm.substr(static_cast<std::size_t>(in.tellg()));
  if (shot.rgb.size() < static_cast<std::size_t>(shot.width * shot.height * 3))
    return {};
  return shot;
}

bool isBlue(std::array<int, 3> p) { return p[2] > 170 && p[0] < 100 && p[1] < 150; }
bool isBlack(std::array<int, 3> p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; }

// Peak resident memory of a running process, in kB.
long peakRssKb(pid_t pid) { return statusKiB(pid, "VmHWM"); }

// One root pixel as the server shows it, 8-bit RGB (no compositor: the windows' pixels are the
// screen's). A screenshot of the whole root would take hundreds of megabytes here.
std::array<int, 3> rootPixel(Display *d, int px, int py) {
  XImage *image = XGetImage(d, DefaultRootWindow(d), px, py, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr)
    return {-1, -1, -1};
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return {static_cast<int>(pixel >> 16 & 0xFF), static_cast<int>(pixel >> 8 & 0xFF), static_cast<int>(pixel & 0xFF)};
}

// The frame over a 16384 x 8192 screen: shown with its border on every edge and nothing inside,
// the agent's memory growing with the border, not with the 128-megapixel area.
TEST(OverlaysOnX, AFrameOverAHugeScreenCostsItsBorderNotItsArea) {
  XServer server({16384, 8192, false});
  Connection x(server);
  Agent agent(server.display());
  ASSERT_EQ(agent.call(R"({"id":0,"cmd":"ping"})")["ok"], true);
  const long idle = peakRssKb(agent.process().pid());
  const std::array<int, 3> inside = rootPixel(x.display, 8000, 4000);
  struct Case {
    const char *request;
    int x, y, width, height;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"presence_show","x":0,"y":0,"dx":16384,"dy":8192})", 0, 0, 16384, 8192},
      {R"({"id":2,"cmd":"presence_show","x":16300,"y":8100,"dx":-16200,"dy":-8000,"text":"Busy"})", 100, 100, 16200,
       8000},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(agent.call(c.request, 60s)["ok"], true) << c.request;
    ASSERT_TRUE(pollUntil(
        [&] {
          const auto s = shownPresenceFrame(x.display);
          return s && s->x == c.x && s->y == c.y && s->width == c.width && s->height == c.height;
        },
        10s))
        << c.request;
    const int middleX = c.x + c.width / 2, middleY = c.y + c.height / 2;
    for (const auto &point : {std::pair{c.x + 2, middleY}, std::pair{c.x + c.width - 3, middleY},
                              std::pair{middleX, c.y + 2}, std::pair{middleX, c.y + c.height - 3}}) {
      const int px = point.first, py = point.second;
      EXPECT_TRUE(pollUntil([&] { return isBlue(rootPixel(x.display, px, py)); }, 5s))
          << "the border at " << px << "," << py;
    }
    EXPECT_EQ(rootPixel(x.display, 8000, 4000), inside) << "nothing drawn inside";
  }
  // What the frame cost at its peak, over the agent at rest (one window over the area: 2.5 GB).
  const long peak = peakRssKb(agent.process().pid());
  EXPECT_GT(idle, 0);
  EXPECT_LT(peak - idle, 50 * 1024) << "peak resident memory in kB: " << idle << " at rest, " << peak << " after";
  EXPECT_EQ(agent.call(R"({"id":3,"cmd":"presence_hide"})")["ok"], true);
}

// A frame as wide as X lets a screen be: its top and bottom strips' shapes hold more rectangles
// than one shape request can say, and go in several. (In one, the request's length overflowed, the
// server read garbage and the agent lost its display.)
TEST(OverlaysOnX, AFrameWiderThanOneShapeRequestHolds) {
  XServer server({30000, 2000, false});
  Connection x(server);
  Agent agent(server.display());
  ASSERT_EQ(agent.call(R"({"id":0,"cmd":"ping"})")["ok"], true);
  EXPECT_EQ(agent.call(R"({"id":1,"cmd":"presence_show","x":0,"y":0,"dx":30000,"dy":2000})", 60s)["ok"], true);
  ASSERT_TRUE(pollUntil(
      [&] {
        const auto s = shownPresenceFrame(x.display);
        return s && s->x == 0 && s->y == 0 && s->width == 30000 && s->height == 2000;
      },
      10s));
  for (const std::pair<int, int> &at :
       {std::pair{2, 1000}, std::pair{29997, 1000}, std::pair{15000, 2}, std::pair{29000, 1997}})
    EXPECT_TRUE(pollUntil([&] { return isBlue(rootPixel(x.display, at.first, at.second)); }, 5s))
        << "the border at " << at.first << "," << at.second;
  // The agent still has its display: the monitor is listed, not the answer of an agent without one.
  const auto displays = agent.call(R"({"id":2,"cmd":"displays"})");
  ASSERT_EQ(displays["ok"], true);
  EXPECT_EQ(displays["displays"].size(), 1U);
}

// Distance from (px, py) to the segment (ax, ay)-(bx, by).
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - ax - t * dx, py - ay - t * dy);
}

// Whether a pixel lies in the arrow or within `margin` of its outline (the tip at tipX, tipY).
bool nearArrow(int px, int py, double tipX, double tipY, double margin) {
  static constexpr double kOffsets[7][2] = {{0, 0},     {0, 27},      {6.4, 20.6}, {10.5, 29.3},
                                            {15.4, 27}, {11.3, 18.8}, {19.1, 18.8}};
  const double cx = px + 0.5, cy = py + 0.5;
  bool inside = false;
  double nearest = 1e9;
  for (int i = 0, j = 6; i < 7; j = i++) {
    const double ax = tipX + kOffsets[i][0], ay = tipY + kOffsets[i][1];
    const double bx = tipX + kOffsets[j][0], by = tipY + kOffsets[j][1];
    if ((ay > cy) != (by > cy) && cx < (bx - ax) * (cy - ay) / (by - ay) + ax)
      inside = !inside;
    nearest = std::min(nearest, segmentDistance(cx, cy, ax, ay, bx, by));
  }
  return inside || nearest <= margin;
}

class ScreenshotsWithoutCompositor : public ::testing::Test {
protected:
  void SetUp() override {
    // A patterned background, so that a window that is not see-through would show.
    server.run({"xsetroot", "-mod", "5", "5", "-fg", "#c0c0c0", "-bg", "#505050"});
    before = screenshot(server);
    ASSERT_EQ(before.width, 1280);
  }
  // Takes screenshots until the pixel at (px, py) has changed.
  Shot shotOnceChanged(int px, int py) {
    Shot shot;
    pollUntil(
        [&] {
          shot = screenshot(server);
          return shot.width == before.width && shot.at(px, py) != before.at(px, py);
        },
        10s);
    return shot;
  }
  XServer server{{1280, 800, false}};
  Shot before;
};

TEST_F(ScreenshotsWithoutCompositor, ArrowTipOnTheTargetAndNothingElseChanged) {
  Driver driver(server);
  driver.cursor(500, 300, false);
  const Shot after = shotOnceChanged(503, 318);
  ASSERT_EQ(after.width, before.width);
  EXPECT_NE(after.at(500, 300), before.at(500, 300)) << "the tip pixel";
  EXPECT_TRUE(isBlack(after.at(503, 318))) << "the body";
  EXPECT_TRUE(isBlack(after.at(511, 324))) << "the stem";
  EXPECT_TRUE(isBlue(after.at(499, 318))) << "the outline left of the body";
  EXPECT_TRUE(isBlue(after.at(515, 319)) || isBlue(after.at(515, 318))) << "the outline below the right wing";
  int changed = 0, strays = 0;
  for (int py = 0; py < after.height; ++py)
    for (int px = 0; px < after.width; ++px)
      if (after.at(px, py) != before.at(px, py)) {
        ++changed;
        // The outline is 2 wide and mitred at the tip (2.6 beyond it), plus a pixel of edge.
        if (!nearArrow(px, py, 500, 300, 3.5))
          ++strays;
      }
  EXPECT_GT(changed, 300);
  EXPECT_EQ(strays, 0) << "pixels changed away from the arrow";
}

TEST_F(ScreenshotsWithoutCompositor, FrameAndPillAndNothingElseChanged) {
  Driver driver(server);
  driver.presence("100 50 800 600");
  const Shot after = shotOnceChanged(102, 300);
  ASSERT_EQ(after.width, before.width);
  EXPECT_TRUE(isBlue(after.at(102, 300))) << "the left border";
  EXPECT_TRUE(isBlue(after.at(500, 647))) << "the bottom border";
  int white = 0, strays = 0, pillBlue = 0;
  for (int py = 0; py < after.height; ++py)
    for (int px = 0; px < after.width; ++px) {
      const auto p = after.at(px, py);
      if (p == before.at(px, py))
        continue;
      const bool inFrame = px >= 100 && px < 900 && py >= 50 && py < 650;
      // Border and glow reach 12 in along the edges, and further in the rounded corners.
      const bool nearEdge =
          px < 113 || px >= 887 || py < 63 || py >= 637 || ((px < 124 || px >= 876) && (py < 74 || py >= 626));
      // The pill: 10 below the top edge, centred on the region, about 26 high.
      const bool inPillBand = py >= 59 && py <= 92 && std::abs(px - 500) <= 200;
      if (!inFrame || (!nearEdge && !inPillBand))
        ADD_FAILURE() << "changed at " << px << "," << py << " (" << ++strays << ")";
      if (inPillBand && p[0] > 230 && p[1] > 230 && p[2] > 230)
        ++white;
      if (inPillBand && isBlue(p))
        ++pillBlue;
    }
  EXPECT_EQ(strays, 0) << "pixels changed outside the border, glow and pill";
  EXPECT_GT(white, 100) << "the label's white text";
  EXPECT_GT(pillBlue, 2000) << "the pill";
}

// The frame moved without a new size or label, then shown at a new size after the move, then
// hidden: each time the screen shows what a frame drawn there shows, and nothing where it was.
TEST_F(ScreenshotsWithoutCompositor, AMovedFrameShowsTheSamePixelsAtItsNewPlace) {
  Driver driver(server);
  driver.presence("100 50 800 600");
  const Shot first = shotOnceChanged(102, 300);
  driver.presence("300 150 800 600");
  Shot moved;
  ASSERT_TRUE(pollUntil(
      [&] {
        moved = screenshot(server);
        return moved.width == before.width && moved.at(102, 300) == before.at(102, 300) && isBlue(moved.at(302, 400));
      },
      10s));
  int strays = 0;
  for (int py = 0; py < moved.height; ++py)
    for (int px = 0; px < moved.width; ++px) {
      // The frame's pixels where it was, moved; the screen as before elsewhere.
      const bool inFrame = px >= 300 && px < 1100 && py >= 150 && py < 750;
      const bool drawn = inFrame && first.at(px - 200, py - 100) != before.at(px - 200, py - 100);
      const auto expected = drawn ? first.at(px - 200, py - 100) : before.at(px, py);
      if (moved.at(px, py) != expected && ++strays <= 10)
        ADD_FAILURE() << "moved frame differs at " << px << "," << py;
    }
  EXPECT_EQ(strays, 0) << "pixels that differ from the frame drawn at its first place, moved";

  // A new size after the move: the strips lie where the frame is, whole.
  driver.presence("100 50 700 500");
  Shot resized;
  ASSERT_TRUE(pollUntil(
      [&] {
        resized = screenshot(server);
        return resized.width == before.width && isBlue(resized.at(102, 300)) && isBlue(resized.at(797, 300)) &&
               isBlue(resized.at(400, 547)) && resized.at(302, 400) == before.at(302, 400);
      },
      10s))
      << "the left, right and bottom border of the resized frame, nothing where the moved one was";
  for (int py = 0; py < resized.height; ++py)
    for (int px = 0; px < resized.width; ++px)
      if (!(px >= 100 && px < 800 && py >= 50 && py < 550) && resized.at(px, py) != before.at(px, py) && ++strays <= 10)
        ADD_FAILURE() << "changed outside the resized frame at " << px << "," << py;

  driver.send("presence_hide");
  ASSERT_TRUE(pollUntil(
      [&] {
        const Shot hidden = screenshot(server);
        return hidden.width == before.width && hidden.rgb == before.rgb;
      },
      10s))
      << "the screen as before the frame";
}

// Whether the window has a bounding shape of its own (it is cut to its drawing).
bool isShaped(Display *display, Window window) {
  Bool bounding = False, clip = False;
  int bx = 0, by = 0, cx = 0, cy = 0;
  unsigned bw = 0, bh = 0, cw = 0, ch = 0;
  XShapeQueryExtents(display, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw, &ch);
  return bounding != False;
}

Window parentOf(Display *display, Window window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
    return None;
  if (children != nullptr)
    XFree(children);
  return parent;
}

int depthOf(Display *display, Window window) {
  XWindowAttributes a{};
  return XGetWindowAttributes(display, window, &a) != 0 ? a.depth : -1;
}

bool compositorRuns(Display *display) {
  return XGetSelectionOwner(display, XInternAtom(display, "_NET_WM_CM_S0", False)) != None;
}

TEST_F(ScreenshotsWithoutCompositor, WindowsAreShapedWithoutACompositor) {
  Connection x(server);
  Driver driver(server);
  const Window arrow = driver.cursor(500, 300, false).second;
  driver.presence("100 50 800 600");
  ASSERT_TRUE(pollUntil([&] { return shownPresenceFrame(x.display).has_value(); }, 5s));
  EXPECT_FALSE(compositorRuns(x.display));
  EXPECT_TRUE(isShaped(x.display, arrow));
  const std::vector<Window> strips = shownPresenceFrame(x.display).value_or(ShownFrame{}).strips;
  EXPECT_FALSE(strips.empty());
  // The strips are shown as one window of the root, cut to their drawing; they are whole
  // inside it.
  const Window group = strips.empty() ? None : parentOf(x.display, strips.front());
  EXPECT_NE(group, DefaultRootWindow(x.display));
  for (const Window strip : strips) {
    EXPECT_EQ(parentOf(x.display, strip), group);
    EXPECT_FALSE(isShaped(x.display, strip));
  }
  EXPECT_TRUE(isShaped(x.display, group));
  EXPECT_EQ(parentOf(x.display, group), DefaultRootWindow(x.display));
  // As large as the screen, no larger: a compositor that comes while it shows keeps a pixmap of
  // its size.
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(x.display, group, &a), 0);
  EXPECT_EQ(std::pair(a.width, a.height), std::pair(1280, 800));
  // Opaque pixels need no alpha channel: the strips have the group's depth.
  for (const Window strip : strips)
    EXPECT_EQ(depthOf(x.display, strip), depthOf(x.display, group));
}

TEST(OverlaysWithCompositor, TranslucentInsteadOfShaped) {
  XServer server({1280, 800, false});
  Connection x(server);
  auto compositor = server.spawn({"picom", "--backend", "xrender", "--no-fading-openclose", "--config", "/dev/null"});
  ASSERT_TRUE(pollUntil([&] { return compositorRuns(x.display); }, 10s));
  // The compositor paints its own background (no root pixmap is set) once it has started.
  Shot before;
  ASSERT_TRUE(pollUntil(
      [&] {
        before = screenshot(server);
        return before.width == 1280 && before.at(640, 400) != std::array<int, 3>{0, 0, 0};
      },
      10s));
  Driver driver(server);
  const std::vector<Window> frame = driver.presence("100 50 800 600");
  const Window arrow = driver.cursor(500, 300, false).second;
  Shot after;
  ASSERT_TRUE(pollUntil(
      [&] {
        after = screenshot(server);
        return after.width == 1280 && after.at(102, 300) != before.at(102, 300) &&
               after.at(503, 318) != before.at(503, 318);
      },
      10s));
  const std::vector<Window> strips = shownPresenceFrame(x.display).value_or(ShownFrame{}).strips;
  EXPECT_FALSE(strips.empty());
  for (const Window strip : strips) {
    EXPECT_FALSE(isShaped(x.display, strip));
    EXPECT_EQ(parentOf(x.display, strip), DefaultRootWindow(x.display)) << "the compositor draws each by itself";
  }
  EXPECT_FALSE(isShaped(x.display, arrow));
  EXPECT_TRUE(isBlue(after.at(102, 300))) << "the border";
  EXPECT_TRUE(isBlack(after.at(503, 318))) << "the arrow's body";
  // The glow alone, 10 in from the edge: a light blue tint over what is below, not solid blue.
  const auto glow = after.at(110, 300), below = before.at(110, 300);
  EXPECT_GT(glow[2], below[2]);
  EXPECT_LT(glow[0], below[0]);
  EXPECT_FALSE(isBlue(glow));
  EXPECT_EQ(after.at(500, 400), before.at(500, 400)) << "inside the frame, nothing drawn";
  EXPECT_EQ(after.at(530, 300), before.at(530, 300)) << "beside the arrow, inside its window";

  // The compositor goes: the frame shown again is cut to its drawing.
  compositor->kill(SIGTERM);
  compositor->wait();
  ASSERT_TRUE(pollUntil([&] { return !compositorRuns(x.display); }, 10s));
  EXPECT_EQ(driver.presence("100 50 800 600"), frame);
  EXPECT_TRUE(pollUntil(
      [&] {
        const auto shown = shownPresenceFrame(x.display);
        return shown && std::all_of(shown->strips.begin(), shown->strips.end(), [&](Window strip) {
                 const Window group = parentOf(x.display, strip);
                 return group != DefaultRootWindow(x.display) && isShaped(x.display, group);
               });
      },
      5s));
}

// A compositor that starts after the frame was shown: the frame shown again is translucent, its
// strips on the root with an alpha channel, the glow a tint over what is below.
TEST(OverlaysWithCompositor, ACompositorThatComesLaterGetsATranslucentFrame) {
  XServer server({1280, 800, false});
  Connection x(server);
  Driver driver(server);
  driver.presence("100 50 800 600");
  ASSERT_TRUE(pollUntil([&] { return shownPresenceFrame(x.display).has_value(); }, 5s));
  auto compositor = server.spawn({"picom", "--backend", "xrender", "--no-fading-openclose", "--config", "/dev/null"});
  ASSERT_TRUE(pollUntil([&] { return compositorRuns(x.display); }, 10s));
  driver.presence("100 50 800 600");
  std::vector<Window> strips;
  ASSERT_TRUE(pollUntil(
      [&] {
        strips = shownPresenceFrame(x.display).value_or(ShownFrame{}).strips;
        return strips.size() == 4 && std::all_of(strips.begin(), strips.end(), [&](Window strip) {
                 return parentOf(x.display, strip) == DefaultRootWindow(x.display);
               });
      },
      5s));
  for (const Window strip : strips) {
    EXPECT_EQ(depthOf(x.display, strip), 32);
    EXPECT_FALSE(isShaped(x.display, strip));
  }
  Shot after;
  ASSERT_TRUE(pollUntil(
      [&] {
        after = screenshot(server);
        return after.width == 1280 && isBlue(after.at(102, 300));
      },
      10s));
  // The glow alone, 10 in from the edge: tinted, not the solid blue a dithered pixel would be.
  EXPECT_FALSE(isBlue(after.at(110, 300)));
  EXPECT_GT(after.at(110, 300)[2], after.at(110, 300)[0]);
  // Nothing is kept for the strips made without an alpha channel, which are gone: only the new
  // strips' shapes (none, whole) remain.
  EXPECT_EQ(driver.send("kept"), "4");
}

} // namespace
} // namespace quillmar::testing
