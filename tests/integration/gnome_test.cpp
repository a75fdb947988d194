// The agent on headless GNOME (mutter alone where that suffices): backend choice, displays, and
// input into real Wayland clients (foot running `cat`, wev).
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/agent.h"
#include "tests/support/gnome.h"
#include "tests/support/image_reference.h"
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

// Whether a text client that makes `file` once it has the keyboard focus made it within 30 s.
// The client gets the focus once the shell has left the Overview (where it starts): Escape
// leaves it.
bool focusedWhenFileExists(Caller &call, const std::string &file) {
  return waitFor(
      [&] {
        if (std::filesystem::exists(file))
          return true;
        call("key", {{"key", "escape"}});
        return waitFor([&] { return std::filesystem::exists(file); }, 500ms);
      },
      30s);
}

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
  // Without the extension there is no window list, even with a window open, no pointer's place
  // and no pixels: each says so rather than answering something made up.
  Wev wev(gnome());
  EXPECT_EQ(call("windows"), (json{{"ok", true}, {"windows", json::array()}}));
  EXPECT_EQ(call("frontmost")["app"]["bundle_id"], "");
  ASSERT_EQ(call("mouse", {{"x", 600}, {"y", 300}, {"kind", "move"}}), kOk);
  EXPECT_EQ(call("cursor_position")["error"], "cursor_unavailable");
  EXPECT_EQ(call("screenshot")["error"], "screenshot_failed");
  EXPECT_EQ(call("wait_settled", {{"quiet_ms", 0}})["error"], "wait_failed");
}

// foot running `cat > FILE` with the tty out of line mode (and `options` of foot's own). mutter
// focuses a new window, but says nothing a test could wait on: a probe typed until it arrives
// shows the focus.
class Foot {
public:
  explicit Foot(const Gnome &gnome, const std::vector<std::string> &options = {}) : file_(gnome.scratch() + "/typed") {
    std::filesystem::remove(file_);
    std::vector<std::string> argv = {"env", "LC_ALL=C.UTF-8", "foot"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"sh", "-c", "stty -icanon -echo; exec cat > " + file_});
    process_ = gnome.spawn(argv);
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
  std::unique_ptr<Process> gtk = shell().spawn({"env", "LC_ALL=C.UTF-8", "GDK_BACKEND=wayland", GTK_TEXT_CLIENT, file});
  ASSERT_TRUE(focusedWhenFileExists(call, file));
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

// A GTK 4 text view takes the input method's commits (text-input v3): umlauts on the layout's
// keys, CJK and emoji through the extension, all of it exact.
TEST_F(GnomeShell, AGtk4TextViewReceivesAnyTextExactly) {
  Caller call(shell());
  const std::string file = shell().scratch() + "/gtk4-typed";
  std::filesystem::remove(file);
  std::unique_ptr<Process> gtk = shell().spawn({"env", "LC_ALL=C.UTF-8", "GDK_BACKEND=wayland", "GSK_RENDERER=cairo",
                                                "GSETTINGS_BACKEND=memory", GTK4_TEXT_CLIENT, file});
  ASSERT_TRUE(focusedWhenFileExists(call, file));
  // The view takes the input method's focus some time after the keyboard's (on two busy cores
  // once more than the agent's wait for it, and once not at all until its window was activated
  // again): the texts wait for it here, activating the view's window now and then.
  int polls = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        if (shell().run({"gdbus", "call", "--session", "-d", "org.quillmar.Shell", "-o", "/org/quillmar/Shell", "-m",
                         "org.quillmar.Shell1.CanCommit"}) == "(true,)\n")
          return true;
        if (++polls % 20 == 0) {
          const json answer = call("windows");
          for (const json &w : answer["windows"])
            if (w["title"] == "gtk4_text_client")
              call("focus_window", {{"window", w["id"]}});
        }
        return false;
      },
      30s));
  std::string typed;
  for (const std::string text :
       {"Grüße, äöü ÄÖÜ ß @€ | ", "abé ß 日本語 😀 ñ 漢字かな交じり文🎉🚀 ", "[ok] {x} \\ ~ end"}) {
    ASSERT_EQ(call("type", {{"text", text}}), kOk) << text;
    typed += text;
    EXPECT_EQ(waitForFile(file, typed.size(), 20s), typed);
  }
}

// A Qt 6 editor on Qt's Wayland platform: Qt 6.4 speaks no text input that mutter offers
// (text-input v3), so the input method never has its focus. The layout's characters arrive on
// their keys (without modifiers or with Shift); a text that needs a commit is refused whole,
// nothing of it typed.
TEST_F(GnomeShell, AQt6EditorGetsTheLayoutsTextAndARefusalForTheRest) {
  Caller call(shell());
  const std::string file = shell().scratch() + "/qt6-typed";
  std::filesystem::remove(file);
  std::unique_ptr<Process> qt =
      shell().spawn({"env", "LC_ALL=C.UTF-8", "QT_QPA_PLATFORM=wayland", QT6_TEXT_CLIENT, "--input-method", file});
  ASSERT_TRUE(focusedWhenFileExists(call, file));
  const std::string layout = "Grüße, äöü ÄÖÜ ß, (1+2)*3=9; end";
  ASSERT_EQ(call("type", {{"text", layout}}), kOk);
  EXPECT_EQ(waitForFile(file, layout.size(), 20s), layout);
  // The third level (@ and € on AltGr) and what the layout lacks go through the input method.
  for (const char *refused : {" @", " €", " abé 日本語 😀 ñ"})
    EXPECT_EQ(call("type", {{"text", refused}})["error"], "type_failed") << refused;
  ASSERT_EQ(call("type", {{"text", " ok"}}), kOk);
  EXPECT_EQ(waitForFile(file, layout.size() + 3, 20s), layout + " ok") << "nothing of the refused text";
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

// open_app launches an application that has no window, and brings the window of one that has
// to the front (through the extension) rather than launching it again.
TEST_F(GnomeShell, OpenAppLaunchesAnApplicationThenBringsItsWindowToTheFront) {
  Caller call(shell());
  const auto footWindows = [&] {
    json out = json::array();
    const json answer = call("windows");
    for (const json &w : answer["windows"])
      if (w["bundle_id"] == "foot")
        out.push_back(w);
    return out;
  };
  ASSERT_TRUE(footWindows().empty());
  ASSERT_EQ(call("open_app", {{"bundle_id", "foot"}}), kOk);
  json launched;
  ASSERT_TRUE(waitFor(
      [&] {
        launched = footWindows();
        return launched.size() == 1;
      },
      30s))
      << launched;
  // The launched foot runs in a session of its own: it is ended here, whatever the outcome.
  struct Ender {
    Caller &call;
    int pid;
    ~Ender() {
      ::kill(pid, SIGKILL);
      waitFor([&] { return call("windows")["windows"].size() == 0; }, 10s);
    }
  } ender{call, launched[0]["pid"].get<int>()};
  // The shell may still show its Overview, where a new window gets no focus: Escape leaves it.
  ASSERT_TRUE(waitFor(
      [&] {
        call("key", {{"key", "escape"}});
        return call("frontmost")["app"]["pid"] == ender.pid;
      },
      10s));
  Wev wev(shell());
  ASSERT_TRUE(waitFor([&] { return call("frontmost")["app"]["pid"] != ender.pid; }, 10s));
  ASSERT_EQ(call("open_app", {{"bundle_id", "foot"}}), kOk);
  EXPECT_TRUE(wev.expect("wl_keyboard", "leave"));
  EXPECT_EQ(call("frontmost")["app"]["pid"], ender.pid);
  EXPECT_EQ(footWindows().size(), 1u) << "the running foot is brought to the front, not launched again";
}

// cursor_position reads the shell's pointer: after each move, the point moved to, in global
// points, wherever it lies on the monitor.
TEST_F(GnomeShell, TheCursorPositionIsWherePointerMovesPutIt) {
  Caller call(shell());
  struct Case {
    json target;
    double x, y;
  };
  const Case cases[] = {
      {{{"x", 640}, {"y", 400}, {"kind", "move"}}, 640, 400},
      {{{"x", 0}, {"y", 0}, {"kind", "move"}}, 0, 0},
      {{{"x", 1279}, {"y", 799}, {"kind", "move"}}, 1279, 799},
      {{{"x", 123}, {"y", 456}, {"kind", "move"}}, 123, 456},
      // A click moves it too; the place is the last event's.
      {{{"x", 20}, {"y", 780}}, 20, 780},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(call("mouse", c.target), kOk) << c.target;
    EXPECT_EQ(call("cursor_position"), (json{{"ok", true}, {"x", c.x}, {"y", c.y}})) << c.target;
  }
  ASSERT_EQ(call("drag", {{"points", {{300, 300}, {310, 320}, {333, 344}}}}), kOk);
  EXPECT_EQ(call("cursor_position"), (json{{"ok", true}, {"x", 333.0}, {"y", 344.0}}));
}

// The pixels of a screenshot: one packed RGB image a point, read back from the answer.
struct Shot {
  platform::RgbImage image;
  json answer;
  const std::uint8_t *at(int x, int y) const { return image.rgb.data() + image.at(x, y); }
  bool is(int x, int y, const std::array<std::uint8_t, 3> &rgb) const {
    return std::equal(rgb.begin(), rgb.end(), at(x, y));
  }
  // How many pixels of the box (image pixels) have the colour.
  int count(int x, int y, int w, int h, const std::array<std::uint8_t, 3> &rgb) const {
    int n = 0;
    for (int v = y; v < y + h; ++v)
      for (int u = x; u < x + w; ++u)
        n += is(u, v, rgb) ? 1 : 0;
    return n;
  }
};

Shot screenshot(Caller &call, const json &fields = json::object()) {
  Shot shot;
  shot.answer = call("screenshot", fields);
  EXPECT_EQ(shot.answer["ok"], true) << fields;
  if (shot.answer["ok"] == true) {
    auto image = decodePng(unbase64(shot.answer["data"]));
    EXPECT_TRUE(image.has_value());
    if (image)
      shot.image = std::move(*image);
  }
  return shot;
}

// A foot window of a colour nothing else on the screen has, where the shell's list puts it: the
// screenshot shows that colour inside its frame and not around it, a part of the screen is the
// same pixels as the whole screen's there, and the wait settles on the picture's hash.
TEST_F(GnomeShell, ScreenshotsShowAWindowOfAKnownColourWhereTheShellPutsIt) {
  Caller call(shell());
  const std::array<std::uint8_t, 3> colour = {0xd0, 0x20, 0x30};
  Foot foot(shell(), {"-o", "colors.background=d02030", "-o", "colors.alpha=1.0", "-o", "cursor.blink=no"});
  foot.waitForFocus(call);
  json frame;
  ASSERT_TRUE(waitFor(
      [&] {
        const json windows = call("windows")["windows"];
        if (windows.size() != 1 || windows[0]["bundle_id"] != "foot")
          return false;
        frame = windows[0];
        return true;
      },
      10s));
  const int x = frame["x"].get<int>(), y = frame["y"].get<int>(), w = frame["w"].get<int>(), h = frame["h"].get<int>();
  ASSERT_GT(w, 200);
  ASSERT_GT(h, 200);
  // The pointer away from the window, the screen settled.
  ASSERT_EQ(call("mouse", {{"x", 5}, {"y", 795}, {"kind", "move"}}), kOk);
  const json settled = call("wait_settled", {{"quiet_ms", 400}, {"timeout_ms", 20000}});
  ASSERT_EQ(settled["settled"], true) << settled;

  const Shot full = screenshot(call);
  EXPECT_EQ((std::vector<double>{full.answer["w"], full.answer["h"], full.answer["x"], full.answer["y"],
                                 full.answer["dx"], full.answer["dy"], full.answer["scale"]}),
            (std::vector<double>{1280, 800, 0, 0, 1280, 800, 1}))
      << full.answer;
  ASSERT_EQ(full.image.width, 1280);
  // The lower half of the window is its background (foot's title bar and first row are above);
  // nothing beyond its frame has that colour.
  const int lowerHalf = (w - 40) * (h / 2 - 20);
  EXPECT_EQ(full.count(x + 20, y + h / 2, w - 40, h / 2 - 20, colour), lowerHalf);
  EXPECT_EQ(full.count(0, 0, 1280, 800, colour) - full.count(x, y, w, h, colour), 0);
  EXPECT_TRUE(full.is(x + w / 2, y + h - 1, colour));
  EXPECT_TRUE(full.is(x, y + h - 10, colour));
  EXPECT_TRUE(full.is(x + w - 1, y + h - 10, colour));

  // A part across the window's lower right corner: the full screenshot's pixels there.
  const json area = {{"x", x + w - 50}, {"y", y + h - 30}, {"dx", 100}, {"dy", 60}};
  const Shot part = screenshot(call, area);
  EXPECT_EQ((std::vector<double>{part.answer["w"], part.answer["h"], part.answer["x"], part.answer["y"]}),
            (std::vector<double>{100, 60, static_cast<double>(x + w - 50), static_cast<double>(y + h - 30)}))
      << part.answer;
  ASSERT_EQ(part.image.width, 100);
  ASSERT_EQ(part.image.height, 60);
  for (int v = 0; v < 60; ++v)
    ASSERT_TRUE(std::equal(part.at(0, v), part.at(0, v) + 300, full.at(x + w - 50, y + h - 30 + v))) << v;
  EXPECT_EQ(part.count(0, 0, 50, 30, colour), 50 * 30);
  EXPECT_EQ(part.count(50, 0, 50, 60, colour) + part.count(0, 30, 50, 30, colour), 0);

  // The pointer drawn in on request only: over the window, it covers some of the colour (once
  // foot has set its pointer's image, a little after the pointer entered it). The agent's arrow,
  // which stands on it too, is left out.
  ASSERT_EQ(call("mouse", {{"x", x + w / 2}, {"y", y + h * 3 / 4}, {"kind", "move"}}), kOk);
  const json around = {{"x", x + w / 2 - 5}, {"y", y + h * 3 / 4 - 5}, {"dx", 40}, {"dy", 40}, {"overlays", false}};
  json withCursor = around;
  withCursor["cursor"] = true;
  Shot with;
  EXPECT_TRUE(waitFor(
      [&] {
        with = screenshot(call, withCursor);
        return with.image.width == 40 && with.count(0, 0, 40, 40, colour) < 1500;
      },
      5s))
      << with.answer;
  EXPECT_EQ(with.answer["w"], 40) << with.answer;
  EXPECT_EQ(with.answer["x"], around["x"]) << with.answer;
  const Shot without = screenshot(call, around);
  EXPECT_EQ(without.count(0, 0, 40, 40, colour), 1600);
  ASSERT_EQ(call("mouse", {{"x", 5}, {"y", 795}, {"kind", "move"}}), kOk);

  // The wait's hash is the hash of the screenshot of the same place.
  const std::string path = shell().scratch() + "/shot.png";
  ASSERT_EQ(call("screenshot", {{"path", path}, {"x", x}, {"y", y}, {"dx", w}, {"dy", h}})["ok"], true);
  EXPECT_EQ(call("wait_settled", {{"quiet_ms", 200}, {"x", x}, {"y", y}, {"dx", w}, {"dy", h}})["hash"],
            call("dhash", {{"path", path}})["hash"]);
  EXPECT_EQ(call("screenshot", {{"x", 1300}, {"y", 0}, {"dx", 10}, {"dy", 10}})["error"], "region_off_screen");
}

// wait_settled on the shell: a window that appears is a change, and the wait then settles on it;
// text that keeps scrolling never settles, and the wait lasts its timeout.
TEST_F(GnomeShell, TheWaitSeesChangesAndSettlesOnlyOnceTheyStop) {
  Caller call(shell());
  // Out of the Overview (where the shell starts), where windows are shown as they are.
  ASSERT_EQ(call("key", {{"key", "escape"}}), kOk);
  ASSERT_EQ(call("mouse", {{"x", 5}, {"y", 795}, {"kind", "move"}}), kOk);
  const json blank = call("wait_settled", {{"quiet_ms", 300}, {"timeout_ms", 10000}});
  ASSERT_EQ(blank["settled"], true) << blank;
  auto foot =
      shell().spawn({"env", "LC_ALL=C.UTF-8", "foot", "sh", "-c", "ls -la /usr/bin | head -80; exec sleep 600"});
  const json settled = call("wait_settled", {{"quiet_ms", 500}, {"timeout_ms", 20000}, {"hash", blank["hash"]}});
  EXPECT_EQ(settled["settled"], true) << settled;
  EXPECT_EQ(settled["changed"], true) << settled;
  EXPECT_NE(settled["hash"], blank["hash"]) << settled;
  foot.reset();

  auto scrolling = shell().spawn({"foot", "sh", "-c", "while :; do date +%s.%N; sleep 0.05; done"});
  ASSERT_TRUE(waitFor([&] { return call("windows")["windows"].size() == 1; }, 10s));
  const json moving = call("wait_settled", {{"quiet_ms", 300}, {"timeout_ms", 1500}});
  EXPECT_EQ(moving["ok"], true) << moving;
  EXPECT_EQ(moving["settled"], false) << moving;
  EXPECT_GE(moving["waited_ms"].get<int>(), 1500);
}

// The extension writes only into a descriptor its caller passes (gdbus passes its own, its
// standard output here), and only an area on the stage: anything else is refused with nothing
// written. The descriptor is closed once the answer is sent.
TEST_F(GnomeShell, TheExtensionWritesOnlyTheCallersDescriptorAndOnlyAreasOnTheStage) {
  struct Case {
    std::vector<std::string> area; // x, y, width, height
    bool written;
  };
  const Case cases[] = {
      {{"0", "0", "10", "10"}, true},   {{"1270", "790", "10", "10"}, true}, {{"1275", "795", "10", "10"}, false},
      {{"-5", "0", "10", "10"}, false}, {{"0", "0", "0", "10"}, false},      {{"0", "0", "20000", "10"}, false},
  };
  for (const Case &c : cases) {
    std::vector<std::string> argv = {"gdbus",
                                     "call",
                                     "--session",
                                     "-d",
                                     "org.quillmar.Shell",
                                     "-o",
                                     "/org/quillmar/Shell",
                                     "-m",
                                     "org.quillmar.Shell1.Screenshot",
                                     "--"};
    argv.insert(argv.end(), c.area.begin(), c.area.end());
    argv.insert(argv.end(), {"false", "1"});
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    const std::string out = shell().run(argv, &status);
    EXPECT_EQ(status, 0) << out;
    // gdbus ends once its output is closed: the shell keeps no copy of the descriptor (one
    // left in the call's message stayed open until the shell's next garbage collection).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << c.area[0];
    const std::string answer =
        c.written ? "(true, " + c.area[0] + ", " + c.area[1] + ", 10, 10)\n" : "(false, 0, 0, 0, 0)\n";
    ASSERT_TRUE(out.ends_with(answer)) << c.area[0] << " " << c.area[1] << ": " << out.substr(out.size() - 40);
    const std::string png = out.substr(0, out.size() - answer.size());
    if (!c.written) {
      EXPECT_EQ(png, "") << c.area[0];
      continue;
    }
    const auto image = decodePng(std::vector<std::uint8_t>(png.begin(), png.end()));
    ASSERT_TRUE(image.has_value()) << c.area[0];
    EXPECT_EQ(image->width, 10);
    EXPECT_EQ(image->height, 10);
  }
}

// The overlays' accent blue, (37, 99, 235), over whatever lies below at high opacity.
bool accent(const std::uint8_t *p) { return p[2] >= 170 && p[2] - p[0] >= 110 && p[2] - p[1] >= 60; }
int accentIn(const Shot &shot, int x, int y, int w, int h) {
  int n = 0;
  for (int v = y; v < y + h; ++v)
    for (int u = x; u < x + w; ++u)
      n += accent(shot.at(u, v)) ? 1 : 0;
  return n;
}

// The arrow as a sprite of the extension's: at the pointer's target in the stage, clicks passing
// through it to the window below, a glide that the command waits out, a fade when idle; only the
// agent that made it reaches it, and it goes with that agent.
TEST_F(GnomeShell, TheArrowShowsGlidesAndFadesAndClicksPassThroughIt) {
  Caller call(shell());
  ASSERT_EQ(call("key", {{"key", "escape"}}), kOk);
  Wev wev(shell());
  const json box = {{"x", 560}, {"y", 260}, {"dx", 120}, {"dy", 120}};
  ASSERT_EQ(accentIn(screenshot(call, box), 0, 0, 120, 120), 0);

  Caller mover(shell());
  ASSERT_EQ(mover("mouse", {{"x", 600}, {"y", 300}}), kOk);
  // The click went through the arrow, which lies over the pointer, to the window.
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)"));
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)"));
  // The arrow, black in a blue outline, below and right of the tip; nothing further off.
  const Shot shot = screenshot(call, box);
  EXPECT_GT(accentIn(shot, 38, 38, 22, 32), 40);
  EXPECT_EQ(accentIn(shot, 80, 90, 40, 30), 0);
  ASSERT_EQ(mover("mouse", {{"x", 600}, {"y", 300}, {"kind", "right"}}), kOk);
  EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 273 \(right\), state: 1)"));

  // A glide of 500 points takes 500 / 2600 s: the move answers after it, the arrow then there
  // and gone from where it was.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(mover("mouse", {{"x", 900}, {"y", 700}, {"kind", "move"}}), kOk);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 190ms);
  EXPECT_GT(accentIn(screenshot(call, {{"x", 898}, {"y", 698}, {"dx", 22}, {"dy", 32}}), 0, 0, 22, 32), 40);
  EXPECT_EQ(accentIn(screenshot(call, box), 0, 0, 120, 120), 0);

  // No other client of the bus reaches the agent's sprites.
  for (const char *method : {"SpriteUnmap", "SpriteFree"}) {
    std::string out;
    for (int id = 1; id <= 4; ++id)
      out += shell().run({"gdbus", "call", "--session", "-d", "org.quillmar.Shell", "-o", "/org/quillmar/Shell", "-m",
                          std::string("org.quillmar.Shell1.") + method, std::to_string(id)});
    EXPECT_EQ(out, "(false,)\n(false,)\n(false,)\n(false,)\n") << method;
  }
  EXPECT_GT(accentIn(screenshot(call, {{"x", 898}, {"y", 698}, {"dx", 22}, {"dy", 32}}), 0, 0, 22, 32), 40);

  // Idle, it fades out and goes.
  EXPECT_TRUE(waitFor(
      [&] {
        return accentIn(screenshot(call, {{"x", 898}, {"y", 698}, {"dx", 22}, {"dy", 32}}), 0, 0, 22, 32) == 0;
      },
      5s));
  // Shown again and its agent killed: the shell takes it away at once, well before its fade.
  ASSERT_EQ(mover("mouse", {{"x", 400}, {"y", 400}, {"kind", "move"}}), kOk);
  EXPECT_GT(accentIn(screenshot(call, {{"x", 398}, {"y", 398}, {"dx", 22}, {"dy", 32}}), 0, 0, 22, 32), 40);
  mover.agent->process().kill(SIGKILL);
  ASSERT_TRUE(mover.agent->process().wait().has_value());
  const auto killed = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor(
      [&] {
        return accentIn(screenshot(call, {{"x", 398}, {"y", 398}, {"dx", 22}, {"dy", 32}}), 0, 0, 22, 32) == 0;
      },
      5s));
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1s);
}

// The labelled frame as four sprites of the extension's: its border and pill on the stage,
// nothing inside, clicks on the border and inside reaching the window below; a screenshot
// without the overlays leaves it out and the next one has it again; hidden, it is gone.
TEST_F(GnomeShell, TheFrameShowsItsBorderAndPillAndClicksPassThroughIt) {
  Caller call(shell());
  ASSERT_EQ(call("key", {{"key", "escape"}}), kOk);
  Wev wev(shell());
  const json around = {{"x", 380}, {"y", 180}, {"dx", 440}, {"dy", 340}};
  ASSERT_EQ(accentIn(screenshot(call, around), 0, 0, 440, 340), 0);
  ASSERT_EQ(call("presence_show", {{"x", 400}, {"y", 200}, {"dx", 400}, {"dy", 300}, {"text", "Working"}}), kOk);
  // In the box's pixels: the border 5 in from every edge, the pill at the top in the middle.
  const auto framed = [](const Shot &s) {
    return accentIn(s, 20, 120, 5, 100) >= 400 && accentIn(s, 415, 120, 5, 100) >= 400 &&
           accentIn(s, 120, 20, 200, 5) >= 800 && accentIn(s, 120, 315, 200, 5) >= 800 &&
           accentIn(s, 170, 32, 100, 20) >= 500 && accentIn(s, 40, 70, 360, 230) == 0 &&
           accentIn(s, 0, 0, 440, 15) == 0 && accentIn(s, 0, 325, 440, 15) == 0;
  };
  EXPECT_TRUE(framed(screenshot(call, around)));
  for (const json &at : {json{{"x", 402}, {"y", 350}}, json{{"x", 600}, {"y", 350}}, json{{"x", 600}, {"y", 222}}}) {
    ASSERT_EQ(call("mouse", at), kOk);
    EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 1)")) << at;
    EXPECT_TRUE(wev.expect("wl_pointer", R"(button: .*button: 272 \(left\), state: 0)")) << at;
  }
  // Moved and relabelled: the border where the new region is.
  ASSERT_EQ(call("presence_show", {{"x", 420}, {"y", 210}, {"dx", 400}, {"dy", 300}, {"text", "Still working"}}), kOk);
  const Shot moved = screenshot(call, {{"x", 400}, {"y", 190}, {"dx", 440}, {"dy", 340}});
  EXPECT_TRUE(framed(moved));
  // The arrow and the frame left out of one screenshot only.
  json without = around;
  without["overlays"] = false;
  ASSERT_EQ(call("mouse", {{"x", 600}, {"y", 350}, {"kind", "move"}}), kOk);
  EXPECT_EQ(accentIn(screenshot(call, without), 0, 0, 440, 340), 0);
  EXPECT_GT(accentIn(screenshot(call, around), 0, 0, 440, 340), 2000);
  ASSERT_EQ(call("presence_hide"), kOk);
  EXPECT_TRUE(waitFor([&] { return accentIn(screenshot(call, around), 0, 0, 440, 340) == 0; }, 5s));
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
