// The real agent on scaled desktops: displays, the pointer, the arrow, the presence frame and
// frontmost all in one space of points, a point p being the root pixel o + p * s.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/x_presence.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The root pixel of a point, as hosts may rely on: o + p * s, halves to the right and down.
int pixel(double point, double scale, int origin = 0) {
  return static_cast<int>(std::floor(origin + point * scale + 0.5));
}

bool pollUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The test's own connection to the server.
class X {
public:
  explicit X(const XServer &server) : d(XOpenDisplay(server.display().c_str())) {}
  ~X() {
    if (d != nullptr)
      XCloseDisplay(d);
  }
  X(const X &) = delete;
  X &operator=(const X &) = delete;

  std::pair<int, int> pointer() const {
    Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
  }

  struct Overlay {
    Window id = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };
  // The mapped override-redirect window of this size, if there is one.
  std::optional<Overlay> overlayOfSize(int width, int height) const {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    std::optional<Overlay> found;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0)
      return found;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, children[i], &a) != 0 && a.override_redirect && a.map_state == IsViewable &&
          a.width == width && a.height == height)
        found = Overlay{children[i], a.x, a.y, a.width, a.height};
    }
    if (children != nullptr)
      XFree(children);
    return found;
  }

  // The rectangles of the window's bounding shape, in window pixels.
  std::vector<XRectangle> shape(Window w) const {
    int count = 0, ordering = 0;
    XRectangle *rects = XShapeGetRectangles(d, w, ShapeBounding, &count, &ordering);
    std::vector<XRectangle> out(rects, rects + (rects != nullptr ? count : 0));
    if (rects != nullptr)
      XFree(rects);
    return out;
  }

  void setRootProperty(const char *name, Atom type, const std::vector<long> &values) const {
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, name, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(values.data()), static_cast<int>(values.size()));
  }

  Display *d;
};

bool shapeHolds(const std::vector<XRectangle> &shape, int x, int y) {
  for (const XRectangle &r : shape)
    if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
      return true;
  return false;
}

// Checks that the arrow's window puts its tip on root pixel (px, py): the window's corner lies
// floor(10 s) pixels up and left of it, its size is the arrow's 48 x 56 points, and its shape
// holds that pixel and reaches from about there down to the arrow's foot, 29.3 points lower.
void expectArrowTipAt(const X &x, double scale, int px, int py) {
  const int width = static_cast<int>(std::ceil(48 * scale - 1e-9));
  const int height = static_cast<int>(std::ceil(56 * scale - 1e-9));
  const int in = static_cast<int>(std::floor(10 * scale + 1e-9));
  // The arrow fades soon after a show: a wrong place is reported as last seen, not as gone.
  std::optional<X::Overlay> arrow;
  std::string seen = "never";
  ASSERT_TRUE(pollUntil([&] {
    const auto now = x.overlayOfSize(width, height);
    if (now) {
      arrow = now;
      seen = std::to_string(now->x) + "," + std::to_string(now->y);
    }
    return now && now->x == px - in && now->y == py - in;
  })) << "arrow last seen at "
      << seen << " for the tip " << px << "," << py;
  // A click's pulse ring widens the shape for half a second: wait until only the arrow is left.
  // The outline's mitred point reaches a little beyond the tip; the arrow is drawn at the scale.
  int top = 0, left = 0, bottom = 0;
  bool tip = false;
  const bool arrowOnly = pollUntil([&] {
    const std::vector<XRectangle> shape = x.shape(arrow->id);
    tip = shapeHolds(shape, in, in);
    top = height, left = width, bottom = 0;
    for (const XRectangle &r : shape) {
      top = std::min<int>(top, r.y);
      left = std::min<int>(left, r.x);
      bottom = std::max<int>(bottom, r.y + r.height);
    }
    return tip && std::abs(top - in) <= 3 * scale && std::abs(left - in) <= 3 * scale &&
           std::abs(bottom - (in + 29.3 * scale)) <= 3 * scale;
  });
  EXPECT_TRUE(arrowOnly) << "tip pixel in the shape: " << tip << "; shape from (" << left << ", " << top << ") down to "
                         << bottom << " for a tip " << in << " pixels in";
}

struct Scaled {
  const char *name;
  const char *xftDpi; // the resource database's Xft.dpi, or null
  std::map<std::string, std::string> env;
  double scale;
};

void PrintTo(const Scaled &s, std::ostream *out) { *out << s.name; }

class ScaledDesktop : public ::testing::TestWithParam<Scaled> {
protected:
  void SetUp() override {
    if (GetParam().xftDpi != nullptr) {
      // What GNOME and KDE set on X11 at 150 % or 200 %.
      const std::string file = "/tmp/hidpi_test_" + std::to_string(getpid()) + ".xrdb";
      std::ofstream(file) << "Xft.dpi: " << GetParam().xftDpi << "\n";
      server.run({"xrdb", "-merge", file});
      std::remove(file.c_str());
    }
    agent.emplace(server.display(), GetParam().env);
  }
  XServer server{{2560, 1600, false}};
  X x{server};
  std::optional<Agent> agent;
};

TEST_P(ScaledDesktop, DisplaysPointerArrowFrameClicksAndWindowsShareOneSpace) {
  const double s = GetParam().scale;
  ASSERT_NE(x.d, nullptr);

  // displays: the 2560 x 1600 pixels in points, with the pixels per point.
  const json displays = agent->call(R"({"id":1,"cmd":"displays"})");
  ASSERT_EQ(displays["displays"].size(), 1u) << displays;
  const json &d = displays["displays"][0];
  EXPECT_EQ(d["x"], 0.0);
  EXPECT_EQ(d["y"], 0.0);
  EXPECT_EQ(d["w"], 2560 / s);
  EXPECT_EQ(d["h"], 1600 / s);
  EXPECT_EQ(d["scale"], s);
  EXPECT_EQ(d["main"], true);

  // A move lands on o + p * s, between pixels rounding right and down, and the arrow's tip is there.
  EXPECT_EQ(agent->request(R"({"id":2,"cmd":"mouse","x":640.25,"y":400.75,"kind":"move"})"), R"({"ok":true,"id":2})");
  const std::pair<int, int> moved{pixel(640.25, s), pixel(400.75, s)};
  EXPECT_TRUE(pollUntil([&] { return x.pointer() == moved; }))
      << x.pointer().first << "," << x.pointer().second << " instead of " << moved.first << "," << moved.second;
  expectArrowTipAt(x, s, moved.first, moved.second);
  // cursor_position reads that pixel back in points; the pixel another client warps it to, too.
  EXPECT_EQ(agent->call(R"({"id":8,"cmd":"cursor_position"})"),
            json({{"ok", true}, {"x", moved.first / s}, {"y", moved.second / s}, {"id", 8}}));
  XWarpPointer(x.d, None, DefaultRootWindow(x.d), 0, 0, 0, 0, 2001, 1203);
  XSync(x.d, False);
  EXPECT_EQ(agent->call(R"({"id":9,"cmd":"cursor_position"})"),
            json({{"ok", true}, {"x", 2001 / s}, {"y", 1203 / s}, {"id", 9}}));

  // A real client under the arrow gets the click at that same pixel: the arrow lets it through.
  XSetWindowAttributes attributes{};
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
  attributes.override_redirect = True;
  const Window target = XCreateWindow(x.d, DefaultRootWindow(x.d), 0, 0, 2560, 1600, 0, CopyFromParent, InputOutput,
                                      CopyFromParent, CWEventMask | CWOverrideRedirect, &attributes);
  XMapWindow(x.d, target);
  XSync(x.d, False);
  EXPECT_EQ(agent->request(R"({"id":3,"cmd":"mouse","x":300.5,"y":200.25})"), R"({"ok":true,"id":3})");
  XEvent press{};
  ASSERT_TRUE(pollUntil([&] { return XCheckWindowEvent(x.d, target, ButtonPressMask, &press) != 0; }));
  EXPECT_EQ(press.xbutton.x_root, pixel(300.5, s));
  EXPECT_EQ(press.xbutton.y_root, pixel(200.25, s));
  expectArrowTipAt(x, s, pixel(300.5, s), pixel(200.25, s));
  XEvent release{};
  ASSERT_TRUE(pollUntil([&] { return XCheckWindowEvent(x.d, target, ButtonReleaseMask, &release) != 0; }));

  // A drag presses on its first point and releases on its last; a wheel click lands on its point.
  EXPECT_EQ(agent->request(R"({"id":6,"cmd":"drag","points":[[10.25,10.75],[50.5,60.5]]})"), R"({"ok":true,"id":6})");
  ASSERT_TRUE(pollUntil([&] { return XCheckWindowEvent(x.d, target, ButtonPressMask, &press) != 0; }));
  EXPECT_EQ(std::pair(press.xbutton.x_root, press.xbutton.y_root), std::pair(pixel(10.25, s), pixel(10.75, s)));
  ASSERT_TRUE(pollUntil([&] { return XCheckWindowEvent(x.d, target, ButtonReleaseMask, &release) != 0; }));
  EXPECT_EQ(std::pair(release.xbutton.x_root, release.xbutton.y_root), std::pair(pixel(50.5, s), pixel(60.5, s)));
  EXPECT_EQ(agent->request(R"({"id":7,"cmd":"scroll","x":200.5,"y":100.25,"dy":1})"), R"({"ok":true,"id":7})");
  ASSERT_TRUE(pollUntil([&] { return XCheckWindowEvent(x.d, target, ButtonPressMask, &press) != 0; }));
  EXPECT_EQ(press.xbutton.button, 4u);
  EXPECT_EQ(std::pair(press.xbutton.x_root, press.xbutton.y_root), std::pair(pixel(200.5, s), pixel(100.25, s)));

  // frontmost: the active window's frame, read back in points. The test plays the window
  // manager: it names the active window and the stacking list itself.
  XDestroyWindow(x.d, target);
  const Window app = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 301, 151, 401, 203, 0, 0, 0xffffff);
  XClassHint hint{const_cast<char *>("probe"), const_cast<char *>("Probe")};
  XSetClassHint(x.d, app, &hint);
  const long pid = 4242;
  XChangeProperty(x.d, app, XInternAtom(x.d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&pid), 1);
  XMapWindow(x.d, app);
  x.setRootProperty("_NET_CLIENT_LIST_STACKING", XA_WINDOW, {static_cast<long>(app)});
  x.setRootProperty("_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(app)});
  XSync(x.d, False);
  const json front = agent->call(R"({"id":4,"cmd":"frontmost"})");
  EXPECT_EQ(front["app"]["pid"], pid) << front;
  EXPECT_EQ(front["app"]["window"], json({{"x", 301 / s}, {"y", 151 / s}, {"w", 401 / s}, {"h", 203 / s}})) << front;
  // windows gives the same frame in the same points.
  const json windows = agent->call(R"({"id":10,"cmd":"windows"})");
  ASSERT_EQ(windows["windows"].size(), 1u) << windows;
  for (const char *key : {"x", "y", "w", "h"})
    EXPECT_EQ(windows["windows"][0][key], front["app"]["window"][key]) << key;
  EXPECT_EQ(windows["windows"][0]["focused"], true);

  // The presence frame covers o + rect * s, each edge rounding as a point does.
  EXPECT_EQ(agent->request(R"({"id":5,"cmd":"presence_show","x":100.25,"y":50,"dx":400,"dy":300})"),
            R"({"ok":true,"id":5})");
  const int left = pixel(100.25, s), top = pixel(50, s);
  const int width = pixel(500.25, s) - left, height = pixel(350, s) - top;
  EXPECT_TRUE(pollUntil([&] {
    const auto frame = shownPresenceFrame(x.d);
    return frame && frame->x == left && frame->y == top && frame->width == width && frame->height == height;
  })) << "no "
      << width << "x" << height << " frame at " << left << "," << top;
}

INSTANTIATE_TEST_SUITE_P(HiDpi, ScaledDesktop,
                         ::testing::Values(Scaled{"XftDpi192", "192", {}, 2.0},
                                           Scaled{"QtScaleFactor2", nullptr, {{"QT_SCALE_FACTOR", "2"}}, 2.0},
                                           Scaled{"XftDpi144", "144", {}, 1.5}, Scaled{"Unscaled", nullptr, {}, 1.0}),
                         [](const ::testing::TestParamInfo<Scaled> &p) { return std::string(p.param.name); });

// After the arrow has faded out, the next show places it again: Qt maps the window then, and the
// exact pixel must still win over Qt's own units.
TEST(ScaledArrow, ComesBackOnTheExactPixelAfterFading) {
  XServer server({2560, 1600, false});
  X x(server);
  ASSERT_NE(x.d, nullptr);
  Agent agent(server.display(), {{"QT_SCALE_FACTOR", "2"}});
  EXPECT_EQ(agent.request(R"({"id":1,"cmd":"mouse","x":640.25,"y":400.75,"kind":"move"})"), R"({"ok":true,"id":1})");
  expectArrowTipAt(x, 2.0, 1281, 802);
  ASSERT_TRUE(pollUntil([&] { return !x.overlayOfSize(96, 112); }, 5s)) << "the arrow never faded out";
  EXPECT_EQ(agent.request(R"({"id":2,"cmd":"mouse","x":100.75,"y":50.25,"kind":"move"})"), R"({"ok":true,"id":2})");
  expectArrowTipAt(x, 2.0, 202, 101);
}

// Two monitors whose screens Qt draws at different ratios. X has one pixel space, so the global
// space has one scale, the primary monitor's, and every monitor is measured and drawn at it.
TEST(MonitorsWithDifferentRatios, OneScaleThePrimarysForEveryMonitor) {
  struct Case {
    const char *factors;
    bool rightIsPrimary;
    double scale;
    int originX;
  };
  const Case cases[] = {
      {"LEFT=2;RIGHT=1", false, 2.0, 0},
      {"LEFT=1;RIGHT=2", false, 1.0, 0},
      {"LEFT=1;RIGHT=2", true, 2.0, 1280},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.factors) + (c.rightIsPrimary ? ", RIGHT primary" : ""));
    XServer server({2720, 900, false});
    server.run({"xrandr", "--setmonitor", "LEFT", "1280/339x800/212+0+0", "screen"});
    server.run({"xrandr", "--setmonitor", c.rightIsPrimary ? "*RIGHT" : "RIGHT", "1440/381x900/238+1280+0", "none"});
    X x(server);
    ASSERT_NE(x.d, nullptr);
    Agent agent(server.display(), {{"QT_SCREEN_SCALE_FACTORS", c.factors}});
    const double s = c.scale;

    const json r = agent.call(R"({"id":1,"cmd":"displays"})");
    ASSERT_EQ(r["displays"].size(), 2u) << r;
    // RandR lists a primary monitor first: the entries are told apart by their name atoms.
    const auto byName = [&](const char *name) {
      const auto id = static_cast<std::int64_t>(XInternAtom(x.d, name, True));
      for (const json &entry : r["displays"])
        if (entry["id"] == id)
          return entry;
      return json();
    };
    const json left = byName("LEFT"), right = byName("RIGHT");
    EXPECT_EQ(left["x"], (0 - c.originX) / s);
    EXPECT_EQ(left["w"], 1280 / s);
    EXPECT_EQ(left["h"], 800 / s);
    EXPECT_EQ(right["x"], (1280 - c.originX) / s);
    EXPECT_EQ(right["w"], 1440 / s);
    EXPECT_EQ(right["h"], 900 / s);
    EXPECT_EQ(left["scale"], s);
    EXPECT_EQ(right["scale"], s);
    EXPECT_EQ(right["main"], c.rightIsPrimary);

    // A pixel on each monitor, reached through its point; the arrow keeps its size across both.
    int id = 2;
    for (const std::pair<int, int> &target : {std::pair{2001, 451}, std::pair{401, 301}}) {
      const double px = (target.first - c.originX) / s, py = target.second / s;
      char line[160];
      std::snprintf(line, sizeof line, R"({"id":%d,"cmd":"mouse","x":%.17g,"y":%.17g,"kind":"move"})", id, px, py);
      EXPECT_EQ(agent.request(line), R"({"ok":true,"id":)" + std::to_string(id) + "}");
      ++id;
      EXPECT_TRUE(pollUntil([&] { return x.pointer() == target; })) << target.first << "," << target.second;
      expectArrowTipAt(x, s, target.first, target.second);
    }
  }
}

} // namespace
} // namespace quillmar::testing
