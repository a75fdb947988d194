// The agent on a headless KWin: the KDE backend's choice, displays, pointer, wheel and keys
// through KWin's fake input into wev and a GTK 4 text view, text off the layout refused whole,
// a killed agent's button released by the next one, clicks through the layer-shell arrow.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/gtk4_view.h"
#include "tests/support/image_reference.h"
#include "tests/support/kwin.h"
#include "tests/support/typing.h"
#include "tests/support/wev.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const json kOk = {{"ok", true}};

// An agent and a request counter; every answer's id is checked and dropped.
struct Caller {
  std::unique_ptr<Agent> agent;
  int id = 0;
  json operator()(const std::string &cmd, const json &fields = json::object()) {
    json r = fields;
    r["id"] = ++id;
    r["cmd"] = cmd;
    json response = agent->call(r.dump(), 60s);
    EXPECT_EQ(response["id"], id) << cmd;
    response.erase("id");
    return response;
  }
};

// The backend is chosen with KWin's output and fake input; the screen is readable exactly when
// the desktop file lists ScreenShot2, and without it every reading of the screen is refused.
TEST(KdeBackend, ChosenOnKwinWithItsOutputAndTheScreenWhereTheDesktopFileGrantsIt) {
  for (const bool screenshots : {true, false}) {
    SCOPED_TRACE(screenshots);
    Kwin kwin({.width = 1280, .height = 800, .screenshots = screenshots});
    Caller call{kwin.agent()};
    json displays = call("displays");
    ASSERT_EQ(displays["displays"].size(), 1U) << displays;
    displays["displays"][0].erase("id");
    EXPECT_EQ(displays["displays"][0],
              json::parse(R"({"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.0,"main":true})"));
    json preflight = call("preflight");
    EXPECT_EQ(preflight["screen_recording"], screenshots) << preflight;
    EXPECT_EQ(preflight["accessibility"], true) << preflight;
    EXPECT_EQ(preflight.contains("missing"), !screenshots) << preflight;
    const json denied = {{"ok", false}, {"error", "screen_recording_denied"}};
    for (const char *cmd : {"screenshot", "wait_settled", "windows", "cursor_position"}) {
      const json answer = call(cmd);
      if (screenshots)
        EXPECT_EQ(answer["ok"], true) << cmd << " " << answer.dump().substr(0, 200);
      else
        EXPECT_EQ(answer, denied) << cmd;
    }
  }
}

// What the layout types arrives exactly; a text with anything the layout cannot type is refused
// before any of it is sent.
TEST(KdeTyping, TheTextViewReceivesExactlyWhatTheLayoutTypes) {
  struct Case {
    const char *layout;
    std::string text;
    const char *positional; // what keys z, q and shift+z give
    const char *offLayout;  // on a third level (AltGr), which the layout's keys do not give alone
  };
  const Case cases[] = {
      {"us", "Hello, world! 0123456789 ~`!@#$%^&*()_+-=[]{};':\",./<>?\\|\tend\n", "zqZ", "a€b"},
      {"de", "Grüße aus Köln: äöüß ÄÖÜ §$%&/()=?<>#'+*-_.:,;\n", "yqY", "a@b"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layout);
    Kwin kwin({.layout = c.layout});
    Gtk4View view(kwin, GTK4_TEXT_CLIENT);
    Caller call{kwin.agent()};
    ASSERT_EQ(call("type", {{"text", c.text}}), kOk);
    std::string expected = c.text;
    EXPECT_EQ(view.waitFor(expected.size()), expected);
    for (const char *untypeable : {"日本語", "a😀b", "ñ", "abc Ж", c.offLayout}) {
      EXPECT_EQ(call("type", {{"text", untypeable}}), json::parse(R"({"ok":false,"error":"type_failed"})"))
          << untypeable;
    }
    ASSERT_EQ(call("key", {{"key", "z"}}), kOk);
    ASSERT_EQ(call("key", {{"key", "q"}}), kOk);
    ASSERT_EQ(call("key", {{"key", "z"}, {"modifiers", {"shift"}}}), kOk);
    ASSERT_EQ(call("type", {{"text", "ab"}}), kOk);
    // Nothing of the refused texts came before the keys.
    expected += std::string(c.positional) + "ab";
    EXPECT_EQ(view.waitFor(expected.size()), expected);
  }
}

TEST(KdePointer, ClicksWheelStepsDragsAndModifiedKeysReachTheClient) {
  Kwin kwin({});
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  Caller call{kwin.agent()};
  // KWin rounds a fake absolute motion to whole logical pixels, and makes no discrete wheel
  // steps: each step is an axis event of 15.
  expectPointerAndKeys(wev, call,
                       {R"(motion: .*x, y: 641\.0+, 399\.0+)",
                        {R"(axis: .*axis: 0 \(vertical\), value: -15)", R"(axis: .*axis: 0 \(vertical\), value: -15)",
                         R"(axis: .*axis: 1 \(horizontal\), value: 15)"}});

  // The arrow now stands over the pointer on the layer shell: a click there still reaches wev.
  ASSERT_EQ(call("mouse", {{"x", 400}, {"y", 300}, {"kind", "right"}}), kOk);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 0)"));
}

// Two clients: the one KWin made active is in front, with its process and its frame (both are
// maximized over the whole output).
TEST(KdeWindows, FrontmostIsKwinsActiveClientWithItsProcessAndFrame) {
  Kwin kwin({});
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  Caller call{kwin.agent()};
  const json first = call("frontmost");
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["app"]["name"], "wev") << first;
  EXPECT_NE(first["app"]["pid"], 0) << first;
  Gtk4View view(kwin, GTK4_TEXT_CLIENT);
  ASSERT_TRUE(wev.expect("wl_keyboard", "leave:"));
  // The view may be in front at its own size for a moment before KWin maximizes it.
  const json expected =
      json::parse(R"({"ok":true,"app":{"bundle_id":"","name":"gtk4_text_client","pid":)" + std::to_string(view.pid()) +
                  R"(,"window":{"x":0.0,"y":0.0,"w":1280.0,"h":800.0}}})");
  json last;
  EXPECT_TRUE(waitFor([&] { return (last = call("frontmost")) == expected; }, 10s)) << last;
}

// The entry of `windows` whose name is `name`; null when none is.
const json *windowNamed(const json &answer, const std::string &name) {
  for (const json &w : answer["windows"])
    if (w["name"] == name)
      return &w;
  return nullptr;
}

// Two clients, both maximized over the whole output: `windows` lists them front to back with
// their processes and frames, `focus_window` brings either to the front (wev's keyboard sees it),
// and the other then stands behind it, a minimized one restored; ids that KWin does not list are
// refused.
TEST(KdeWindows, ListsBothClientsFrontToBackAndFocusesEither) {
  Kwin kwin({});
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  Gtk4View view(kwin, GTK4_TEXT_CLIENT);
  ASSERT_TRUE(wev.expect("wl_keyboard", "leave:"));
  Caller call{kwin.agent()};
  const json maximized = {{"x", 0.0}, {"y", 0.0}, {"w", 1280.0}, {"h", 800.0}};
  const auto frameOf = [](const json &w) { return json{{"x", w["x"]}, {"y", w["y"]}, {"w", w["w"]}, {"h", w["h"]}}; };
  json list;
  // The view may be in front at its own size for a moment before KWin maximizes it.
  ASSERT_TRUE(waitFor(
      [&] {
        list = call("windows");
        return list["windows"].size() == 2 && frameOf(list["windows"][0]) == maximized;
      },
      10s))
      << list;
  ASSERT_EQ(list["ok"], true) << list;
  const json front = list["windows"][0], back = list["windows"][1];
  EXPECT_EQ(front["name"], "gtk4_text_client") << list;
  EXPECT_EQ(front["title"], "gtk4_text_client") << list;
  EXPECT_EQ(front["pid"], view.pid()) << list;
  EXPECT_EQ(front["focused"], true) << list;
  EXPECT_EQ(back["name"], "wev") << list;
  EXPECT_NE(back["pid"], 0) << list;
  EXPECT_NE(back["pid"], view.pid()) << list;
  EXPECT_EQ(back["focused"], false) << list;
  EXPECT_EQ(frameOf(back), maximized) << list;
  for (const json &w : list["windows"]) {
    EXPECT_EQ(w["minimized"], false) << list;
    EXPECT_GT(w["id"].get<std::int64_t>(), 0) << list;
  }
  EXPECT_NE(front["id"], back["id"]) << list;

  // wev to the front and back again: each time the answer comes once KWin made it active.
  ASSERT_EQ(call("focus_window", {{"window", back["id"]}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "enter:"));
  list = call("windows");
  ASSERT_EQ(list["windows"].size(), 2U) << list;
  EXPECT_EQ(list["windows"][0]["id"], back["id"]) << list;
  EXPECT_EQ(list["windows"][0]["focused"], true) << list;
  EXPECT_EQ(list["windows"][1]["focused"], false) << list;
  EXPECT_EQ(call("frontmost")["app"]["name"], "wev");
  ASSERT_EQ(call("focus_window", {{"window", front["id"]}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "leave:"));
  list = call("windows");
  EXPECT_EQ(list["windows"][0]["id"], front["id"]) << list;
  EXPECT_EQ(list["windows"][0]["focused"], true) << list;
  // The same window keeps its id from call to call.
  EXPECT_EQ(list["windows"][1]["id"], back["id"]) << list;

  // Minimized by KWin's own shortcut (Meta+PgDown, through the fake input): still listed, so
  // flagged; focus_window restores it.
  ASSERT_EQ(call("key", {{"key", "pagedown"}, {"modifiers", {"cmd"}}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "enter:"));
  EXPECT_TRUE(waitFor(
      [&] {
        list = call("windows");
        const json *v = windowNamed(list, "gtk4_text_client");
        return v != nullptr && (*v)["minimized"] == true;
      },
      10s))
      << list;
  EXPECT_EQ((*windowNamed(list, "gtk4_text_client"))["focused"], false) << list;
  EXPECT_EQ((*windowNamed(list, "wev"))["focused"], true) << list;
  ASSERT_EQ(call("focus_window", {{"window", front["id"]}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "leave:"));
  list = call("windows");
  EXPECT_EQ(list["windows"][0]["id"], front["id"]) << list;
  EXPECT_EQ(list["windows"][0]["minimized"], false) << list;
  EXPECT_EQ(list["windows"][0]["focused"], true) << list;

  const std::int64_t unknown = std::max(front["id"].get<std::int64_t>(), back["id"].get<std::int64_t>()) + 1;
  const struct {
    json fields;
    const char *error;
  } refusals[] = {
      {json::object(), "missing_window"},
      {{{"window", unknown}}, "unknown_window"},
      {{{"window", 0}}, "unknown_window"},
      {{{"window", -1}}, "unknown_window"},
  };
  for (const auto &r : refusals)
    EXPECT_EQ(call("focus_window", r.fields), json({{"ok", false}, {"error", r.error}})) << r.fields;
  // A window that closed is unknown from then on.
  wev.process().kill(SIGTERM);
  ASSERT_TRUE(wev.process().wait().has_value());
  EXPECT_TRUE(waitFor([&] { return call("windows")["windows"].size() == 1; }, 10s));
  EXPECT_EQ(call("focus_window", {{"window", back["id"]}}), json({{"ok", false}, {"error", "unknown_window"}}));
}

// open_app of an application with a window activates that window rather than launching the
// entry again (whose command would leave a file behind).
TEST(KdeWindows, OpenAppActivatesTheApplicationsWindow) {
  Kwin kwin({});
  const std::string launched = kwin.home() + "/launched";
  {
    std::ofstream entry(kwin.dataHome() + "/applications/gtk4_text_client.desktop");
    entry << "[Desktop Entry]\nType=Application\nName=Test View\nExec=/usr/bin/touch " << launched << "\n";
  }
  Gtk4View view(kwin, GTK4_TEXT_CLIENT);
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  Caller call{kwin.agent()};
  json front;
  // The agent's first answer on KWin comes seconds after its start (slower still on a busy machine).
  ASSERT_TRUE(waitFor([&] { return (front = call("frontmost"))["app"]["name"] == "wev"; }, 30s)) << front;
  ASSERT_EQ(call("open_app", {{"bundle_id", "gtk4_text_client"}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "leave:"));
  const json expected = {{"bundle_id", "gtk4_text_client"}, {"name", "Test View"}, {"pid", view.pid()}};
  front = call("frontmost");
  front["app"].erase("window");
  EXPECT_EQ(front["app"], expected) << front;
  // By name too, after wev was brought back.
  const json wevId = (*windowNamed(call("windows"), "wev"))["id"];
  ASSERT_EQ(call("focus_window", {{"window", wevId}}), kOk);
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  ASSERT_EQ(call("open_app", {{"text", "test view"}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "leave:"));
  EXPECT_EQ(call("frontmost")["app"]["pid"], view.pid());
  EXPECT_FALSE(std::filesystem::exists(launched));
}

// The pointer where the agent moved it, in global points, as KWin reports it.
TEST(KdePointer, CursorPositionIsWhereTheMoveLeftIt) {
  Kwin kwin({});
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  Caller call{kwin.agent()};
  // Not the very corner: KWin pushes the pointer back a pixel from a screen corner.
  for (const auto &[x, y] : {std::pair(321, 234), std::pair(1000, 700), std::pair(2, 3), std::pair(1279, 799)}) {
    ASSERT_EQ(call("mouse", {{"x", x}, {"y", y}, {"kind", "move"}}), kOk);
    EXPECT_EQ(call("cursor_position"), json({{"ok", true}, {"x", double(x)}, {"y", double(y)}})) << x << "," << y;
  }
}

// The picture of a screenshot answer.
platform::RgbImage pictureOf(const json &shot) {
  const auto image = decodePng(unbase64(shot["data"].get<std::string>()));
  if (!image)
    throw std::runtime_error("the screenshot is not a PNG");
  return *image;
}

// Where wev's 8-pixel checkerboard of 0x666666 and 0xEEEEEE (dark at its corner) differs from
// `image`, which shows the global rectangle at (x, y) while wev's surface is at (0, 0); -1 when
// it does not.
int offCheckerboard(const platform::RgbImage &image, int x, int y) {
  for (int v = 0; v < image.height; ++v)
    for (int u = 0; u < image.width; ++u) {
      const std::uint8_t want = ((x + u) / 8 + (y + v) / 8) % 2 == 0 ? 0x66 : 0xEE;
      const std::size_t at = image.at(u, v);
      if (image.rgb[at] != want || image.rgb[at + 1] != want || image.rgb[at + 2] != want)
        return v * image.width + u;
    }
  return -1;
}

bool allWhite(const platform::RgbImage &image) {
  return std::all_of(image.rgb.begin(), image.rgb.end(), [](std::uint8_t c) { return c == 0xFF; });
}

// Screenshots through KWin's ScreenShot2 show each window's own pixels at its frame: wev's
// checkerboard over the whole output and in a region, then the white text view in front of it,
// then wev again once it is focused; the answer's geometry is the region's.
TEST(KdeCapture, ScreenshotsShowTheFrontWindowsPixelsAtItsFrame) {
  Kwin kwin({});
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  Caller call{kwin.agent()};
  EXPECT_EQ(call("preflight"), json({{"ok", true}, {"screen_recording", true}, {"accessibility", true}}));
  json list;
  ASSERT_TRUE(waitFor(
      [&] {
        list = call("windows");
        return list["windows"].size() == 1 && list["windows"][0]["w"] == 1280.0;
      },
      10s))
      << list;
  const json wevWindow = list["windows"][0];
  ASSERT_EQ(wevWindow["x"], 0.0);
  ASSERT_EQ(wevWindow["y"], 0.0);

  json shot = call("screenshot");
  ASSERT_EQ(shot["ok"], true) << shot.dump().substr(0, 200);
  EXPECT_EQ(shot["w"], 1280);
  EXPECT_EQ(shot["h"], 800);
  EXPECT_EQ(shot["scale"], 1.0);
  EXPECT_EQ(offCheckerboard(pictureOf(shot), 0, 0), -1);

  // A region off the squares' grid: its corner is where the region starts.
  const struct { int x, y, dx, dy; } regions[] = {{100, 52, 30, 20}, {3, 5, 1, 1}, {1250, 790, 30, 10}};
  for (const auto &r : regions) {
    shot = call("screenshot", {{"x", r.x}, {"y", r.y}, {"dx", r.dx}, {"dy", r.dy}});
    ASSERT_EQ(shot["ok"], true) << r.x << "," << r.y;
    EXPECT_EQ(shot["x"], double(r.x));
    EXPECT_EQ(shot["y"], double(r.y));
    EXPECT_EQ(shot["w"], r.dx);
    EXPECT_EQ(shot["h"], r.dy);
    EXPECT_EQ(offCheckerboard(pictureOf(shot), r.x, r.y), -1) << r.x << "," << r.y;
  }
  // The pointer only where asked for, once the agent's arrow has faded from over it.
  ASSERT_EQ(call("mouse", {{"x", 400}, {"y", 300}, {"kind", "move"}}), kOk);
  const json near = {{"x", 392}, {"y", 292}, {"dx", 40}, {"dy", 40}};
  EXPECT_TRUE(waitFor([&] { return offCheckerboard(pictureOf(call("screenshot", near)), 392, 292) == -1; }, 10s));
  json withPointer = near;
  withPointer["cursor"] = true;
  EXPECT_NE(offCheckerboard(pictureOf(call("screenshot", withPointer)), 392, 292), -1);

  const json jpeg = call("screenshot", {{"format", "jpeg"}, {"x", 0}, {"y", 0}, {"dx", 64}, {"dy", 64}});
  EXPECT_EQ(jpeg["format"], "jpeg");
  EXPECT_EQ(jpeg["w"], 64);

  Gtk4View view(kwin, GTK4_TEXT_CLIENT);
  ASSERT_TRUE(wev.expect("wl_keyboard", "leave:"));
  const json region = {{"x", 600}, {"y", 300}, {"dx", 40}, {"dy", 40}};
  EXPECT_TRUE(waitFor([&] { return allWhite(pictureOf(call("screenshot", region))); }, 10s));
  ASSERT_EQ(call("focus_window", {{"window", wevWindow["id"]}}), kOk);
  EXPECT_TRUE(waitFor([&] { return offCheckerboard(pictureOf(call("screenshot", region)), 600, 300) == -1; }, 10s));
}

// wait_settled on KWin: a still screen settles after the quiet time; a wait from wev's picture
// ends once the text view covers it, with the new picture's hash; a wait on a screen that does
// not change runs to its timeout. The region holds 9 x 8 of wev's squares, one for each pixel of
// the hash's thumbnail, so that its hash is not that of an even picture.
TEST(KdeCapture, WaitSettledSeesTheScreenChangeAndSettle) {
  Kwin kwin({});
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  Caller call{kwin.agent()};
  ASSERT_TRUE(waitFor([&] { return call("windows")["windows"][0]["w"] == 1280.0; }, 10s));
  const json squares = {{"x", 0}, {"y", 0}, {"dx", 72}, {"dy", 64}};
  const auto with = [&](json fields) {
    fields.update(squares);
    return fields;
  };
  const json still = call("wait_settled", with({{"quiet_ms", 200}}));
  ASSERT_EQ(still["ok"], true) << still;
  EXPECT_EQ(still["settled"], true) << still;
  EXPECT_GE(still["waited_ms"], 200) << still;
  EXPECT_LT(still["waited_ms"], 3000) << still;
  const std::string wevHash = still["hash"];
  EXPECT_NE(wevHash, "0000000000000000");

  // Nothing changes from wev's picture: the wait runs to its timeout.
  const json unchanged = call("wait_settled", with({{"hash", wevHash}, {"timeout_ms", 600}}));
  EXPECT_EQ(unchanged, json({{"ok", true},
                             {"settled", false},
                             {"changed", false},
                             {"waited_ms", unchanged["waited_ms"]},
                             {"hash", wevHash}}));
  EXPECT_GE(unchanged["waited_ms"], 600);

  call.agent->process().write(
      with({{"id", 100}, {"cmd", "wait_settled"}, {"hash", wevHash}, {"timeout_ms", 30000}, {"quiet_ms", 300}}).dump() +
      "\n");
  Gtk4View view(kwin, GTK4_TEXT_CLIENT);
  const auto line = call.agent->process().readLine(40s);
  ASSERT_TRUE(line.has_value());
  const json changed = json::parse(*line);
  EXPECT_EQ(changed["ok"], true) << changed;
  EXPECT_EQ(changed["changed"], true) << changed;
  EXPECT_EQ(changed["settled"], true) << changed;
  EXPECT_NE(changed["hash"], wevHash) << changed;
  // The view is white there: its hash is that of an even picture.
  EXPECT_EQ(changed["hash"], "0000000000000000") << changed;
}

TEST(KdePointer, TheNextAgentReleasesWhatAKilledOneHeld) {
  Kwin kwin({});
  WevEvents wev(kwin.spawn({"stdbuf", "-oL", "wev"}, true));
  ASSERT_TRUE(wev.expect("wl_keyboard", "enter:"));
  json path = json::array();
  for (int i = 0; i < 400; ++i)
    path.push_back({100 + i, 100 + i / 2});
  std::unique_ptr<Agent> killed = kwin.agent();
  killed->process().write(json({{"id", 1}, {"cmd", "drag"}, {"points", path}}).dump() + "\n");
  ASSERT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  killed->process().kill(SIGKILL);
  ASSERT_TRUE(killed->process().wait().has_value());
  Caller next{kwin.agent()};
  EXPECT_EQ(next("ping")["ok"], true);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
}

} // namespace
} // namespace quillmar::testing
