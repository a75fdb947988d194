// "key" and "type" through the real agent into real X clients under Xvfb: bytes and keysyms.
#include <gtest/gtest.h>

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "tests/support/agent.h"
#include "tests/support/typing.h"
#include "tests/support/xserver.h"

namespace quillmar::testing {
namespace {

using namespace std::chrono_literals;

// The root-window property where agents list the spare keycodes they bound; the hostile cases
// write it as any other client could.
constexpr const char *kClaimsProperty = "_QUILLMAR_SPARE_KEYCODES";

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
      if (IsModifierKey(base) || IsModifierKey(looked))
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
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, kClaimsProperty, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(claimed), 1);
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

// Upper-case letters that the US keymap lacks, among lower-case ones.
const std::string kCapitals = "ÆØÅ æøå ΩΣ ωσ Ж ж Ł ł ÐÞ\n";

TEST_F(KeyboardTest, CapitalsMissingFromTheKeymapKeepTheirCaseInEveryClient) {
  {
    Terminal terminal(server, client);
    ASSERT_EQ(call("type", {{"text", kCapitals}}), kOk);
    EXPECT_EQ(terminal.waitFor(kCapitals.size()), kCapitals);
  }
  {
    GtkEditor editor(server, client, GTK_TEXT_CLIENT);
    ASSERT_EQ(call("type", {{"text", kCapitals}}), kOk);
    EXPECT_EQ(editor.waitFor(kCapitals.size()), kCapitals);
  }
  // A client that reads the keymap by the core protocol's rules, where a key whose Shift level
  // is empty gives the lower-case form of its letter.
  XkbIgnoreExtension(True);
  Client core(server.display());
  XkbIgnoreExtension(False);
  KeyRecorder recorder(core);
  ASSERT_EQ(call("type", {{"text", "ÆæŁł"}}), kOk);
  std::vector<KeySym> looked;
  for (const KeyRecorder::Press &p : recorder.take())
    looked.push_back(p.looked);
  EXPECT_EQ(looked, (std::vector<KeySym>{XK_AE, XK_ae, XK_Lstroke, XK_lstroke}));
}

// `count` distinct CJK characters, each twice (in two passes), with a line feed every 50.
std::string distinctCjk(std::size_t count) {
  std::string text;
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t i = 0; i < count; ++i) {
      text += utf8(static_cast<char32_t>(0x4E00 + i * 7));
      if (i % 50 == 49)
        text += "\n";
    }
  return text;
}

TEST_F(KeyboardTest, GtkTextViewGetsEveryCharacterAtFullSpeedAndWhenSlow) {
  // Far more distinct characters than the spare levels hold, so levels are bound again and
  // again; the slow client reads its key events seconds after they were sent.
  const std::string text = distinctCjk(250);
  // The second request comes while the slow client still reads the first one's keys.
  for (const unsigned slowMs : {0U, 4U}) {
    GtkEditor editor(server, client, GTK_TEXT_CLIENT, slowMs);
    ASSERT_EQ(call("type", {{"text", text}}), kOk);
    ASSERT_EQ(call("type", {{"text", text}}), kOk);
    EXPECT_EQ(editor.waitFor(2 * text.size()), text + text) << "slow " << slowMs;
  }
}

// 100 distinct Hangul syllables from `first` on, every third.
std::string hangul(char32_t first) {
  std::string text;
  for (char32_t i = 0; i < 100; ++i)
    text += utf8(first + i * 3);
  return text;
}

// Qt 5 answers a ping to the root window's StructureNotify listeners, not its SubstructureNotify
// ones. Each text needs characters bound anew, so each rebinding waits for the editor to have
// read the keys before it: a wait that missed the answer would last the whole fence (10 s) for
// every text, where the editor reads them in well under a second.
TEST_F(KeyboardTest, AQtFiveEditorGetsEveryCharacterWithoutWaitingOutTheFence) {
  TextClient editor(server, client, QT5_TEXT_CLIENT, "the Qt 5 editor");
  std::string expected;
  for (const std::string &text : {mixedText(500), hangul(0xAC00), hangul(0xB000)}) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(call("type", {{"text", text}}), kOk);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "a rebinding waited out the fence";
    expected += text;
  }
  EXPECT_EQ(editor.waitFor(expected.size()), expected);
}

// A window that lists pings and never answers one costs one fence's wait: from then on its
// levels wait for their age instead, text after text.
TEST_F(KeyboardTest, AClientThatNeverAnswersAPingIsWaitedForOnce) {
  TextClient silent(server, client, SILENT_PING_CLIENT, "the silent window");
  std::string expected;
  int waited = 0;
  for (const char32_t first : {U'\uAC00', U'\uB000', U'\uB400', U'\uB800'}) {
    const std::string text = hangul(first);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(call("type", {{"text", text}}), kOk);
    waited += std::chrono::steady_clock::now() - start >= 10s ? 1 : 0;
    expected += text;
  }
  EXPECT_LE(waited, 1) << "texts that waited out the fence";
  EXPECT_EQ(silent.waitFor(expected.size()), expected);
}

void setClaims(Display *d, const std::vector<unsigned long> &values) {
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, kClaimsProperty, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(values.data()), static_cast<int>(values.size()));
  XSync(d, False);
}

// The keysyms of keycodes [first, first + count) as core clients see them.
std::vector<KeySym> keysymsOf(Display *d, int keycode) {
  int per = 0;
  KeySym *map = XGetKeyboardMapping(d, static_cast<KeyCode>(keycode), 1, &per);
  std::vector<KeySym> out(map, map + per);
  XFree(map);
  return out;
}

TEST_F(KeyboardTest, ClaimsNamingKeysOfTheLayoutAreIgnored) {
  Display *d = client.display();
  // j, space and a on a US keymap; the first claims in the old form (keycodes alone), then as
  // records of what a key holds, among them the keys' own keysyms.
  const std::vector<int> keys = {38, 49, 65};
  std::vector<std::vector<KeySym>> before;
  for (const int kc : keys)
    before.push_back(keysymsOf(d, kc));
  const std::vector<std::vector<unsigned long>> claims = {
      {38, 49, 65},
      {38, XK_a, XK_A, 0, 0, 49, XK_space, 0, 0, 0, 65, XK_space, XK_space, 0, 0},
      {38, 0x4E00, 0, 0, 0, 255, 1, 2, 3, 4, 0xFFFFFFFF, 0, 0, 0, 0},
      {1, 2, 3, 4, 5, 6, 7},
  };
  Terminal terminal(server, client);
  const std::string text = distinctCjk(45);
  std::string expected;
  for (const std::vector<unsigned long> &values : claims) {
    setClaims(d, values);
    // Each claim is read by an agent that starts after it.
    Agent fresh(server.display());
    const nlohmann::json answer = fresh.call(request(1, "type", {{"text", text}}), 60s);
    EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"id", 1}}));
    expected += text;
    EXPECT_EQ(terminal.waitFor(expected.size()), expected);
    for (std::size_t i = 0; i < keys.size(); ++i)
      EXPECT_EQ(keysymsOf(d, keys[i]), before[i]) << "keycode " << keys[i];
  }
}

TEST_F(KeyboardTest, AnAgentAfterALayoutSwitchLeavesTheNewLayoutsKeysAlone) {
  Terminal terminal(server, client);
  Display *d = client.display();
  const std::string text = distinctCjk(40);
  ASSERT_EQ(call("type", {{"text", text}}), kOk);
  std::string expected = text;
  ASSERT_EQ(terminal.waitFor(expected.size()), expected);
  for (const std::vector<std::string> &layout : {std::vector<std::string>{"-model", "jp106", "-layout", "jp"},
                                                 std::vector<std::string>{"-model", "abnt2", "-layout", "br"}}) {
    std::vector<std::string> argv = {"setxkbmap"};
    argv.insert(argv.end(), layout.begin(), layout.end());
    int status = -1;
    server.run(argv, &status);
    ASSERT_EQ(status, 0) << layout[3];
    const std::vector<KeySym> before = keyboardMapping(d);
    int min = 0, max = 0;
    XDisplayKeycodes(d, &min, &max);
    const std::size_t per = before.size() / static_cast<std::size_t>(max - min + 1);

    Agent fresh(server.display());
    const nlohmann::json answer = fresh.call(request(1, "type", {{"text", text}}), 60s);
    EXPECT_EQ(answer, (nlohmann::json{{"ok", true}, {"id", 1}}));
    expected += text;
    EXPECT_EQ(terminal.waitFor(expected.size()), expected) << layout[3];
    // Every key the new layout has is as it was.
    const std::vector<KeySym> after = keyboardMapping(d);
    for (std::size_t kc = 0; kc * per < before.size(); ++kc) {
      const auto key = before.begin() + static_cast<std::ptrdiff_t>(kc * per);
      if (std::all_of(key, key + static_cast<std::ptrdiff_t>(per), [](KeySym s) { return s == NoSymbol; }))
        continue;
      EXPECT_TRUE(std::equal(key, key + static_cast<std::ptrdiff_t>(per),
                             after.begin() + static_cast<std::ptrdiff_t>(kc * per)))
          << layout[3] << " keycode " << kc + static_cast<std::size_t>(min);
    }
  }
}

// The keysyms a client looked up for the presses it received.
std::vector<KeySym> lookedUp(KeyRecorder &recorder) {
  std::vector<KeySym> out;
  for (const KeyRecorder::Press &p : recorder.take())
    out.push_back(p.looked);
  return out;
}

TEST_F(KeyboardTest, LockedAndLatchedModifiersAreClearedForTheTextAndSetAgain) {
  Display *d = client.display();
  KeyRecorder recorder(client);
  const std::vector<KeySym> expected = {XK_a, XK_b, XK_c, XK_space, XK_X, XK_Y, XK_Z, XK_space, XK_1, XK_2, XK_3};
  struct Case {
    const char *name;
    unsigned locked;
    unsigned latched;
  };
  // Shift Lock locks Shift; Caps Lock locks Lock; Num Lock locks Mod2.
  for (const Case &c : {Case{"shift lock", ShiftMask, 0}, Case{"caps and num lock", LockMask | Mod2Mask, 0},
                        Case{"latched shift", 0, ShiftMask}, Case{"locked control", ControlMask, 0}}) {
    XkbLockModifiers(d, XkbUseCoreKbd, c.locked, c.locked);
    XkbLatchModifiers(d, XkbUseCoreKbd, c.latched, c.latched);
    XSync(d, False);
    recorder.take();
    ASSERT_EQ(call("type", {{"text", "abc XYZ 123"}}), kOk) << c.name;
    EXPECT_EQ(lookedUp(recorder), expected) << c.name;
    XkbStateRec state;
    ASSERT_EQ(XkbGetState(d, XkbUseCoreKbd, &state), Success);
    EXPECT_EQ(state.locked_mods, c.locked) << c.name;
    EXPECT_EQ(state.latched_mods, c.latched) << c.name;
    XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, 0);
    XkbLatchModifiers(d, XkbUseCoreKbd, 0xFF, 0);
    XSync(d, False);
  }
}

TEST_F(KeyboardTest, KeysThatAnotherClientHoldsAreLeftToIt) {
  Display *d = client.display();
  // Held keys stay one press each.
  XkbChangeEnabledControls(d, XkbUseCoreKbd, XkbRepeatKeysMask, 0);
  KeyRecorder recorder(client);
  struct Case {
    KeySym held;
    const char *text;
    nlohmann::json answer;
    std::vector<KeySym> typed;
  };
  const nlohmann::json failed = {{"ok", false}, {"error", "type_failed"}};
  // A character key held: its characters are typed on other keycodes. A modifier key held
  // would change every character, and is not the agent's to release: the text is refused.
  const std::vector<Case> cases = {
      {XK_x, "xXx!", kOk, {XK_x, XK_X, XK_x, XK_exclam}},
      {XK_Shift_L, "aB", failed, {}},
      {XK_Caps_Lock, "aB", failed, {}},
      {XK_ISO_Level3_Shift, "aé", failed, {}},
  };
  for (const Case &c : cases) {
    const KeyCode keycode = XKeysymToKeycode(d, c.held);
    ASSERT_NE(keycode, 0);
    XTestFakeKeyEvent(d, keycode, True, CurrentTime);
    XSync(d, False);
    recorder.take();
    const nlohmann::json answer = agent.call(request(++id, "type", {{"text", c.text}}), 60s);
    nlohmann::json want = c.answer;
    want["id"] = id;
    EXPECT_EQ(answer, want) << c.text;
    EXPECT_EQ(lookedUp(recorder), c.typed) << c.text;
    // The key is still held, and nothing else is.
    EXPECT_EQ(client.heldKeys(), std::vector<int>{keycode}) << c.text;
    XTestFakeKeyEvent(d, keycode, False, CurrentTime);
    XkbLockModifiers(d, XkbUseCoreKbd, 0xFF, 0);
    XSync(d, False);
  }
}

TEST_F(KeyboardTest, AModifierThatAnotherClientHoldsStaysHeldAfterAKeyThatWantedIt) {
  Display *d = client.display();
  XkbChangeEnabledControls(d, XkbUseCoreKbd, XkbRepeatKeysMask, 0);
  KeyRecorder recorder(client);
  const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
  ASSERT_NE(shift, 0);
  XTestFakeKeyEvent(d, shift, True, CurrentTime);
  XSync(d, False);
  recorder.take();
  nlohmann::json answer = agent.call(request(++id, "key", {{"key", "y"}, {"modifiers", {"shift", "ctrl"}}}), 60s);
  answer.erase("id");
  ASSERT_EQ(answer, kOk);
  EXPECT_EQ(recorder.take(), std::vector<KeyRecorder::Press>({{XK_y, ShiftMask | ControlMask, XK_Y}}));
  // Control, which the agent pressed, is gone; the other client's Shift is still down.
  EXPECT_EQ(client.heldKeys(), std::vector<int>{shift});
  XTestFakeKeyEvent(d, shift, False, CurrentTime);
  XSync(d, False);
}

TEST_F(KeyboardTest, ALayoutSwitchWhileTypingGivesExactTextOrAnError) {
  Terminal terminal(server, client);
  const std::string text = mixedText(2000) + "\n";
  agent.process().write(request(++id, "type", {{"text", text}}) + "\n");
  // Switch once part of the text has arrived.
  terminal.waitFor(300);
  int status = -1;
  server.run({"setxkbmap", "de"}, &status);
  ASSERT_EQ(status, 0);
  const std::optional<std::string> line = agent.process().readLine(120s);
  ASSERT_TRUE(line);
  const nlohmann::json answer = nlohmann::json::parse(*line);
  EXPECT_EQ(client.heldKeys(), std::vector<int>{});
  if (answer == nlohmann::json{{"ok", true}, {"id", id}}) {
    EXPECT_EQ(terminal.waitFor(text.size(), 5s), asTerminalBytes(text));
  } else {
    EXPECT_EQ(answer, (nlohmann::json{{"ok", false}, {"error", "type_failed"}, {"id", id}}));
  }
  // The agent goes on typing exactly on the new layout.
  const std::size_t before = terminal.waitFor(SIZE_MAX, 1s).size();
  ASSERT_EQ(call("type", {{"text", "yz äöü € 中\n"}}), kOk);
  EXPECT_EQ(terminal.waitFor(before + std::string("yz äöü € 中\n").size()).substr(before), "yz äöü € 中\n");
}

TEST_F(KeyboardTest, TheFocusedWindowGoingAwayWhileTypingEndsNothingButTheText) {
  // The agent pings the window it types into; that window is destroyed half-way.
  std::optional<GtkEditor> editor(std::in_place, server, client, GTK_TEXT_CLIENT, 2);
  const std::string text = distinctCjk(250);
  agent.process().write(request(++id, "type", {{"text", text}}) + "\n");
  editor->waitFor(300);
  editor.reset();
  const std::optional<std::string> line = agent.process().readLine(120s);
  ASSERT_TRUE(line);
  EXPECT_EQ(nlohmann::json::parse(*line)["id"], id);
  // Still there, and typing on.
  EXPECT_EQ(call("ping", {}), (nlohmann::json{{"ok", true}, {"version", 1}}));
  Terminal terminal(server, client);
  ASSERT_EQ(call("type", {{"text", "done 中\n"}}), kOk);
  EXPECT_EQ(terminal.waitFor(9), "done 中\n");
}

} // namespace
} // namespace quillmar::testing
