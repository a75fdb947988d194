// "key" and "type" against a recording event poster: events, flags, chunks, pauses, errors.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "main/input/key_names.h"
#include "main/input/keyboard.h"
#include "main/platform/x11/x11_key_pool.h"
#include "main/service/request.h"
#include "tests/support/desktop_fixture.h"

namespace quillmar::input {
namespace {

using platform::EventType;
using platform::InputEvent;
using Call = testing::RecordingPoster::Call;

// The real modifier mask, a recording poster and adjustable permissions.
struct Fixture : testing::DesktopFixture {
  std::string run(const std::string &line) {
    const auto request = service::decodeRequest(line);
    const bool type = request && request->cmd == "type";
    return DesktopFixture::run(type ? handleType : handleKey, line, request ? modifierFlags(request->modifiers) : 0);
  }
};

Call post(EventType type, std::uint16_t code, std::optional<std::uint64_t> flags, std::u16string text = {}) {
  InputEvent e;
  e.type = type;
  e.keyCode = code;
  e.flags = flags;
  e.text = std::move(text);
  return {Call::Kind::Post, e, 0};
}
Call pause(std::uint32_t us) { return {Call::Kind::Pause, {}, us}; }
Call release() { return {Call::Kind::Release, {}, 0}; }

std::vector<Call> keyPress(std::uint16_t code, std::uint64_t flags) {
  return {post(EventType::KeyDown, code, flags), pause(8000), post(EventType::KeyUp, code, flags), release()};
}

TEST(Keyboard, KeyRequestsPostTheirEventsAndAnswers) {
  struct Case {
    std::string line;
    std::string response;
    std::vector<Call> calls;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"key","key":"return"})", R"({"ok":true})", keyPress(36, 0)},
      {R"({"id":1,"cmd":"key","key":"Return"})", R"({"ok":true})", keyPress(36, 0)},
      {R"({"id":1,"cmd":"key","key":"RETURN"})", R"({"ok":true})", keyPress(36, 0)},
      {R"({"id":1,"cmd":"key","key":"enter"})", R"({"ok":true})", keyPress(36, 0)},
      {R"({"id":1,"cmd":"key","key":"F5"})", R"({"ok":true})", keyPress(96, 0)},
      {R"({"id":1,"cmd":"key","key":"c","modifiers":["cmd"]})", R"({"ok":true})", keyPress(8, kFlagCommand)},
      {R"({"id":1,"cmd":"key","key":"a","modifiers":["Ctrl","SHIFT","hyper"]})", R"({"ok":true})",
       keyPress(0, kFlagShift | kFlagControl)},
      {R"({"id":1,"cmd":"key","key":""})", R"({"ok":false,"error":"missing_key"})", {release()}},
      {R"({"id":1,"cmd":"key"})", R"({"ok":false,"error":"missing_key"})", {release()}},
      {R"({"id":1,"cmd":"key","key":null})", R"({"ok":false,"error":"missing_key"})", {release()}},
      {R"({"id":1,"cmd":"key","key":"KP_Enter"})", R"({"ok":false,"error":"unknown_key:KP_Enter"})", {release()}},
      {R"({"id":1,"cmd":"key","key":" return"})", R"({"ok":false,"error":"unknown_key: return"})", {release()}},
      {R"({"id":1,"cmd":"key","key":"  "})", R"({"ok":false,"error":"unknown_key:  "})", {release()}},
      {R"({"id":1,"cmd":"key","key":"shift"})", R"({"ok":false,"error":"unknown_key:shift"})", {release()}},
      {R"({"id":1,"cmd":"key","key":"Ä"})", R"({"ok":false,"error":"unknown_key:Ä"})", {release()}},
  };
  for (const Case &c : cases) {
    Fixture f;
    EXPECT_EQ(f.run(c.line), c.response) << c.line;
    EXPECT_EQ(f.poster.calls, c.calls) << c.line;
  }
}

TEST(Keyboard, KeyWhoseEventCannotBeMadePostsNothingAndNamesTheKey) {
  for (const EventType failing : {EventType::KeyDown, EventType::KeyUp}) {
    Fixture f;
    f.poster.failType = failing;
    EXPECT_EQ(f.run(R"({"id":1,"cmd":"key","key":"Tab"})"), R"({"ok":false,"error":"unknown_key:Tab"})");
    EXPECT_EQ(f.poster.calls, std::vector<Call>{release()});
  }
}

// The calls for typing `chunks` in order, each a down/up pair with its pauses, then the release.
std::vector<Call> typed(const std::vector<std::u16string> &chunks) {
  std::vector<Call> calls;
  for (const std::u16string &chunk : chunks) {
    calls.push_back(post(EventType::KeyDown, 0, std::nullopt, chunk));
    calls.push_back(pause(6000));
    calls.push_back(post(EventType::KeyUp, 0, std::nullopt, chunk));
    calls.push_back(pause(20000));
  }
  calls.push_back(release());
  return calls;
}

TEST(Keyboard, TypeRequestsPostChunksOfTwentyUnits) {
  const std::u16string a20(20, u'a'), b20(20, u'b');
  struct Case {
    std::string line;
    std::string response;
    std::vector<Call> calls;
  };
  const std::vector<Case> cases = {
      {R"({"id":1,"cmd":"type","text":""})", R"({"ok":true})", {release()}},
      {R"({"id":1,"cmd":"type"})", R"({"ok":false,"error":"missing_text"})", {release()}},
      {R"({"id":1,"cmd":"type","text":"hi"})", R"({"ok":true})", typed({u"hi"})},
      {R"({"id":1,"cmd":"type","text":"hi","modifiers":["cmd","shift"]})", R"({"ok":true})", typed({u"hi"})},
      {R"({"id":1,"cmd":"type","text":")" + std::string(20, 'a') + R"("})", R"({"ok":true})", typed({a20})},
      {R"({"id":1,"cmd":"type","text":")" + std::string(20, 'a') + std::string(20, 'b') + "ccccc\"}", R"({"ok":true})",
       typed({a20, b20, u"ccccc"})},
      // Line breaks and tabs are characters of the text, never key events of their own.
      {R"({"id":1,"cmd":"type","text":"a\nb\r\n\tc"})", R"({"ok":true})", typed({u"a\nb\r\n\tc"})},
      // Units, not characters: the emoji's pair is cut after unit 20.
      {R"({"id":1,"cmd":"type","text":")" + std::string(19, 'x') + "\xF0\x9F\x98\x80" + "€\"}", R"({"ok":true})",
       typed({std::u16string(19, u'x') + u"\xD83D", u"\xDE00€"})},
      // U+FEFF is a character wherever it stands, the first too.
      {"{\"id\":1,\"cmd\":\"type\",\"text\":\"\xEF\xBB\xBF\"}", R"({"ok":true})", typed({u"\uFEFF"})},
      {"{\"id\":1,\"cmd\":\"type\",\"text\":\"\xEF\xBB\xBF"
       "a\xEF\xBB\xBF\"}",
       R"({"ok":true})", typed({u"\uFEFFa\uFEFF"})},
      // A noncharacter anywhere refuses the whole text before anything is posted; its neighbours
      // in each range are characters.
      {R"({"id":1,"cmd":"type","text":"ab\uFFFE"})", R"({"ok":false,"error":"type_failed"})", {release()}},
      {R"({"id":1,"cmd":"type","text":"\uFFFFab"})", R"({"ok":false,"error":"type_failed"})", {release()}},
      {R"({"id":1,"cmd":"type","text":"a\uDBFF\uDFFF"})", R"({"ok":false,"error":"type_failed"})", {release()}},
      {R"({"id":1,"cmd":"type","text":"\uD83F\uDFFE"})", R"({"ok":false,"error":"type_failed"})", {release()}},
      {R"({"id":1,"cmd":"type","text":"\uFDD0"})", R"({"ok":false,"error":"type_failed"})", {release()}},
      {R"({"id":1,"cmd":"type","text":"\uFDEF"})", R"({"ok":false,"error":"type_failed"})", {release()}},
      {R"({"id":1,"cmd":"type","text":"\uFDCF\uFDF0\uFFFD\uDBFF\uDFFD"})", R"({"ok":true})",
       typed({u"\uFDCF\uFDF0\uFFFD\xDBFF\xDFFD"})},
  };
  for (const Case &c : cases) {
    Fixture f;
    EXPECT_EQ(f.run(c.line), c.response) << c.line;
    EXPECT_EQ(f.poster.calls, c.calls) << c.line;
  }
}

TEST(Keyboard, TypeFailingPartWayKeepsWhatWasPostedAndFinishes) {
  Fixture f;
  f.poster.failFromCreate = 4; // the second chunk's key-up cannot be made
  EXPECT_EQ(f.run(R"({"id":1,"cmd":"type","text":")" + std::string(45, 'q') + "\"}"),
            R"({"ok":false,"error":"type_failed"})");
  std::vector<Call> expected = typed({std::u16string(20, u'q')});
  EXPECT_EQ(f.poster.calls, expected);
}

TEST(Keyboard, GateComesFirstForBothCommands) {
  for (const char *line :
       {R"({"id":1,"cmd":"key"})", R"({"id":1,"cmd":"key","key":"nope"})", R"({"id":1,"cmd":"key","key":"a"})",
        R"({"id":1,"cmd":"type"})", R"({"id":1,"cmd":"type","text":"a"})"}) {
    Fixture f;
    f.permissions.accessibility = false;
    EXPECT_EQ(f.run(line), R"({"ok":false,"error":"accessibility_denied"})") << line;
    EXPECT_EQ(f.poster.calls, std::vector<Call>{release()}) << line; // nothing posted
  }
}

TEST(Keyboard, TextBecomesUtf16Units) {
  EXPECT_EQ(utf16(""), u"");
  EXPECT_EQ(utf16("a\xC3\x9F\xE2\x82\xAC\xF0\x9F\x98\x80"), u"a\u00DF\u20AC\xD83D\xDE00");
}

} // namespace
} // namespace quillmar::input

namespace quillmar::platform::x11 {
namespace {

TEST(KeyPool, AStretchTakesFreeLevelsLowestFirstThenTheOldestItDoesNotNeed) {
  using Clock = KeyPool::Clock;
  using std::chrono::milliseconds;
  const Clock::time_point t0 = Clock::now();
  KeyPool pool;
  pool.beginStretch();
  EXPECT_FALSE(pool.reserve(0x20AC, false));
  // Two keycodes of two levels each, listed keycode by keycode.
  pool.reset({{10, 0, 0, {}, 0}, {10, 1, 0, {}, 0}, {11, 0, 0, {}, 0}, {11, 1, 0, {}, 0}});

  // First stretch: level 0 of every keycode before any level 1; a keysym twice in a stretch
  // has one level; an upper-case letter only on a Shift level.
  pool.beginStretch();
  const auto euro = pool.reserve(0x20AC, false);
  const auto sharpS = pool.reserve(0xDF, false);
  const auto euroAgain = pool.reserve(0x20AC, false);
  const auto ae = pool.reserve(0xC6, true); // AE
  ASSERT_TRUE(euro && sharpS && euroAgain && ae);
  EXPECT_EQ(*euroAgain, *euro);
  EXPECT_EQ((std::pair{pool.slot(*euro).keycode, pool.slot(*euro).level}), (std::pair{10U, 0U}));
  EXPECT_EQ((std::pair{pool.slot(*sharpS).keycode, pool.slot(*sharpS).level}), (std::pair{11U, 0U}));
  EXPECT_EQ((std::pair{pool.slot(*ae).keycode, pool.slot(*ae).level}), (std::pair{10U, 1U}));
  EXPECT_EQ(pool.bindings().size(), 3U);
  // Free levels wait for nothing.
  EXPECT_EQ(pool.waitBeforeBinding().fence, 0U);
  EXPECT_EQ(pool.waitBeforeBinding().notBefore, Clock::time_point{});
  pool.bound();
  pool.used(*euro, t0, 7);                     // fenced by ping 7
  pool.used(*sharpS, t0 + milliseconds(1), 0); // no ping: by age
  pool.used(*ae, t0 + milliseconds(2), 7);
  EXPECT_EQ(pool.keysyms(10, 2), (std::vector<std::uint32_t>{0x20AC, 0xC6}));
  EXPECT_EQ(pool.keysyms(11, 3), (std::vector<std::uint32_t>{0xDF, 0, 0}));

  // Second stretch: the euro is still bound (nothing to bind), the last free level goes first,
  // then the least recently used levels this stretch does not need (sharp s, then AE); then
  // none is left.
  pool.beginStretch();
  EXPECT_EQ(pool.reserve(0x20AC, false), euro);
  const auto first = pool.reserve(0x4E2D, false);
  const auto second = pool.reserve(0x4E2E, false);
  const auto third = pool.reserve(0x4E2F, false);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ((std::pair{pool.slot(*first).keycode, pool.slot(*first).level}), (std::pair{11U, 1U}));
  EXPECT_EQ((std::pair{pool.slot(*second).keycode, pool.slot(*second).level}), (std::pair{11U, 0U}));
  EXPECT_EQ((std::pair{pool.slot(*third).keycode, pool.slot(*third).level}), (std::pair{10U, 1U}));
  EXPECT_FALSE(pool.reserve(0x4E30, false));
  // Rebinding waits for AE's ping, and for the sharp s until its press is more than the limit
  // old; without an answer to the ping, AE's level too waits for its age.
  KeyPool::Wait wait = pool.waitBeforeBinding();
  EXPECT_EQ(wait.fence, 7U);
  EXPECT_GT(wait.notBefore - (t0 + milliseconds(1)), KeyPool::kReuseAfter);
  EXPECT_LT(wait.notBefore - (t0 + milliseconds(1)), KeyPool::kReuseAfter + milliseconds(1));
  EXPECT_GT(wait.fencedNotBefore - (t0 + milliseconds(2)), KeyPool::kReuseAfter);
  pool.forgetFencesAbove(6);
  wait = pool.waitBeforeBinding();
  EXPECT_EQ(wait.fence, 0U);
  EXPECT_GT(wait.notBefore - (t0 + milliseconds(2)), KeyPool::kReuseAfter);
  pool.bound();
  EXPECT_EQ(pool.keysyms(11, 2), (std::vector<std::uint32_t>{0x4E2E, 0x4E2D}));
  EXPECT_EQ(pool.keysyms(10, 2), (std::vector<std::uint32_t>{0x20AC, 0x4E2F}));
}

TEST(KeyPool, WithTheRestOfTheTextALevelIsTakenThatCostsNoWaitAndComesBackLast) {
  using Clock = KeyPool::Clock;
  using std::chrono::milliseconds;
  const Clock::time_point t0 = Clock::now();
  KeyPool pool;
  // Four bound levels: A pressed long ago (no ping), B and C fenced by answered ping 3, D by
  // ping 5, not answered yet.
  pool.reset({{10, 0, 'A', {}, 0}, {11, 0, 'B', {}, 0}, {12, 0, 'C', {}, 0}, {13, 0, 'D', {}, 0}});
  pool.used(0, t0 - std::chrono::seconds(2), 0);
  pool.used(1, t0 - milliseconds(30), 3);
  pool.used(2, t0 - milliseconds(20), 3);
  pool.used(3, t0 - milliseconds(10), 5);
  // Where each keysym is typed next: A soon, B late, C never, D at 40.
  const std::map<std::uint32_t, std::size_t> next = {{'A', 5}, {'B', 90}, {'D', 40}};
  KeyPool::Outlook look;
  look.answered = 3;
  look.now = t0;
  look.nextUse = [&](std::uint32_t keysym) {
    const auto found = next.find(keysym);
    return found == next.end() ? KeyPool::kNever : found->second;
  };

  // A level needed now: the one whose keysym never comes back (C) before the one that comes
  // back latest (B), before the soonest (A), and the unanswered D last of all, though older
  // levels would go first by their last use alone.
  pool.beginStretch();
  EXPECT_EQ(pool.reserve('x', false, &look), 2U);
  EXPECT_EQ(pool.reserve('y', false, &look), 1U);
  EXPECT_EQ(pool.reserve('z', false, &look), 0U);
  EXPECT_EQ(pool.reserve('w', false, &look), 3U);

  // Bound ahead: a level whose keysym comes back after the new one's place (B, at 90, for a
  // keysym typed at 50), not one needed before it (A at 5), never the unanswered D, and a
  // keysym already bound is taken as it is.
  pool.beginStretch();
  EXPECT_TRUE(pool.reserveAhead('C', false, 10, look)); // already bound
  EXPECT_TRUE(pool.reserveAhead('q', false, 50, look));
  EXPECT_FALSE(pool.reserveAhead('r', false, 60, look));
  ASSERT_EQ(pool.bindings().size(), 1U);
  EXPECT_EQ(pool.bindings()[0].slot, 1U);
  // The binding waits only for a ping already answered.
  EXPECT_EQ(pool.waitBeforeBinding().fence, 3U);
  look.answered = 5;
  EXPECT_FALSE(pool.reserveAhead('s', false, 95, look)); // D comes back at 40, before 95
  EXPECT_TRUE(pool.reserveAhead('s', false, 30, look));
  EXPECT_EQ(pool.bindings()[1].slot, 3U);
}

TEST(KeyPool, ResetKeepsTheLastUseOfSlotsThatStay) {
  using Clock = KeyPool::Clock;
  const Clock::time_point t0 = Clock::now();
  KeyPool pool;
  pool.reset({{10, 0, 0, {}, 0}, {10, 1, 0, {}, 0}, {11, 0, 0, {}, 0}});
  pool.used(*pool.indexOf(10, 1), t0, 3);
  // A new keymap: keycode 11 is gone, 12 is new, 10/1 lost its binding but keeps its last use.
  pool.reset({{10, 0, 0, {}, 0}, {10, 1, 0, {}, 0}, {12, 0, 0, {}, 0}});
  EXPECT_EQ(pool.all(), (std::vector<KeyPool::Slot>{{10, 0, 0, {}, 0}, {12, 0, 0, {}, 0}, {10, 1, 0, t0, 3}}));
  EXPECT_EQ(pool.find(11, 0), nullptr);
  EXPECT_FALSE(pool.holds(11));
  EXPECT_TRUE(pool.holds(12));
}

} // namespace
} // namespace quillmar::platform::x11
