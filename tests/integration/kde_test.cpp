// The agent on a headless KWin: the KDE backend's choice, displays, pointer, wheel and keys
// through KWin's fake input into wev and a GTK 4 text view, text off the layout refused whole,
// a killed agent's button released by the next one, clicks through the layer-shell arrow.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/gtk4_view.h"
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

TEST(KdeBackend, ChosenOnKwinWithItsOutputAndInputButNoCapture) {
  Kwin kwin({.width = 1280, .height = 800});
  Caller call{kwin.agent()};
  json displays = call("displays");
  ASSERT_EQ(displays["displays"].size(), 1U) << displays;
  displays["displays"][0].erase("id");
  EXPECT_EQ(displays["displays"][0], json::parse(R"({"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.0,"main":true})"));
  EXPECT_EQ(call("preflight"), json({{"ok", true}, {"screen_recording", false}, {"accessibility", true}}));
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
