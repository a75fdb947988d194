// The agent on headless GNOME (mutter alone where that suffices): backend choice, displays, and
// input into real Wayland clients (foot running `cat`, wev).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/gnome.h"
#include "tests/support/typing.h"
#include "tests/support/wev.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const json kOk = {{"ok", true}};

// An agent of the session's user on `gnome`, and a request counter; every answer's id is
// checked and dropped.
struct Caller {
  explicit Caller(const Gnome &gnome) : agent(std::make_unique<Agent>("", gnome.env(), gnome.asUser())) {}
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

// wev, once it has the keyboard focus.
class Wev : public WevEvents {
public:
  explicit Wev(const Gnome &gnome) : WevEvents(gnome.spawn({"stdbuf", "-oL", "wev"}, true)) {
    if (!expect("wl_keyboard", "enter"))
      throw std::runtime_error("wev did not get the focus");
  }
};

// One mutter (with the US layout) for the cases below, and the seat's pointer and keyboard as a
// desk has them: an idle agent's, whose devices stay while agents under test come and go (each
// agent's session brings devices of its own, and clients bind the seat's devices anew when it
// gains or loses one).
class GnomeSession : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    gnome_ = std::make_unique<Gnome>(Gnome::Options{});
    desk_ = std::make_unique<Caller>(*gnome_);
    EXPECT_EQ((*desk_)("ping")["ok"], true);
  }
  static void TearDownTestSuite() {
    desk_.reset();
    gnome_.reset();
  }
  static Gnome &gnome() { return *gnome_; }

private:
  static std::unique_ptr<Gnome> gnome_;
  static std::unique_ptr<Caller> desk_;
};
std::unique_ptr<Gnome> GnomeSession::gnome_;
std::unique_ptr<Caller> GnomeSession::desk_;

TEST_F(GnomeSession, TheBackendListsTheMonitorAndSaysTheExtensionIsMissing) {
  Caller call(gnome());
  const json displays = call("displays");
  ASSERT_EQ(displays["displays"].size(), 1U) << displays;
  EXPECT_EQ(displays["displays"][0]["x"], 0.0);
  EXPECT_EQ(displays["displays"][0]["y"], 0.0);
  EXPECT_EQ(displays["displays"][0]["w"], 1280.0);
  EXPECT_EQ(displays["displays"][0]["h"], 800.0);
  EXPECT_EQ(displays["displays"][0]["scale"], 1.0);
  const json preflight = call("preflight");
  EXPECT_EQ(preflight["accessibility"], true) << preflight;
  EXPECT_EQ(preflight["screen_recording"], true) << preflight;
  EXPECT_NE(preflight.value("missing", "").find("quillmar-agent@quillmar is not enabled"), std::string::npos)
      << preflight;
  // Without the extension there is no window list, even with a window open.
  Wev wev(gnome());
  EXPECT_EQ(call("windows"), (json{{"ok", true}, {"windows", json::array()}}));
  EXPECT_EQ(call("frontmost")["app"]["bundle_id"], "");
}

// foot running `cat > FILE` with the tty out of line mode. mutter focuses a new window, but
// says nothing a test could wait on: a probe typed until it arrives shows the focus.
class Foot {
public:
  explicit Foot(const Gnome &gnome) : file_(gnome.scratch() + "/typed") {
    std::filesystem::remove(file_);
    process_ = gnome.spawn({"env", "LC_ALL=C.UTF-8", "foot", "sh", "-c", "stty -icanon -echo; exec cat > " + file_});
    if (!testing::waitFor([&] { return std::filesystem::exists(file_); }, 30s))
      throw std::runtime_error("foot did not start its shell");
  }
  ~Foot() { process_.reset(); }

  // Presses Escape (which leaves gnome-shell's Overview, where it starts) and types "." until
  // foot shows something: what foot holds from then on is what follows.
  void waitForFocus(Caller &call) {
    for (int i = 0; i < 50; ++i) {
      if (call("key", {{"key", "escape"}}) != kOk || call("type", {{"text", "."}}) != kOk)
        break;
      if (!waitForFile(file_, 1, 200ms).empty()) {
        // Every probe sent so far has arrived once the file stops growing.
        offset_ = waitForFile(file_, std::string::npos, 500ms).size();
        return;
      }
    }
    throw std::runtime_error("foot did not get the focus");
  }
  // What was typed after the probes, once at least `size` bytes came (or 20 s passed quietly).
  std::string waitFor(std::size_t size) const { return waitForFile(file_, offset_ + size, 20s).substr(offset_); }

private:
  std::string file_;
  std::size_t offset_ = 0;
  std::unique_ptr<Process> process_;
};

TEST_F(GnomeSession, FootReceivesExactlyWhatWasTypedAndNothingOfARefusedText) {
  Caller call(gnome());
  Foot foot(gnome());
  foot.waitForFocus(call);
  std::string text;
  for (char c = ' '; c <= '~'; ++c)
    text += c;
  text += "\n\tend\r\n";
  ASSERT_EQ(call("type", {{"text", text}}), kOk);
  std::string expected = asTerminalBytes(text);
  // A character that mutter's keymap has no key for: refused whole, nothing of it typed.
  const json refused = call("type", {{"text", "ab\u00e9cd"}});
  EXPECT_EQ(refused["error"], "type_failed") << refused;
  ASSERT_EQ(call("key", {{"key", "z"}, {"modifiers", {"shift"}}}), kOk);
  ASSERT_EQ(call("key", {{"key", "q"}}), kOk);
  expected += "Zq";
  EXPECT_EQ(foot.waitFor(expected.size()), expected);
}

// One gnome-shell with the German layout and the agent's extension for the cases below.
class GnomeShell : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Gnome::Options options;
    options.shell = true;
    options.layout = "de";
    options.extensions = {"quillmar-agent@quillmar"};
    options.extensionsFolder = QUILLMAR_EXTENSIONS;
    shell_ = std::make_unique<Gnome>(options);
    ASSERT_TRUE(waitFor([&] { return shell_->hasName("org.quillmar.Shell"); }, 30s));
  }
  static void TearDownTestSuite() { shell_.reset(); }
  static Gnome &shell() { return *shell_; }

private:
  static std::unique_ptr<Gnome> shell_;
};
std::unique_ptr<Gnome> GnomeShell::shell_;

// Keys by position, the layout's own characters on its keys, and what it has no key for
// through the extension's commits, in order.
TEST_F(GnomeShell, FootReceivesAnyTextExactlyOnTheGermanLayout) {
  Caller call(shell());
  Foot foot(shell());
  foot.waitForFocus(call);
  const std::string text = "Grüße, äöü ÄÖÜ ß @€ | abé ß 日本語 😀 ñ 漢字かな交じり文🎉🚀 end\n" + mixedText(300) + "\r\n";
  ASSERT_EQ(call("type", {{"text", text}}), kOk);
  std::string expected = asTerminalBytes(text);
  // The key at the US position of Z gives what the German layout gives there.
  ASSERT_EQ(call("key", {{"key", "z"}}), kOk);
  ASSERT_EQ(call("key", {{"key", "z"}, {"modifiers", {"shift"}}}), kOk);
  expected += "yY";
  EXPECT_EQ(foot.waitFor(expected.size()), expected);
}

// A GTK 3 text view on Wayland: the text arrives exactly, or the command fails. Commits reach a
// client only while its text-input has the input method's focus, which GTK 3 did not always
// take here (docs/wayland.md): the agent must then refuse rather than answer ok.
TEST_F(GnomeShell, AGtkTextViewReceivesTheTextExactlyOrTheCommandFails) {
  Caller call(shell());
  const std::string file = shell().scratch() + "/gtk-typed";
  std::filesystem::remove(file);
  // The client makes its file once its window has the keyboard focus, which it gets once the
  // shell has left the Overview (where it starts): Escape leaves it.
  std::unique_ptr<Process> gtk = shell().spawn({"env", "LC_ALL=C.UTF-8", "GDK_BACKEND=wayland", GTK_TEXT_CLIENT, file});
  ASSERT_TRUE(waitFor(
      [&] {
        if (std::filesystem::exists(file))
          return true;
        call("key", {{"key", "escape"}});
        return waitFor([&] { return std::filesystem::exists(file); }, 500ms);
      },
      30s));
  const std::string text = "Grüße, äöü ÄÖÜ ß @€ | abé ß 日本語 😀 ñ 漢字かな交じり文🎉🚀 [ok] {x} \\ ~ end";
  const json answer = call("type", {{"text", text}});
  if (answer == kOk)
    EXPECT_EQ(waitForFile(file, text.size(), 20s), text);
  else
    EXPECT_EQ(answer["error"], "type_failed") << answer;
  // Text on the layout's keys always arrives.
  const std::string before = waitForFile(file, std::string::npos, 500ms);
  ASSERT_EQ(call("type", {{"text", " Grüße ok"}}), kOk);
  EXPECT_EQ(waitForFile(file, before.size() + 11, 20s), before + " Grüße ok");
}

// The windows of two clients front to back with their frames, the focused one as frontmost, and
// focus_window moving the focus to the other (which wev then reports).
TEST_F(GnomeShell, WindowsFrontmostAndFocusWindowFollowTheShell) {
  Caller call(shell());
  Foot foot(shell());
  foot.waitForFocus(call);
  Wev wev(shell());
  const auto listed = [&] {
    const json answer = call("windows");
    EXPECT_EQ(answer["ok"], true) << answer;
    return answer["windows"];
  };
  json windows;
  ASSERT_TRUE(waitFor(
      [&] {
        windows = listed();
        return windows.size() == 2 && windows[0]["focused"] == true;
      },
      10s))
      << windows;
  // wev came last and has the focus: it is first; foot below it.
  EXPECT_EQ(windows[1]["bundle_id"], "foot") << windows;
  EXPECT_EQ(windows[1]["focused"], false);
  for (const json &w : windows) {
    EXPECT_GT(w["w"].get<double>(), 100) << w;
    EXPECT_GT(w["h"].get<double>(), 100) << w;
    EXPECT_GE(w["x"].get<double>(), 0) << w;
    EXPECT_GT(w["pid"].get<int>(), 0) << w;
    EXPECT_EQ(w["minimized"], false);
  }
  EXPECT_EQ(call("frontmost")["app"]["pid"], windows[0]["pid"]);
  ASSERT_EQ(call("focus_window", {{"window", windows[1]["id"]}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "leave"));
  const json front = call("frontmost");
  EXPECT_EQ(front["app"]["bundle_id"], "foot") << front;
  EXPECT_EQ(front["app"]["pid"], windows[1]["pid"]);
  EXPECT_EQ(call("focus_window", {{"window", 987654321}})["error"], "unknown_window");
}

TEST_F(GnomeSession, ClicksWheelStepsDragsAndModifiersReachTheClient) {
  Caller call(gnome());
  Wev wev(gnome());
  // mutter centres wev's window (640x480) on the monitor: these points are all inside it.
  ASSERT_EQ(call("mouse", {{"x", 600}, {"y", 300}, {"kind", "move"}}), kOk);
  ASSERT_TRUE(wev.expect("wl_pointer", R"(motion: .*x, y: )"));
  ASSERT_EQ(call("mouse", {{"x", 600.5}, {"y", 300.25}}), kOk);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(motion: .*x, y: \d+\.50+, \d+\.250+)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
  ASSERT_EQ(call("mouse", {{"x", 601}, {"y", 301}, {"kind", "right"}}), kOk);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 0)"));

  // Up is negative on Wayland's vertical axis, left on its horizontal one.
  ASSERT_EQ(call("scroll", {{"x", 600}, {"y", 300}, {"dy", 2}, {"dx", -1}}), kOk);
  for (const char *step : {R"(axis: 0 \(vertical\), discrete: -1)", R"(axis: 0 \(vertical\), discrete: -1)",
                           R"(axis: 1 \(horizontal\), discrete: 1)"})
    EXPECT_TRUE(wev.expect("wl_pointer", step)) << step;

  ASSERT_EQ(call("drag", {{"points", {{600, 300}, {620, 310}, {640, 330}}}, {"modifiers", {"shift"}}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000001"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000000"));

  // Modifiers are held exactly for the key, then released before the answer.
  ASSERT_EQ(call("key", {{"key", "a"}, {"modifiers", {"ctrl", "shift"}}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000005"));
  EXPECT_TRUE(wev.expect("wl_keyboard", R"(key: .*key: 38; state: 1)"));
  EXPECT_TRUE(wev.expect("wl_keyboard", R"(sym: A )"));
  EXPECT_TRUE(wev.expect("wl_keyboard", "depressed: 00000000"));
}

// mutter ends a killed agent's session with its connection and lets go of what its devices held;
// the agent's record of held input (which the next agent acts on, as on wlroots) stands behind
// that. Either way no button may stay down.
TEST_F(GnomeSession, AKilledAgentsHeldButtonIsReleased) {
  Wev wev(gnome());
  json path = json::array();
  for (int i = 0; i < 400; ++i)
    path.push_back({600 + i / 4, 300 + i / 8});
  Caller killed(gnome());
  killed.agent->process().write(json{{"id", 1}, {"cmd", "drag"}, {"points", path}}.dump() + "\n");
  ASSERT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  killed.agent->process().kill(SIGKILL);
  ASSERT_TRUE(killed.agent->process().wait().has_value());
  Caller next(gnome());
  EXPECT_EQ(next("ping")["ok"], true);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
}

// Given only DISPLAY, the agent reaches GNOME through its Xwayland: no input is claimed.
TEST(GnomeXwayland, AnAgentGivenOnlyTheXDisplayClaimsNoInput) {
  Gnome::Options options;
  options.xwayland = true;
  Gnome gnome(options);
  ASSERT_FALSE(gnome.xDisplay().empty());
  Agent agent(gnome.xDisplay(), {{"XAUTHORITY", gnome.xAuthority()}});
  const json preflight = agent.call(R"({"id":1,"cmd":"preflight"})");
  EXPECT_EQ(preflight["accessibility"], false) << preflight;
  EXPECT_NE(preflight.value("missing", "").find("Xwayland"), std::string::npos) << preflight;
  const json typed = agent.call(R"({"id":2,"cmd":"type","text":"hi"})");
  EXPECT_EQ(typed["error"], "accessibility_denied") << typed;
}

} // namespace
} // namespace quillmar::testing
