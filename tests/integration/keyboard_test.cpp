// "key" and "type" through the real agent into real X clients under Xvfb: bytes and keysyms.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/support/agent.h"
#include "tests/support/typing.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

std::string request(int id, const std::string &cmd, const nlohmann::json &fields) {
  nlohmann::json r = fields;
  r["id"] = id;
  r["cmd"] = cmd;
  return r.dump();
}

struct KeyboardTest : ::testing::Test {
  XServer server{{.width = 1280, .height = 800, .windowManager = true}};
  Client client{server.display()};
  Agent agent{server.display()};
  int id = 0;

  nlohmann::json call(const std::string &cmd, const nlohmann::json &fields) {
    nlohmann::json response = agent.call(request(++id, cmd, fields), 60s);
    EXPECT_EQ(client.heldKeys(), std::vector<int>{}) << "after " << cmd;
    EXPECT_EQ(response["id"], id);
    response.erase("id");
    return response;
  }
};

const nlohmann::json kOk = {{"ok", true}};

TEST_F(KeyboardTest, TerminalReceivesExactlyWhatWasTypedOnEveryLayout) {
  std::string latin1;
  for (char32_t c = 0xA0; c <= 0xFF; ++c) {
    latin1 += static_cast<char>(0xC0 | (c >> 6));
    latin1 += static_cast<char>(0x80 | (c & 0x3F));
  }
  std::string ascii;
  for (char c = 0x20; c < 0x7F; ++c)
    ascii += c;
  const std::vector<std::string> texts = {
      ascii + "\n",
      latin1 + "\n",
      "€→ß\n",
      "漢字かな한국어中文\n",
      "😀 🎉\n",
      "cr\rcrlf\r\nlf\ntab\tend\n",
      // A CR ending one chunk of 20 units and its LF starting the next: one line break.
      std::string(19, 'c') + "\r\n" + "next\n",
      // An emoji cut by the chunk boundary after 20 units.
      std::string(19, 'e') + "😀" + "\n",
      mixedText(2000) + "\n",
  };
  Terminal terminal(server, client);
  std::string expected;
  for (const char *layout : {"", "de", "fr"}) {
    if (*layout != '\0') {
      int status = -1;
      server.run({"setxkbmap", layout}, &status);
      ASSERT_EQ(status, 0) << layout;
    }
    for (const std::string &text : texts) {
      ASSERT_EQ(call("type", {{"text", text}}), kOk);
      expected += asTerminalBytes(text);
      const std::string got = terminal.waitFor(expected.size());
      ASSERT_EQ(got, expected) << "layout " << (*layout ? layout : "us") << " text " << text;
    }
  }
}

TEST_F(KeyboardTest, ControlCInterruptsCat) {
  Terminal terminal(server, client);
  ASSERT_EQ(call("type", {{"text", "before\n"}}), kOk);
  EXPECT_EQ(terminal.waitFor(7), "before\n");
  EXPECT_EQ(call("key", {{"key", "c"}, {"modifiers", {"ctrl"}}}), kOk);
  // cat dies of the SIGINT and its xterm exits with it.
  EXPECT_TRUE(terminal.process().wait(10s).has_value());
}

// A window of the test's own that has the focus and records each key press: the keysym of the
// key's first level, the modifiers held, and the keysym as a client looks it up.
class KeyRecorder {
public:
  struct Press {
    KeySym base;
    unsigned state;
    KeySym looked;
    bool operator==(const Press &) const = default;
  };

  explicit KeyRecorder(const Client &client) : d_(client.display()) {
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.event_mask = KeyPressMask | StructureNotifyMask;
    window_ = XCreateWindow(d_, DefaultRootWindow(d_), 0, 0, 200, 100, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &a);
    XMapRaised(d_, window_);
    XEvent e;
    do
      XNextEvent(d_, &e);
    while (e.type != MapNotify);
    XSetInputFocus(d_, window_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  ~KeyRecorder() { XDestroyWindow(d_, window_); }

  // The presses that arrived up to now (the server has handled the agent's events once the
  // agent has answered; this round trip collects them).
  std::vector<Press> take() {
    XSync(d_, False);
    std::vector<Press> out;
    while (XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      if (e.type == MappingNotify)
        XRefreshKeyboardMapping(&e.xmapping);
      if (e.type != KeyPress)
        continue;
      KeySym looked = NoSymbol;
      char buffer[16];
      XLookupString(&e.xkey, buffer, sizeof buffer, &looked, nullptr);
      const KeySym base = XkbKeycodeToKeysym(d_, static_cast<KeyCode>(e.xkey.keycode), 0, 0);
      if (IsModifierKey(base))
        continue;
      out.push_back({base, e.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), looked});
    }
    return out;
  }

private:
  Display *d_;
  Window window_;
};

TEST_F(KeyboardTest, KeysArePhysicalPositionsWithExactlyTheRequestedModifiers) {
  KeyRecorder recorder(client);
  struct Case {
    std::string key;
    std::vector<std::string> modifiers;
    KeyRecorder::Press press;
  };
  const std::vector<Case> us = {
      {"a", {}, {XK_a, 0, XK_a}},
      {"Return", {}, {XK_Return, 0, XK_Return}},
      {"f5", {}, {XK_F5, 0, XK_F5}},
      {"grave", {}, {XK_grave, 0, XK_grave}},
      {"forwarddelete", {}, {XK_Delete, 0, XK_Delete}},
      {"up", {}, {XK_Up, 0, XK_Up}},
      {"y", {"shift"}, {XK_y, ShiftMask, XK_Y}},
      {"c", {"ctrl", "alt"}, {XK_c, ControlMask | Mod1Mask, XK_c}},
      {"v", {"cmd"}, {XK_v, Mod4Mask, XK_v}},
      {"z", {"fn"}, {XK_z, 0, XK_z}},
  };
  for (const Case &c : us) {
    ASSERT_EQ(call("key", {{"key", c.key}, {"modifiers", c.modifiers}}), kOk) << c.key;
    EXPECT_EQ(recorder.take(), std::vector<KeyRecorder::Press>{c.press}) << c.key;
  }
  // On a German layout the key where a US keyboard has Y gives z, and Z gives y.
  int status = -1;
  server.run({"setxkbmap", "de"}, &status);
  ASSERT_EQ(status, 0);
  recorder.take();
  ASSERT_EQ(call("key", {{"key", "y"}}), kOk);
  ASSERT_EQ(call("key", {{"key", "z"}}), kOk);
  EXPECT_EQ(recorder.take(), (std::vector<KeyRecorder::Press>{{XK_z, 0, XK_z}, {XK_y, 0, XK_y}}));
}

TEST_F(KeyboardTest, ControlCharactersTypeTheirKeysOrNothing) {
  KeyRecorder recorder(client);
  ASSERT_EQ(call("type", {{"text", "a\bb\x1b\x7f\x01\x1f\xC2\x85\xC2\x9F\tc\r\n\rd\n"}}), kOk);
  std::vector<KeySym> looked;
  for (const KeyRecorder::Press &p : recorder.take())
    looked.push_back(p.looked);
  EXPECT_EQ(looked, (std::vector<KeySym>{XK_a, XK_BackSpace, XK_b, XK_Escape, XK_Delete, XK_Tab, XK_c, XK_Return,
                                         XK_Return, XK_d, XK_Return}));
}

TEST_F(KeyboardTest, CapsLockChangesNoTypedCharacterAndStaysLocked) {
  Terminal terminal(server, client);
  XkbLockModifiers(client.display(), XkbUseCoreKbd, LockMask, LockMask);
  XSync(client.display(), False);
  ASSERT_EQ(call("type", {{"text", "aB é1!\n"}}), kOk);
  EXPECT_EQ(terminal.waitFor(std::string("aB é1!\n").size()), "aB é1!\n");
  XkbStateRec state;
  ASSERT_EQ(XkbGetState(client.display(), XkbUseCoreKbd, &state), Success);
  EXPECT_EQ(state.locked_mods & LockMask, LockMask);
}

// The keysyms of every keycode, as core clients see them.
std::vector<KeySym> keyboardMapping(Display *d) {
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym *map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  std::vector<KeySym> out(map, map + (max - min + 1) * per);
  XFree(map);
  return out;
}

// 30 distinct characters missing from the US keymap, more than there are spare keycodes, and a
// line feed.
std::string manyMissingCharacters() {
  std::string text = "€→ß中文字";
  for (char32_t c = 0x3B1; c <= 0x3C9; ++c) // α .. ω
    if (c != 0x3C2) {
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  return text + "\n";
}

TEST_F(KeyboardTest, AnotherAgentTypesOnTheSpareKeycodesItFindsBound) {
  // Some characters go to the Shift and level-three levels of a spare keycode.
  const std::string text = manyMissingCharacters();
  Terminal terminal(server, client);
  ASSERT_EQ(call("type", {{"text", text}}), kOk);
  ASSERT_EQ(terminal.waitFor(text.size()), text);
  const std::vector<KeySym> bound = keyboardMapping(client.display());

  // A second agent on the server reads the claimed keycodes as spare ones, bound as they are,
  // and types the same characters without binding anything again.
  Agent second(server.display());
  const nlohmann::json answer = second.call(request(1, "type", {{"text", text}}), 60s);
  EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"id", 1}}));
  EXPECT_EQ(terminal.waitFor(2 * text.size()), text + text);
  EXPECT_EQ(keyboardMapping(client.display()), bound);
  EXPECT_EQ(client.heldKeys(), std::vector<int>{});
}

TEST_F(KeyboardTest, AClaimedKeycodeThatTheKeymapGaveAKeyStaysThatKey) {
  // A keycode listed as claimed by an earlier agent, which a new keymap has since made a media
  // key: typing must not take it over.
  Display *d = client.display();
  const std::vector<KeySym> before = keyboardMapping(d);
  int min = 0, max = 0;
  XDisplayKeycodes(d, &min, &max);
  const int per = static_cast<int>(before.size()) / (max - min + 1);
  int media = 0;
  for (int kc = min; kc <= max && media == 0; ++kc)
    if (std::all_of(before.begin() + (kc - min) * per, before.begin() + (kc - min + 1) * per,
                    [](KeySym s) { return s == NoSymbol; }))
      media = kc;
  ASSERT_NE(media, 0);
  KeySym mute = XF86XK_AudioMute;
  XChangeKeyboardMapping(d, media, 1, &mute, 1);
  const unsigned long claimed[] = {static_cast<unsigned long>(media)};
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_QUILLMAR_SPARE_KEYCODES", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char *>(claimed), 1);
  XSync(d, False);

  const std::vector<KeySym> claimedBefore = keyboardMapping(d);

  // More characters than the other spare keycodes hold without Shift.
  Terminal terminal(server, client);
  const std::string text = manyMissingCharacters();
  ASSERT_EQ(call("type", {{"text", text}}), kOk);
  EXPECT_EQ(terminal.waitFor(text.size()), text);
  const std::vector<KeySym> after = keyboardMapping(d);
  EXPECT_TRUE(std::equal(after.begin() + (media - min) * per, after.begin() + (media - min + 1) * per,
                         claimedBefore.begin() + (media - min) * per));
  EXPECT_EQ(after[static_cast<std::size_t>((media - min) * per)], static_cast<KeySym>(XF86XK_AudioMute));
}

TEST_F(KeyboardTest, TextThatNeedsASpareKeycodeFailsWhenTheKeymapHasNone) {
  KeyRecorder recorder(client);
  // Fill every empty keycode, as a keymap without spare keycodes would.
  Display *d = client.display();
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym *map = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  for (int kc = min; kc <= max; ++kc) {
    bool empty = true;
    for (int i = 0; i < per; ++i)
      empty = empty && map[(kc - min) * per + i] == NoSymbol;
    if (empty) {
      KeySym filler = XK_F35;
      XChangeKeyboardMapping(d, kc, 1, &filler, 1);
    }
  }
  XFree(map);
  XSync(d, False);
  recorder.take();
  EXPECT_EQ(call("type", {{"text", "ab€"}}), (nlohmann::json{{"ok", false}, {"error", "type_failed"}}));
  EXPECT_EQ(call("type", {{"text", "ab"}}), kOk);
  std::vector<KeySym> looked;
  for (const KeyRecorder::Press &p : recorder.take())
    looked.push_back(p.looked);
  EXPECT_EQ(looked, (std::vector<KeySym>{XK_a, XK_b}));
}

} // namespace
} // namespace quillmar::testing
