// The agent on headless wlroots compositors (sway and phoc): backend choice, displays, input
// into real Wayland clients (foot running `cat`, wev), and the overlays on the layer shell as
// grim sees them. Windows with frames and processes come from sway's IPC: those cases are
// sway's alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/compositor.h"
#include "tests/support/image_reference.h"
#include "tests/support/sway.h"
#include "tests/support/typing.h"
#include "tests/support/wev.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::string request(int id, const std::string &cmd, const json &fields = json::object()) {
  json r = fields;
  r["id"] = id;
  r["cmd"] = cmd;
  return r.dump();
}

// The agent against `sway`, with more environment (an XKB layout, say).
std::unique_ptr<Agent> agentOn(const WaylandCompositor &sway, std::map<std::string, std::string> more = {}) {
  std::map<std::string, std::string> env = sway.env();
  env.insert(more.begin(), more.end());
  return std::make_unique<Agent>("", env);
}

const json kOk = {{"ok", true}};

// The seat's own keyboard and pointer, as a desk has them, started before any client. A client
// binds its keyboard and pointer when the seat gains them: were the agent under test the first to
// bring them, its first keys could reach the compositor before a busy client had bound its
// keyboard, and be lost to it. An idle agent's virtual devices stay for the whole test.
std::unique_ptr<Agent> deskDevices(const WaylandCompositor &sway) {
  std::unique_ptr<Agent> desk = agentOn(sway);
  EXPECT_EQ(desk->call(request(1, "ping"))["ok"], true);
  return desk;
}

// An agent and a request counter; every answer's id is checked and dropped.
struct Caller {
  std::unique_ptr<Agent> agent;
  int id = 0;
  json operator()(const std::string &cmd, const json &fields = json::object()) {
    json response = agent->call(request(++id, cmd, fields), 60s);
    EXPECT_EQ(response["id"], id) << cmd;
    response.erase("id");
    return response;
  }
};

// Each case runs on every wlroots compositor the tests start.
class OnWlroots : public ::testing::TestWithParam<const char *> {
protected:
  std::unique_ptr<WaylandCompositor> start(const std::vector<WaylandCompositor::Output> &outputs = {
                                               WaylandCompositor::Output{}}) {
    return startWlroots(GetParam(), outputs);
  }
};

// The displays left to right, then top to bottom: compositors announce their outputs in
// orders of their own.
json byPlace(json displays) {
  std::sort(displays.begin(), displays.end(), [](const json &a, const json &b) {
    return std::pair(a["x"].get<double>(), a["y"].get<double>()) <
           std::pair(b["x"].get<double>(), b["y"].get<double>());
  });
  return displays;
}

using WaylandBackend = OnWlroots;
TEST_P(WaylandBackend, ListsTheOutputsWithTheMainOneAtTheOrigin) {
  struct Case {
    const char *what;
    std::vector<WaylandCompositor::Output> outputs;
    json displays;              // without the ids
    const char *only = nullptr; // the one compositor the case holds on
  };
  const std::vector<Case> cases = {
      {"side by side, the right one at scale 2",
       {{1280, 800, 0, 0, 1}, {1024, 768, 1280, 0, 2}},
       json::parse(R"([{"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.0,"main":true},
                       {"x":1280.0,"y":0.0,"w":512.0,"h":384.0,"scale":2.0,"main":false}])")},
      {"the second at the origin, the first to its right",
       {{800, 600, 640, 0, 1}, {640, 480, 0, 0, 1}},
       json::parse(R"([{"x":640.0,"y":0.0,"w":800.0,"h":600.0,"scale":1.0,"main":false},
                       {"x":0.0,"y":0.0,"w":640.0,"h":480.0,"scale":1.0,"main":true}])")},
      {"none at the origin: the first is main",
       {{800, 600, 100, 50, 1}, {640, 480, 900, 50, 1}},
       json::parse(R"([{"x":0.0,"y":0.0,"w":800.0,"h":600.0,"scale":1.0,"main":true},
                       {"x":800.0,"y":0.0,"w":640.0,"h":480.0,"scale":1.0,"main":false}])"),
       "sway"}, // phoc announces its outputs last first

  };
  for (const Case &c : cases) {
    if (c.only != nullptr && c.only != std::string(GetParam()))
      continue;
    SCOPED_TRACE(c.what);
    const std::unique_ptr<WaylandCompositor> sway = start(c.outputs);
    Caller call{agentOn(*sway)};
    json answer = call("displays");
    ASSERT_EQ(answer["ok"], true);
    std::vector<std::int64_t> ids;
    for (json &d : answer["displays"]) {
      ids.push_back(d["id"].get<std::int64_t>());
      d.erase("id");
    }
    EXPECT_EQ(byPlace(answer["displays"]), byPlace(c.displays));
    EXPECT_EQ(ids.size(), 2U);
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(call("preflight"), json({{"ok", true}, {"screen_recording", true}, {"accessibility", true}}));
  }
}

TEST(WaylandBackendChoice, WithoutAReachableCompositorTheXServerOrNoDisplayServes) {
  // A WAYLAND_DISPLAY that names no compositor: X11 when an X server is reachable, else none.
  char dir[] = "/tmp/quillmar-nowl-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", dir}, {"WAYLAND_DISPLAY", "wayland-7"}};
  {
    XServer server({.width = 1024, .height = 768});
    Agent agent(server.display(), env);
    const json answer = agent.call(request(1, "displays"));
    ASSERT_EQ(answer["displays"].size(), 1U);
    EXPECT_EQ(answer["displays"][0]["w"], 1024.0);
  }
  {
    Agent agent("", env);
    EXPECT_EQ(agent.request(request(1, "displays")), R"({"ok":true,"displays":[],"id":1})");
    EXPECT_EQ(agent.request(request(2, "preflight")),
              R"({"ok":true,"screen_recording":false,"accessibility":false,"id":2})");
  }
  std::filesystem::remove_all(dir);
}

// The compositor killed while the agent idles or as an input command starts: the command in
// flight is answered at once, and from then on the agent serves as without a display, as it does
// when the X server goes away.
TEST(WaylandCompositorLoss, ACompositorThatGoesAwayLeavesTheAgentServingWithoutADisplay) {
  std::string drag = R"({"id":2,"cmd":"drag","modifiers":["shift"],"points":[[10,10])";
  for (int i = 0; i < 400; ++i)
    drag += ",[" + std::to_string(20 + i % 100) + ",40]";
  drag += "]}";
  struct Case {
    const char *what;
    std::string during; // the command under way when the compositor dies, or none
  };
  const Case cases[] = {
      {"idle", ""},
      {"as a long drag with Shift starts", drag},
      {"as a text starts", R"({"id":2,"cmd":"type","text":")" + std::string(400, 'q') + "\"}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Sway sway({});
    std::unique_ptr<Agent> agent = agentOn(sway);
    ASSERT_EQ(agent->call(request(1, "preflight"))["accessibility"], true);
    if (!c.during.empty())
      agent->process().write(c.during + "\n");
    sway.kill();
    const auto start = std::chrono::steady_clock::now();
    if (!c.during.empty()) {
      agent->process().write(request(3, "ping") + "\n");
      const std::optional<std::string> answer = agent->process().readLine(10s);
      ASSERT_TRUE(answer) << "the command under way is answered";
      EXPECT_EQ(json::parse(*answer)["id"], 2) << *answer;
      EXPECT_EQ(agent->process().readLine(10s), R"({"ok":true,"version":1,"id":3})");
    }
    EXPECT_EQ(agent->request(request(4, "ping"), 10s), R"({"ok":true,"version":1,"id":4})");
    EXPECT_EQ(agent->request(request(5, "preflight"), 10s),
              R"({"ok":true,"screen_recording":false,"accessibility":false,"id":5})");
    EXPECT_EQ(agent->request(request(6, "displays"), 10s), R"({"ok":true,"displays":[],"id":6})");
    EXPECT_EQ(agent->call(request(7, "mouse", {{"x", 1}, {"y", 1}}), 10s)["error"], "accessibility_denied");
    EXPECT_EQ(agent->call(request(8, "key", {{"key", "a"}}), 10s)["error"], "accessibility_denied");
    EXPECT_EQ(agent->call(request(9, "presence_show", {{"x", 0}, {"y", 0}, {"dx", 10}, {"dy", 10}}), 10s)["ok"], true);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "nothing waited on the gone compositor";
    agent->process().closeStdin();
    EXPECT_EQ(agent->process().readAll(10s), "");
    EXPECT_EQ(agent->process().wait(10s), 0);
  }
}

// foot running `cat > FILE` with the tty out of line mode, started with the focus.
class Foot {
public:
  explicit Foot(const WaylandCompositor &sway) {
    char dir[] = "/tmp/quillmar-foot-XXXXXX";
    dir_ = mkdtemp(dir);
    file_ = dir_ + "/typed";
    process_ = sway.spawn(
        {"env", "LC_ALL=C.UTF-8", "foot", "--title", "typed", "sh", "-c", "stty -icanon -echo; exec cat > " + file_});
    sway.waitForFocus(process_->pid(), "typed", "foot");
    if (!testing::waitFor([&] { return std::filesystem::exists(file_); }, 30s))
      throw std::runtime_error("foot did not start its shell");
  }
  ~Foot() {
    process_.reset();
    std::filesystem::remove_all(dir_);
  }
  // The file once it holds at least `size` bytes, or once it stopped growing for 20 s.
  std::string waitFor(std::size_t size) const { return waitForFile(file_, size, 20s); }

private:
  std::string dir_;
  std::string file_;
  std::unique_ptr<Process> process_;
};

using WaylandTyping = OnWlroots;
TEST_P(WaylandTyping, FootReceivesExactlyWhatWasTypedOnEveryLayout) {
  const std::unique_ptr<WaylandCompositor> compositor = start();
  const WaylandCompositor &sway = *compositor;
  const std::unique_ptr<Agent> desk = deskDevices(sway);
  Foot foot(sway);
  std::string expected;
  // Keys by position: the key at the US position of Z gives what the layout gives there.
  struct Case {
    const char *layout;
    const char *positional; // what keys z, q and shift+z give
  };
  const Case cases[] = {{"us", "zqZ"}, {"de", "yqY"}, {"fr", "waW"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.layout);
    Caller call{agentOn(sway, {{"XKB_DEFAULT_LAYOUT", c.layout}})};
    // More distinct characters than the keymap has free keys, CJK and emoji among them.
    const std::string text = mixedText(700) + "\n漢字かな交じり文😀🎉🚀 end\r\n";
    ASSERT_EQ(call("type", {{"text", text}}), kOk);
    expected += asTerminalBytes(text);
    ASSERT_EQ(call("key", {{"key", "z"}}), kOk);
    ASSERT_EQ(call("key", {{"key", "q"}}), kOk);
    ASSERT_EQ(call("key", {{"key", "z"}, {"modifiers", {"shift"}}}), kOk);
    // Text after a shifted key: nothing of the modifier is left.
    ASSERT_EQ(call("type", {{"text", "ab\n"}}), kOk);
    expected += std::string(c.positional) + "ab\n";
    EXPECT_EQ(foot.waitFor(expected.size()), expected);
  }
}

// wev, started with the focus.
class Wev : public WevEvents {
public:
  explicit Wev(const WaylandCompositor &sway) : WevEvents(sway.spawn({"stdbuf", "-oL", "wev"}, true)) {
    sway.waitForFocus(process().pid(), "wev", "wev");
  }
};

using WaylandPointer = OnWlroots;
TEST_P(WaylandPointer, ClicksWheelStepsDragsAndKeysReachTheClient) {
  const std::unique_ptr<WaylandCompositor> compositor = start();
  const WaylandCompositor &sway = *compositor;
  const std::unique_ptr<Agent> desk = deskDevices(sway);
  Wev wev(sway);
  Caller call{agentOn(sway)};
  // Up is negative on Wayland's vertical axis, left on its horizontal one.
  expectPointerAndKeys(wev, call,
                       {R"(motion: .*x, y: 640\.50+, 399\.250+)",
                        {R"(axis: 0 \(vertical\), discrete: -1)", R"(axis: 0 \(vertical\), discrete: -1)",
                         R"(axis: 1 \(horizontal\), discrete: 1)"}});
}

TEST_P(WaylandPointer, TheNextAgentReleasesWhatAKilledOneHeld) {
  const std::unique_ptr<WaylandCompositor> compositor = start();
  const WaylandCompositor &sway = *compositor;
  // The desk's pointer stays: without any, the compositor takes the pointer away from its
  // clients when the killed agent's goes, which ends the press for them.
  const std::unique_ptr<Agent> desk = deskDevices(sway);
  Wev wev(sway);
  json path = json::array();
  for (int i = 0; i < 400; ++i)
    path.push_back({100 + i, 100 + i / 2});
  std::unique_ptr<Agent> killed = agentOn(sway);
  killed->process().write(request(1, "drag", {{"points", path}}) + "\n");
  ASSERT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  killed->process().kill(SIGKILL);
  ASSERT_TRUE(killed->process().wait().has_value());
  // The compositor keeps the button of the gone pointer down; the next agent lets go of it.
  Caller next{agentOn(sway)};
  EXPECT_EQ(next("ping")["ok"], true);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
}

// The start of process `pid` as /proc/PID/stat's 22nd field gives it.
std::string processStart(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    fields >> field;
  return field;
}

// Files in the runtime folder that look like held records but prove no gone agent: the next
// agent leaves them, and a live agent's pressed button, alone.
TEST_P(WaylandPointer, RecordsThatProveNoGoneAgentAreNeverActedOn) {
  const std::unique_ptr<WaylandCompositor> compositor = start();
  const WaylandCompositor &sway = *compositor;
  const std::unique_ptr<Agent> desk = deskDevices(sway);
  Wev wev(sway);
  const std::string runtime = sway.env().at("XDG_RUNTIME_DIR");
  const std::string prefix = runtime + "/quillmar-held-" + sway.env().at("WAYLAND_DISPLAY") + "-";
  const std::string self = std::to_string(getpid());
  struct Planted {
    const char *what;
    std::string name;
    std::string text;
    bool otherUser = false;
    bool link = false;
  };
  std::vector<Planted> planted = {
      {"a running process's record", prefix + self, "agent " + self + " " + processStart(getpid()) + "\nb 272\n"},
      {"a record that names no writer", prefix + "999999", "b 272\n"},
      {"a record under another process's name", prefix + "999998", "agent " + self + " 1\nb 272\n"},
      {"a link to a record", prefix + "999997", "", false, true},
  };
  if (geteuid() == 0)
    planted.push_back({"another user's record", prefix + "999996", "agent 999996 1\nb 272\n", true});
  const std::string target = runtime + "/elsewhere";
  std::ofstream(target) << "agent 999997 1\nb 272\n";
  for (const Planted &p : planted) {
    if (p.link) {
      std::filesystem::create_symlink(target, p.name);
      continue;
    }
    std::ofstream(p.name) << p.text;
    if (p.otherUser) {
      ASSERT_EQ(chown(p.name.c_str(), 65534, 65534), 0);
    }
  }

  json path = json::array();
  for (int i = 0; i < 600; ++i)
    path.push_back({100 + i % 300, 100 + i / 3});
  std::unique_ptr<Agent> live = agentOn(sway);
  live->process().write(request(1, "drag", {{"points", path}}) + "\n");
  ASSERT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  Caller next{agentOn(sway)};
  EXPECT_EQ(next("ping")["ok"], true);
  // The next release is the live agent's own, at the end of its drag, right before its answer.
  ASSERT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
  EXPECT_TRUE(live->process().readLine(2s)) << "the button was released before the live agent's drag ended";
  for (const Planted &p : planted)
    EXPECT_TRUE(std::filesystem::is_symlink(p.name) || std::filesystem::exists(p.name)) << p.what << " was removed";
}

TEST(WaylandWindows, FrontmostIsTheActivatedToplevelAndOpenAppActivatesOne) {
  Sway sway({});
  const std::unique_ptr<Process> foot = sway.spawn({"foot", "sh", "-c", "exec sleep 600"});
  sway.waitForFocus(foot->pid(), "foot");
  Caller call{agentOn(sway)};
  // foot's app_id names its desktop entry; the one window fills the output (no borders).
  EXPECT_EQ(call("frontmost"),
            json::parse(R"({"ok":true,"app":{"bundle_id":"foot","name":"Foot","pid":)" + std::to_string(foot->pid()) +
                        R"(,"window":{"x":0.0,"y":0.0,"w":1280.0,"h":800.0}}})"));
  // wev has no desktop entry: named by its app_id; tiled to the right half.
  Wev wev(sway);
  const int wevPid = sway.focusedPid();
  EXPECT_EQ(call("frontmost"),
            json::parse(R"({"ok":true,"app":{"bundle_id":"","name":"wev","pid":)" + std::to_string(wevPid) +
                        R"(,"window":{"x":640.0,"y":0.0,"w":640.0,"h":800.0}}})"));
  // The open foot is brought to the front through its toplevel handle, not launched again.
  EXPECT_EQ(call("open_app", {{"bundle_id", "foot"}}), kOk);
  sway.waitForFocus(foot->pid(), "foot again");
  EXPECT_EQ(call("frontmost")["app"]["pid"], foot->pid());
}

// Two foot windows and wev, tiled side by side: the toplevels with sway's frames, front to back,
// and each brought to the front by its id.
TEST(WaylandWindows, ListsTheToplevelsWithTheirFramesAndFocusesEachByItsId) {
  Sway sway({});
  const std::unique_ptr<Process> left = sway.spawn({"foot", "--title", "left", "sh", "-c", "exec sleep 600"});
  sway.waitForFocus(left->pid(), "left foot");
  const std::unique_ptr<Process> middle = sway.spawn({"foot", "--title", "middle", "sh", "-c", "exec sleep 600"});
  sway.waitForFocus(middle->pid(), "middle foot");
  Wev wev(sway);
  const int wevPid = sway.focusedPid();
  Caller call{agentOn(sway)};

  // The frames as sway's tree gives them, by process.
  std::map<std::int64_t, json> frames;
  const std::function<void(const json &)> walk = [&](const json &node) {
    if (node.contains("pid") && node["pid"].is_number_integer() && node.contains("rect"))
      frames[node["pid"].get<std::int64_t>()] = node["rect"];
    for (const char *children : {"nodes", "floating_nodes"})
      if (node.contains(children))
        for (const json &child : node[children])
          walk(child);
  };
  walk(sway.message("get_tree"));
  const auto expectList = [&](const std::vector<std::pair<int, const char *>> &frontToBack) {
    const json r = call("windows");
    ASSERT_EQ(r["ok"], true) << r;
    ASSERT_EQ(r["windows"].size(), frontToBack.size()) << r;
    for (std::size_t i = 0; i < frontToBack.size(); ++i) {
      const json &w = r["windows"][i];
      const auto [pid, title] = frontToBack[i];
      SCOPED_TRACE(w.dump());
      EXPECT_EQ(w["pid"], pid);
      EXPECT_EQ(w["focused"], i == 0);
      EXPECT_EQ(w["minimized"], false);
      EXPECT_EQ(w["title"], title);
      if (pid == wevPid) {
        EXPECT_EQ(w["bundle_id"], "");
        EXPECT_EQ(w["name"], "wev");
      } else {
        EXPECT_EQ(w["bundle_id"], "foot");
        EXPECT_EQ(w["name"], "Foot");
      }
      const json &rect = frames[pid];
      EXPECT_EQ(json({w["x"], w["y"], w["w"], w["h"]}),
                json({rect["x"].get<double>(), rect["y"].get<double>(), rect["width"].get<double>(),
                      rect["height"].get<double>()}));
    }
  };
  expectList({{wevPid, "wev"}, {left->pid(), "left"}, {middle->pid(), "middle"}});
  const json before = call("windows")["windows"];

  // The answer comes once sway has moved the focus: the test looks without waiting.
  const json leftId = before[1]["id"];
  EXPECT_EQ(call("focus_window", {{"window", leftId}}), kOk);
  EXPECT_EQ(sway.focusedPid(), left->pid());
  // The focused view first, then the tiled ones in the tree's order.
  expectList({{left->pid(), "left"}, {middle->pid(), "middle"}, {wevPid, "wev"}});
  // The ids stay with their toplevels.
  const json after = call("windows")["windows"];
  EXPECT_EQ(after[0]["id"], leftId);
  EXPECT_EQ(after[2]["id"], before[0]["id"]);

  EXPECT_EQ(call("focus_window", {{"window", before[0]["id"]}}), kOk);
  EXPECT_EQ(sway.focusedPid(), wevPid);
  std::int64_t unused = 1;
  for (const json &w : after)
    unused = std::max(unused, w["id"].get<std::int64_t>() + 1);
  EXPECT_EQ(call("focus_window", {{"window", unused}}), json::parse(R"({"ok":false,"error":"unknown_window"})"));
  EXPECT_EQ(call("focus_window"), json::parse(R"({"ok":false,"error":"missing_window"})"));
  // The pointer's place is not something a Wayland client can read.
  EXPECT_EQ(call("cursor_position"), json::parse(R"({"ok":false,"error":"cursor_unavailable"})"));

  // Without sway's socket the toplevels are still listed and focused, without process or frame.
  std::map<std::string, std::string> env = sway.env();
  env.erase("SWAYSOCK");
  Caller bare{std::make_unique<Agent>("", env)};
  const json r = bare("windows");
  ASSERT_EQ(r["windows"].size(), 3u) << r;
  for (const json &w : r["windows"]) {
    EXPECT_EQ(w["pid"], 0) << w;
    EXPECT_FALSE(w.contains("x") || w.contains("y") || w.contains("w") || w.contains("h")) << w;
  }
  const json &foot = r["windows"][0]["focused"] == true ? r["windows"][1] : r["windows"][0];
  EXPECT_EQ(bare("focus_window", {{"window", foot["id"]}}), kOk);
  EXPECT_EQ(bare("windows")["windows"][0]["title"], foot["title"]);
}

// A part of the screen as grim reads it through the compositor: binary PPM, RGB.
struct Shot {
  int x = 0, y = 0, width = 0, height = 0;
  std::string rgb;

  std::array<int, 3> at(int gx, int gy) const {
    const std::size_t i = static_cast<std::size_t>(((gy - y) * width + (gx - x)) * 3);
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
  // The pixels in the global rectangle (x, y, w, h) for which `is` holds.
  int count(int rx, int ry, int rw, int rh, const std::function<bool(std::array<int, 3>)> &is) const {
    int n = 0;
    for (int gy = ry; gy < ry + rh; ++gy)
      for (int gx = rx; gx < rx + rw; ++gx)
        n += is(at(gx, gy)) ? 1 : 0;
    return n;
  }
};

// One picture pixel a logical pixel, whatever the outputs' scale (or `scale` pixels, the
// width and height then counting the picture's pixels).
Shot grab(const WaylandCompositor &sway, int x, int y, int width, int height, int scale = 1) {
  int status = -1;
  const std::string geometry = std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width / scale) + "x" +
                               std::to_string(height / scale);
  const std::string out = sway.run({"grim", "-s", std::to_string(scale), "-t", "ppm", "-g", geometry, "-"}, &status);
  Shot shot{x, y, 0, 0, {}};
  static const std::regex header(R"(^P6\s+(\d+)\s+(\d+)\s+255\s)");
  std::smatch m;
  if (status != 0 || !std::regex_search(out, m, header))
    throw std::runtime_error("grim gave no picture");
  shot.width = std::stoi(m[1]);
  shot.height = std::stoi(m[2]);
  shot.rgb = out.substr(static_cast<std::size_t>(m.length(0)));
  if (shot.width != width || shot.height != height || shot.rgb.size() != static_cast<std::size_t>(width * height * 3))
    throw std::runtime_error("grim's picture has another size");
  return shot;
}

// The overlays' accent blue, (37, 99, 235), over whatever lies below at high opacity.
bool accent(std::array<int, 3> p) { return p[2] >= 170 && p[2] - p[0] >= 110 && p[2] - p[1] >= 60; }
bool black(std::array<int, 3> p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; }

// Grabs until `holds` is true of the picture; false after 10 s.
bool shows(const WaylandCompositor &sway, std::array<int, 4> where, const std::function<bool(const Shot &)> &holds) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds(grab(sway, where[0], where[1], where[2], where[3])))
      return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

using WaylandOverlays = OnWlroots;
TEST_P(WaylandOverlays, TheArrowShowsAtThePointerAndClicksPassThroughIt) {
  const std::unique_ptr<WaylandCompositor> compositor = start();
  const WaylandCompositor &sway = *compositor;
  const std::unique_ptr<Agent> desk = deskDevices(sway);
  Wev wev(sway);
  const Shot before = grab(sway, 280, 180, 80, 80);
  ASSERT_EQ(before.count(280, 180, 80, 80, accent), 0);
  ASSERT_GT(before.count(280, 180, 80, 80, [](auto p) { return !black(p); }), 80 * 80 / 2) << "wev's window is dark";

  Caller call{agentOn(sway)};
  ASSERT_EQ(call("mouse", {{"x", 300}, {"y", 200}}), kOk);
  // The click went through the arrow's surface, which lies over the pointer, to the window.
  EXPECT_TRUE(wev.expect("wl_pointer", R"(motion: .*x, y: 300\.0+, 200\.0+)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
  // The arrow, black inside a blue outline, below and right of the pointer; the pulse's ring
  // around it. (The compositor draws its own pointer too: black, outlined in white.)
  const Shot shot = grab(sway, 280, 180, 80, 80);
  EXPECT_GT(shot.count(298, 198, 22, 32, accent), 40);
  EXPECT_GT(shot.count(300, 200, 20, 30, black), 100);
  EXPECT_EQ(shot.count(330, 240, 30, 20, accent), 0);

  // A second click lands on the window under the arrow that now stands there.
  ASSERT_EQ(call("mouse", {{"x", 300}, {"y", 200}, {"kind", "right"}}), kOk);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 0)"));

  // It glides to the next point and leaves nothing behind.
  ASSERT_EQ(call("mouse", {{"x", 600}, {"y", 500}, {"kind", "move"}}), kOk);
  EXPECT_GT(grab(sway, 598, 498, 22, 32).count(598, 498, 22, 32, accent), 40);
  // Nothing of the arrow or its ring stays: no blue, and the arrow's box as dark as before. (The
  // compositor may recolour the border of the window below once the click has focused it.)
  const Shot after = grab(sway, 280, 180, 80, 80);
  EXPECT_EQ(after.count(280, 180, 80, 80, accent), 0);
  EXPECT_EQ(after.count(298, 198, 22, 32, black), before.count(298, 198, 22, 32, black));
  // Idle, it fades out and goes.
  EXPECT_TRUE(shows(sway, {598, 498, 22, 32}, [](const Shot &s) { return s.count(598, 498, 22, 32, accent) == 0; }));
}

TEST_P(WaylandOverlays, OnAScaledOutputTheArrowKeepsItsPlaceAndSize) {
  // The buffers are drawn at two pixels a logical pixel and said to be so.
  const std::unique_ptr<WaylandCompositor> compositor = start({{.width = 1280, .height = 800, .scale = 2}});
  const WaylandCompositor &sway = *compositor;
  Caller call{agentOn(sway)};
  ASSERT_EQ(call("mouse", {{"x", 200}, {"y", 150}, {"kind", "move"}}), kOk);
  const Shot shot = grab(sway, 180, 130, 100, 100);
  EXPECT_GT(shot.count(198, 148, 22, 32, accent), 40);
  // An arrow drawn at the wrong scale would reach well beyond its 20 x 30 points.
  EXPECT_EQ(shot.count(224, 148, 50, 80, accent), 0);
  EXPECT_EQ(shot.count(198, 184, 50, 40, accent), 0);
}

TEST_P(WaylandOverlays, ThePresenceFrameShowsItsBorderOnEveryOutputItCovers) {
  const std::unique_ptr<WaylandCompositor> compositor =
      start({{.width = 640, .height = 480}, {.width = 640, .height = 480, .x = 640}});
  const WaylandCompositor &sway = *compositor;
  // Across both outputs: the left edge on the first, the right edge on the second.
  const std::array<int, 4> frame = {400, 100, 500, 300};
  const Shot before = grab(sway, 380, 80, 540, 340);
  ASSERT_EQ(before.count(380, 80, 540, 340, accent), 0);
  Caller call{agentOn(sway)};
  ASSERT_EQ(call("presence_show",
                 {{"x", frame[0]}, {"y", frame[1]}, {"dx", frame[2]}, {"dy", frame[3]}, {"text", "Working"}}),
            kOk);
  EXPECT_TRUE(shows(sway, {380, 80, 540, 340}, [&](const Shot &s) {
    // The border, 5 pixels inside every edge; the pill at the top in the middle (on the seam);
    // nothing inside.
    return s.count(400, 200, 5, 100, accent) >= 400 && s.count(895, 200, 5, 100, accent) >= 400 &&
           s.count(500, 100, 300, 5, accent) >= 1200 && s.count(500, 395, 300, 5, accent) >= 1200 &&
           s.count(600, 112, 100, 20, accent) >= 500 && s.count(420, 150, 460, 230, accent) == 0;
  }));
  ASSERT_EQ(call("presence_hide"), kOk);
  EXPECT_TRUE(shows(sway, {380, 80, 540, 340}, [&](const Shot &s) { return s.rgb == before.rgb; }));
}

const auto kWlroots = ::testing::Values("sway", "phoc");
const auto kName = [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); };
INSTANTIATE_TEST_SUITE_P(, WaylandBackend, kWlroots, kName);
INSTANTIATE_TEST_SUITE_P(, WaylandTyping, kWlroots, kName);
INSTANTIATE_TEST_SUITE_P(, WaylandPointer, kWlroots, kName);
INSTANTIATE_TEST_SUITE_P(, WaylandOverlays, kWlroots, kName);

} // namespace
} // namespace quillmar::testing

namespace quillmar::testing {
namespace {

// The picture grim takes of the same place, as packed RGB.
bool sameAsGrim(const Sway &sway, const json &shot, int scale = 1) {
  const auto image = decodePng(unbase64(shot["data"]));
  if (!image)
    return false;
  const Shot grim = grab(sway, shot["x"].get<int>(), shot["y"].get<int>(), image->width, image->height, scale);
  return std::equal(image->rgb.begin(), image->rgb.end(), grim.rgb.begin(), grim.rgb.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

TEST(WaylandScreenshot, PixelsAreWhatGrimReadsAndTheWaitSettlesWithTheirHash) {
  Sway sway({});
  Caller call{agentOn(sway)};
  const json blank = call("wait_settled", {{"quiet_ms", 0}});
  ASSERT_EQ(blank["ok"], true) << blank;
  auto foot = sway.spawn({"env", "LC_ALL=C.UTF-8", "foot", "sh", "-c", "ls -la /usr/bin | head -80; sleep 600"});
  const json settled = call("wait_settled", {{"quiet_ms", 500}, {"timeout_ms", 20000}, {"hash", blank["hash"]}});
  EXPECT_EQ(settled["settled"], true) << settled;
  EXPECT_EQ(settled["changed"], true) << settled;

  const json full = call("screenshot");
  ASSERT_EQ(full["ok"], true) << full;
  EXPECT_EQ((std::vector<double>{full["w"], full["h"], full["scale"], full["dx"]}),
            (std::vector<double>{1280, 800, 1, 1280}));
  EXPECT_TRUE(sameAsGrim(sway, full));
  const json part = call("screenshot", {{"x", 10}, {"y", 20}, {"dx", 300}, {"dy", 100}});
  EXPECT_TRUE(sameAsGrim(sway, part));

  char dir[] = "/tmp/quillmar-shot-XXXXXX";
  const std::string path = std::string(mkdtemp(dir)) + "/shot.png";
  ASSERT_EQ(call("screenshot", {{"path", path}})["ok"], true);
  EXPECT_EQ(call("wait_settled", {{"quiet_ms", 200}})["hash"], call("dhash", {{"path", path}})["hash"]);
  std::filesystem::remove_all(dir);

  // Text that keeps scrolling never settles: the wait lasts its timeout.
  auto scrolling = sway.spawn({"foot", "sh", "-c", "while :; do date +%s.%N; sleep 0.05; done"});
  const json moving = call("wait_settled", {{"quiet_ms", 300}, {"timeout_ms", 1500}});
  EXPECT_EQ(moving["settled"], false) << moving;
  EXPECT_GE(moving["waited_ms"].get<int>(), 1500);
}

TEST(WaylandScreenshot, OnAnOutputAtTwiceTheScaleTheImageIsInItsPixels) {
  Sway sway({{{.width = 1280, .height = 800, .scale = 2}}, {}});
  Caller call{agentOn(sway)};
  auto foot = sway.spawn({"env", "LC_ALL=C.UTF-8", "foot", "sh", "-c", "ls -la /usr/bin | head -80; sleep 600"});
  EXPECT_EQ(call("wait_settled", {{"quiet_ms", 500}, {"timeout_ms", 20000}})["settled"], true);
  const json shot = call("screenshot", {{"x", 10}, {"y", 10}, {"dx", 100}, {"dy", 50}});
  EXPECT_EQ((std::vector<double>{shot["w"], shot["h"], shot["scale"], shot["dx"]}),
            (std::vector<double>{200, 100, 2, 100}));
  EXPECT_TRUE(sameAsGrim(sway, shot, 2));
  EXPECT_EQ(call("screenshot", {{"x", 700}, {"y", 0}, {"dx", 10}, {"dy", 10}})["error"], "region_off_screen");
}

} // namespace
} // namespace quillmar::testing
