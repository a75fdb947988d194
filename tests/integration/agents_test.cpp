// Agents that come and go, or run side by side, on a desktop where other clients stay
// connected: no other client is cut off, nothing is left held or behind, and two agents typing
// at once never garble each other's text.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "tests/support/agent.h"
#include "tests/support/process.h"
#include "tests/support/typing.h"
#include "tests/support/x_property.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

// Another application on the desktop: a connection of its own with one mapped window, plain
// or override-redirect (a panel, a tooltip, a probe window).
class Bystander {
public:
  Bystander(const std::string &display, bool overrideRedirect) : d_(XOpenDisplay(display.c_str())) {
    if (d_ == nullptr)
      throw std::runtime_error("cannot open " + display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = overrideRedirect ? True : False;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 10, 10, 40, 30, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect, &attributes);
    XMapWindow(d_, window_);
    XSync(d_, False);
  }
  ~Bystander() {
    if (connected())
      XCloseDisplay(d_);
  }
  Bystander(const Bystander &) = delete;
  Bystander &operator=(const Bystander &) = delete;

  unsigned long window() const { return window_; }

  // Whether the server still serves this client. It selected no events, so anything readable
  // on its socket is the server closing it; Xlib is not asked then (it would end the process).
  bool connected() const {
    char byte = 0;
    if (recv(ConnectionNumber(d_), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
      return false;
    XSync(d_, False);
    return true;
  }

private:
  Display *d_;
  unsigned long window_ = 0;
};

// The names of the root window's properties that start with `prefix`.
std::vector<std::string> rootProperties(Display *d, const std::string &prefix) {
  int count = 0;
  Atom *atoms = XListProperties(d, DefaultRootWindow(d), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    char *name = XGetAtomName(d, atoms[i]);
    if (name != nullptr && std::string(name).starts_with(prefix))
      out.emplace_back(name);
    if (name != nullptr)
      XFree(name);
  }
  if (atoms != nullptr)
    XFree(atoms);
  return out;
}

unsigned rootChildren(Display *d) {
  Window root = 0, parent = 0;
  Window *children = nullptr;
  unsigned count = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count);
  if (children != nullptr)
    XFree(children);
  return count;
}

unsigned pointerButtons(Display *d) {
  Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
  return mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
}

enum class Ending { EndOfInput, Terminate, Kill };

struct Desktop {
  const char *name;
  bool windowManager;
  bool overrideRedirect;
};

class AgentsComeAndGo : public ::testing::TestWithParam<Desktop> {};

// The X server hands a gone client's resource ids to the next client that connects: whatever
// the agents leave behind, and whatever ids they meet at start-up, every other client stays
// connected, every agent's input works, and an agent that ends cleanly leaves no trace.
TEST_P(AgentsComeAndGo, NoOtherClientIsCutOffAndNothingIsLeftBehind) {
  const Desktop desktop = GetParam();
  XServer x({.width = 1280, .height = 800, .windowManager = desktop.windowManager});
  Client observer(x.display());
  Display *d = observer.display();
  std::vector<std::unique_ptr<Bystander>> bystanders;
  for (int i = 0; i < 4; ++i)
    bystanders.push_back(std::make_unique<Bystander>(x.display(), desktop.overrideRedirect));
  const Ending endings[] = {Ending::EndOfInput, Ending::Terminate, Ending::Kill};
  const int kRounds = 21;
  for (int round = 0; round < kRounds; ++round) {
    const Ending ending = endings[round % 3];
    // A killed agent's record window stays until this round's agent frees it.
    const auto leftBehind =
        static_cast<unsigned>(readProperty(d, DefaultRootWindow(d), "_QUILLMAR_HELD_WINDOWS", XA_WINDOW).size());
    const unsigned childrenBefore = rootChildren(d) - leftBehind;
    {
      Agent agent(x.display());
      const nlohmann::json answer =
          agent.call(R"({"id":1,"cmd":"mouse","kind":"move","x":)" + std::to_string(200 + round) + R"(,"y":300})");
      EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"id", 1}})) << "round " << round;
      EXPECT_EQ(agent.call(R"({"id":2,"cmd":"scroll","x":300,"y":300,"dy":3})"),
                (nlohmann::json{{"ok", true}, {"id", 2}}))
          << "round " << round;
      for (std::size_t i = 0; i < bystanders.size(); ++i)
        EXPECT_TRUE(bystanders[i]->connected())
            << "round " << round << ": client " << i << " (window " << bystanders[i]->window() << ") was cut off";
      EXPECT_EQ(pointerButtons(d), 0u) << "round " << round;
      EXPECT_EQ(observer.heldKeys(), std::vector<int>{}) << "round " << round;
      EXPECT_EQ(readProperty(d, DefaultRootWindow(d), "_QUILLMAR_HELD_WINDOWS", XA_WINDOW).size(), 1u)
          << "round " << round << ": one record, its own";

      switch (ending) {
      case Ending::EndOfInput:
        agent.process().closeStdin();
        EXPECT_EQ(agent.process().wait(10s), 0) << "round " << round;
        break;
      case Ending::Terminate:
        agent.process().kill(SIGTERM);
        EXPECT_EQ(agent.process().wait(10s), -SIGTERM) << "round " << round;
        break;
      case Ending::Kill:
        agent.process().kill(SIGKILL);
        EXPECT_EQ(agent.process().wait(10s), -SIGKILL) << "round " << round;
        break;
      }
    }
    if (ending != Ending::Kill) {
      // The server closes the agent's connections on its own time.
      EXPECT_TRUE(waitFor([&] { return rootProperties(d, "_QUILLMAR").empty(); }, 10s))
          << "round " << round << ": left " << rootProperties(d, "_QUILLMAR").size() << " properties";
      EXPECT_TRUE(waitFor([&] { return rootChildren(d) == childrenBefore; }, 10s))
          << "round " << round << ": " << rootChildren(d) << " windows where " << childrenBefore << " were";
    }
    // New applications take the client slots the agent had.
    for (int i = 0; i < 2; ++i)
      bystanders.push_back(std::make_unique<Bystander>(x.display(), desktop.overrideRedirect));
  }
  for (std::size_t i = 0; i < bystanders.size(); ++i)
    EXPECT_TRUE(bystanders[i]->connected()) << "client " << i << " was cut off";
}

INSTANTIATE_TEST_SUITE_P(Desktops, AgentsComeAndGo,
                         ::testing::Values(Desktop{"NoWindowManager", false, false},
                                           Desktop{"OpenboxWithOverrideRedirectWindows", true, true}),
                         [](const ::testing::TestParamInfo<Desktop> &desktop) {
                           return std::string(desktop.param.name);
                         });

// The records are written with every press and release, so they go where no other client
// listens: a click, a key with modifiers and a scroll change no property of the root window,
// which window managers, panels and toolkits watch.
TEST(AgentsSideBySide, InputChangesNoPropertyOfTheRootWindow) {
  XServer x({.width = 1280, .height = 800, .windowManager = false});
  Client watcher(x.display());
  Display *d = watcher.display();
  Agent agent(x.display());
  ASSERT_EQ(agent.call(R"({"id":1,"cmd":"ping"})")["ok"], true);
  XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
  XSync(d, False);
  const char *lines[] = {R"({"id":2,"cmd":"mouse","x":100,"y":100})",
                         R"({"id":3,"cmd":"key","key":"a","modifiers":["ctrl","shift"]})",
                         R"({"id":4,"cmd":"scroll","x":100,"y":100,"dy":-3})"};
  for (const char *line : lines) {
    EXPECT_EQ(agent.call(line)["ok"], true) << line;
    XSync(d, False);
    std::vector<std::string> changed;
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == PropertyNotify) {
        char *name = XGetAtomName(d, event.xproperty.atom);
        changed.emplace_back(name != nullptr ? name : "?");
        if (name != nullptr)
          XFree(name);
      }
    }
    EXPECT_EQ(changed, std::vector<std::string>{}) << line;
  }
}

// 60 distinct characters from `first` on, every `step`th.
std::string distinctRun(char32_t first, char32_t step) {
  std::string text;
  for (char32_t i = 0; i < 60; ++i)
    text += utf8(first + i * step);
  return text;
}

// Two agents each type three texts into one terminal at the same time, in scripts that share no
// character, so each needs spare keycodes the other binds too. The terminal holds each text
// that answered ok whole, one after another, and nothing of one that failed.
TEST(AgentsSideBySide, TypingAtOnceNeverGarblesEitherText) {
  XServer x({.width = 1280, .height = 800, .windowManager = true});
  Client client(x.display());
  Terminal terminal(x, client);
  Agent first(x.display());
  Agent second(x.display());
  const std::string cjk = distinctRun(0x4E00, 7);
  const std::string cyrillic = distinctRun(0x0410, 1);
  for (int i = 1; i <= 3; ++i) {
    first.process().write(R"({"id":)" + std::to_string(i) + R"(,"cmd":"type","text":")" + cjk + "\\n\"}\n");
    second.process().write(R"({"id":)" + std::to_string(i) + R"(,"cmd":"type","text":")" + cyrillic + "\\n\"}\n");
  }
  // What each agent typed, in its order: the texts that answered ok.
  std::vector<std::string> typed[2];
  std::size_t total = 0;
  Agent *agents[] = {&first, &second};
  const std::string *texts[] = {&cjk, &cyrillic};
  for (int a = 0; a < 2; ++a)
    for (int i = 1; i <= 3; ++i) {
      const std::optional<std::string> line = agents[a]->process().readLine(60s);
      ASSERT_TRUE(line) << "agent " << a << " did not answer request " << i;
      const nlohmann::json answer = nlohmann::json::parse(*line);
      EXPECT_EQ(answer["id"], i);
      if (answer["ok"] == true) {
        typed[a].push_back(*texts[a] + "\n");
        total += typed[a].back().size();
      } else {
        EXPECT_EQ(answer["error"], "type_failed") << *line;
      }
    }
  EXPECT_EQ(typed[0].size() + typed[1].size(), 6u) << "both agents took turns within the bound";
  const std::string got = terminal.waitFor(total, 3s);
  // A greedy reading suffices: the two scripts share no character.
  std::size_t at = 0, next[2] = {0, 0};
  while (at < got.size()) {
    bool matched = false;
    for (int a = 0; a < 2 && !matched; ++a)
      if (next[a] < typed[a].size() && got.compare(at, typed[a][next[a]].size(), typed[a][next[a]]) == 0) {
        at += typed[a][next[a]++].size();
        matched = true;
      }
    ASSERT_TRUE(matched) << "garbled from byte " << at << " of " << got.size() << ": " << got.substr(at, 60);
  }
  EXPECT_EQ(next[0], typed[0].size());
  EXPECT_EQ(next[1], typed[1].size());
  EXPECT_EQ(client.heldKeys(), std::vector<int>{});
}

} // namespace
} // namespace quillmar::testing
