// The input engine's rules against a recording device: what every backend's device is asked to do.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main/input/engine/input_engine.h"
#include "main/input/engine/text_strokes.h"
#include "main/input/keyboard.h"
#include "main/input/pointer.h"
#include "main/platform/modifier_flags.h"
#include "tests/support/fakes.h"

namespace quillmar::input {
namespace {

using namespace std::chrono_literals;
using platform::EventType;
using platform::InputEvent;
using platform::MouseButton;
using Lines = std::vector<std::string>;

// Drives the input engine with whole commands and with single events, then compares the lines that
// a recording device logged with the expected sequence. An event passes through create, which may
// refuse it or wait, and then through post, which sends it; releaseHeld ends the command and lets
// go of what is still down. The order of the log lines is the contract, so a changed flush or
// record breaks a test even when the same buttons and keys are pressed. Rules about waiting are
// measured on the steady clock instead. The TextStrokes tests feed chunks straight to the
// splitter, whose carried state joins line ends and surrogate halves across chunk boundaries.
constexpr unsigned kShiftKey = 50, kCommandKey = 133;

// A recording device with Shift and Command keys, and the engine over it.
struct Engine {
  // Declared ahead of the engine because the engine is constructed from it; the reverse order of
  // destruction also keeps the device alive until the engine is gone.
  testing::RecordingDevice device;
  InputEngine engine{device};
  // The body runs after the engine is constructed, so the modifiers become known to the device
  // only then. Control is left out on purpose of the cases that ask for a modifier the device
  // lacks.
  Engine() { device.modifiers = {{platform::kFlagShift, kShiftKey}, {platform::kFlagCommand, kCommandKey}}; }
};

// Coordinates are given in the engine's units, and the log shows them doubled: a press at 10,20 is
// logged as "move 20,40". A click state of 0 means unset, which the engine treats like a single
// click when it decides whether to wait.
InputEvent at(EventType type, double x, double y, std::int64_t clickState = 0, MouseButton button = MouseButton::Left) {
  InputEvent e;
  e.type = type;
  e.x = x;
  e.y = y;
  e.clickState = clickState;
  e.button = button;
  return e;
}

// One piece of text as an event. The same text is passed to create and to post, and on both the
// key-down and the key-up.
InputEvent chunk(EventType type, std::u16string text) {
  InputEvent e;
  e.type = type;
  e.text = std::move(text);
  return e;
}

// Runs complete commands through the poster interface. A record line lists what is held including
// the press about to follow, so it stands before that press; a bare "record" at the end says that
// nothing is held any more.
TEST(InputEngine, CommandsBecomeDeviceOperationsWithTheRecordAheadOfEachPress) {
  struct Case {
    const char *what;
    std::function<bool(platform::EventPoster &)> command;
    // Keys that another client already has down when the command starts; the engine must leave
    // them as they are.
    std::vector<unsigned> othersHold;
    // Makes the device itself keep a wheel button down, which shows up as "record b 4" without any
    // button line from the engine.
    bool holdWheel;
    Lines log;
  };
  // Reading the shifted right click: "query" asks what is already down, Shift (50) is recorded and
  // pressed, then the record grows to "k 50 b 3" ahead of button 3. The releases run backwards,
  // button before modifier. For the key "a", code 0 is logged as key 8, and the Control flag
  // leaves no line because the device has no such key.
  const std::vector<Case> cases = {
      {"a click",
       [](platform::EventPoster &p) {
         return postMouse(p, "click", {10, 20}, 0, 1);
       },
       {},
       false,
       {"move 20,40", "flush", "record b 1", "button 1 down", "flush", "button 1 up", "finish", "record", "sync"}},
      {"a shifted right click: the modifier before the button, released at the end",
       [](platform::EventPoster &p) {
         return postMouse(p, "right_click", {10, 20}, platform::kFlagShift, 1);
       },
       {},
       false,
       {"move 20,40", "flush", "query", "record k 50", "key 50 down", "record k 50 b 3", "button 3 down", "flush",
        "button 3 up", "key 50 up", "finish", "record", "sync"}},
      {"Shift held by another client is borrowed: never pressed, never released",
       [](platform::EventPoster &p) {
         return postMouse(p, "click", {10, 20}, platform::kFlagShift, 1);
       },
       {kShiftKey},
       false,
       {"move 20,40", "flush", "query", "record b 1", "button 1 down", "flush", "button 1 up", "finish", "record",
        "sync"}},
      {"a key with Command and a modifier the device lacks",
       [](platform::EventPoster &p) { return postKey(p, "a", platform::kFlagCommand | platform::kFlagControl); },
       {},
       false,
       {"query", "record k 133", "key 133 down", "record k 133 k 8", "key 8 down", "flush", "key 8 up", "key 133 up",
        "finish", "record", "sync"}},
      {"a double click: the second press does not wait",
       [](platform::EventPoster &p) {
         return postMouse(p, "double", {1, 1}, 0, 2);
       },
       {},
       false,
       {"move 2,2", "flush", "record b 1", "button 1 down", "flush", "button 1 up", "record", "flush", "record b 1",
        "button 1 down", "flush", "button 1 up", "finish", "record", "sync"}},
      {"a scroll on both axes, moved first",
       [](platform::EventPoster &p) {
         return postScroll(p, {5, 5}, -2, 3, 0);
       },
       {},
       false,
       {"move 10,10", "flush", "wheel v 3", "wheel h -2", "finish", "sync"}},
      {"what the device holds of its own is recorded when it announces it",
       [](platform::EventPoster &p) {
         return postScroll(p, {5, 5}, 0, 1, 0);
       },
       {},
       true,
       {"move 10,10", "flush", "wheel v 1", "record b 4", "finish", "record", "sync"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.device.othersHold = c.othersHold;
    e.device.holdWheel = c.holdWheel;
    EXPECT_TRUE(c.command(e.engine));
    // The closing "finish", "record" and "sync" lines come from this call, so the log can be
    // compared only after it.
    e.engine.releaseHeld();
    EXPECT_EQ(e.device.log, c.log);
  }
}

// create is the gate: it answers whether an event can be made, and post is not called here at all.
// The wheel limit is inclusive and applies to both directions and both axes, so kMaxWheelClicks
// passes and one step beyond it is refused. Pointer events also need a layout.
TEST(InputEngine, WhatCannotBeMadeIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char *what;
    InputEvent event;
    bool layout;
    bool made;
  };
  InputEvent wheel = at(EventType::ScrollWheel, 1, 1);
  // Takes the vertical steps first and the horizontal ones second.
  const auto withWheel = [&](std::int32_t y, std::int32_t x) {
    InputEvent w = wheel;
    w.wheelY = y;
    w.wheelX = x;
    return w;
  };
  // A key code for which the device has no key.
  InputEvent noKey;
  noKey.type = EventType::KeyDown;
  noKey.keyCode = testing::RecordingDevice::kNoKey;
  const std::vector<Case> cases = {
      {"the most wheel steps", withWheel(InputEngine::kMaxWheelClicks, -InputEngine::kMaxWheelClicks), true, true},
      {"one step more up", withWheel(InputEngine::kMaxWheelClicks + 1, 0), true, false},
      {"one step more down", withWheel(-InputEngine::kMaxWheelClicks - 1, 0), true, false},
      {"one step more sideways", withWheel(0, InputEngine::kMaxWheelClicks + 1), true, false},
      {"a key the device lacks", noKey, true, false},
      {"a move without a layout", at(EventType::MouseMoved, 1, 1), false, false},
      {"a press without a layout", at(EventType::LeftMouseDown, 1, 1), false, false},
      {"a wheel without a layout", withWheel(1, 0), false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.device.layout = c.layout;
    EXPECT_EQ(e.engine.create(c.event), c.made);
    // Holds for the accepted case as well: create alone moves, presses and types nothing.
    EXPECT_EQ(e.device.only("move").size() + e.device.only("button").size() + e.device.only("key").size(), 0u);
  }
}

// Two separate single clicks close together in time and place could be taken for a double click,
// so create delays the second press. Distance is judged in device pixels: from 10,10 to 12,11 is 4
// and 2 pixels, which is near, while 13,10 is 6 pixels away and goes at once. A click state of 2
// asks for the pairing, and another button cannot pair.
TEST(InputEngine, ASinglePressNearTheLastReleaseWaitsUntilItCannotPairUp) {
  struct Case {
    const char *what;
    InputEvent press;
    bool releasedByTheEnd; // the first click's button was let go by the release at the command's end
    bool waits;
  };
  const std::vector<Case> cases = {
      {"near, a single click", at(EventType::LeftMouseDown, 12, 11, 1), false, true},
      {"near, click state unset", at(EventType::LeftMouseDown, 12, 11, 0), false, true},
      {"near, after the end of the command let go", at(EventType::LeftMouseDown, 10, 10, 1), true, true},
      {"just too far (6 device pixels)", at(EventType::LeftMouseDown, 13, 10, 1), false, false},
      {"the second click of a double", at(EventType::LeftMouseDown, 10, 10, 2), false, false},
      {"the other button", at(EventType::RightMouseDown, 10, 10, 1, MouseButton::Right), false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    ASSERT_TRUE(e.engine.create(at(EventType::LeftMouseDown, 10, 10, 1)));
    e.engine.post(at(EventType::LeftMouseDown, 10, 10, 1));
    // Without this event the button is still down at the end of the command, so releaseHeld makes
    // the release, and that release must count for the gap too.
    if (!c.releasedByTheEnd)
      e.engine.post(at(EventType::LeftMouseUp, 10, 10, 1));
    // Ending the command must not forget where and when the button was released, since the next
    // press usually belongs to a new command.
    e.engine.releaseHeld();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(e.engine.create(c.press));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The gap runs from the release, slightly before the clock was read, so 50 ms of tolerance is
    // allowed. The other bound of half the gap leaves room for a slow machine while still telling
    // a wait from none.
    if (c.waits)
      EXPECT_GE(waited, InputEngine::kSingleClickGap - 50ms);
    else
      EXPECT_LT(waited, InputEngine::kSingleClickGap / 2);
  }
}

// Pauses are given in microseconds. With a start 300 ms in the past, pause(400'000) has about 100
// ms left to sleep and ends near start + 400 ms. Counted from the call it would end near 700 ms,
// which the 650 ms bound rules out.
TEST(InputEngine, PausesCountFromTheSendOrFromAnEarlierStart) {
  Engine e;
  // From a start given ahead: the pause ends that long after the start, not after the call.
  const auto start = std::chrono::steady_clock::now() - 300ms;
  e.engine.pausesFrom(start);
  e.engine.pause(400'000);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_GE(ended, start + 400ms);
  EXPECT_LT(ended - start, 650ms);
  e.engine.releaseHeld();
  // The release forgets the mark: the next command's pause is whole.
  const auto next = std::chrono::steady_clock::now();
  // If the old mark survived the release, this 100 ms pause would already be over and return at
  // once.
  e.engine.pause(100'000);
  EXPECT_GE(std::chrono::steady_clock::now(), next + 100ms);
  // A command that only waited posted nothing: its release flushes rather than syncs.
  EXPECT_EQ(e.device.log, (Lines{"finish", "flush"}));
}

// What the release sends depends on what the command did: nothing for an untouched engine,
// "finish" and "flush" when no event was posted, and a sync once input went out.
TEST(InputEngine, TheReleaseAtTheEndLetsGoOfEverythingOnce) {
  struct Case {
    const char *what;
    std::function<void(InputEngine &)> command;
    Lines log;
  };
  InputEvent keyDown;
  // Code 3 is logged as key 11, and the Shift flag makes the engine press key 50 before it.
  keyDown.type = EventType::KeyDown;
  keyDown.keyCode = 3;
  keyDown.flags = platform::kFlagShift;
  const std::vector<Case> cases = {
      {"no input at all: nothing to release, nothing to sync", [](InputEngine &) {}, {}},
      {"a pause only: nothing", [](InputEngine &p) { p.pause(0); }, {}},
      {"a wait counted from the arrow's start: flushed, not synced",
       [](InputEngine &p) { p.pausesFrom(std::chrono::steady_clock::now()); },
       {"finish", "flush"}},
      {"a refused event: flushed, not synced",
       [](InputEngine &p) {
         InputEvent w = at(EventType::ScrollWheel, 0, 0);
         w.wheelY = InputEngine::kMaxWheelClicks + 1;
         (void)p.create(w);
       },
       {"finish", "flush"}},
      {"a button, a key and a modifier held: buttons, keys, modifiers, then the record and the sync",
       [&](InputEngine &p) {
         // Posted without create, so no flush appears between the presses. The order of release is
         // fixed by kind and does not mirror the presses: button 1 goes up first although it went
         // down first, then key 11, then Shift.
         p.post(at(EventType::LeftMouseDown, 1, 1));
         p.post(keyDown);
       },
       {"move 2,2", "record b 1", "button 1 down", "query", "record k 50 b 1", "key 50 down", "record k 50 k 11 b 1",
        "key 11 down", "button 1 up", "key 11 up", "key 50 up", "finish", "record", "sync"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    c.command(e.engine);
    e.engine.releaseHeld();
    EXPECT_EQ(e.device.log, c.log);
    e.device.log.clear();
    e.engine.releaseHeld(); // a second release has nothing left
    EXPECT_EQ(e.device.log, Lines{});
  }
}

// Once the device reports itself gone, create fails, post sends nothing and a pause of two seconds
// returns early, so a command cannot hang on a desktop that no longer answers.
TEST(InputEngine, ALostDesktopCreatesNothingAndWaitsForNothing) {
  Engine e;
  ASSERT_TRUE(e.engine.create(at(EventType::LeftMouseDown, 1, 1)));
  e.engine.post(at(EventType::LeftMouseDown, 1, 1));
  // The button is still down at this point, which gives the later release something it must not
  // send.
  e.device.gone = true;
  EXPECT_FALSE(e.engine.create(at(EventType::LeftMouseUp, 1, 1)));
  e.engine.post(at(EventType::LeftMouseUp, 1, 1));
  const auto start = std::chrono::steady_clock::now();
  e.engine.pause(2'000'000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  e.engine.releaseHeld();
  // Nothing is sent after the loss: no release, no sync; the record says nothing is held.
  EXPECT_EQ(e.device.log, (Lines{"move 2,2", "record b 1", "button 1 down", "flush", "finish", "record"}));
}

// The log shows a character by its code and Return as 65293, so the announced text becomes "expect
// 97 65293 98 65293". create asks whether the strokes can be typed and post types them. Both see
// the same chunk, so asking must not use up the pending carriage return: the chunk that starts
// with LF yields only 98 and 65293 in either step.
TEST(InputEngine, TextIsTypedAsKeystrokesAcrossChunks) {
  Engine e;
  e.engine.expectText(u"a\r\nb\x01\r");
  // A CR that ends one chunk and the LF that starts the next are one Return; a control
  // character without a key is dropped; a chunk's key-up types nothing.
  ASSERT_TRUE(e.engine.create(chunk(EventType::KeyDown, u"a\r")));
  e.engine.post(chunk(EventType::KeyDown, u"a\r"));
  ASSERT_TRUE(e.engine.create(chunk(EventType::KeyUp, u"a\r")));
  e.engine.post(chunk(EventType::KeyUp, u"a\r"));
  ASSERT_TRUE(e.engine.create(chunk(EventType::KeyDown, u"\nb\x01\r")));
  e.engine.post(chunk(EventType::KeyDown, u"\nb\x01\r"));
  e.engine.releaseHeld();
  EXPECT_EQ(e.device.log, (Lines{"expect 97 65293 98 65293", "can type 97 65293", "type 97 65293 flags 0", "flush",
                                 "flush", "can type 98 65293", "type 98 65293 flags 0", "finish", "sync"}));
  // After the release a new text starts afresh: a leading LF after the last text's CR is a
  // Return of its own.
  e.device.log.clear();
  ASSERT_TRUE(e.engine.create(chunk(EventType::KeyDown, u"\n")));
  // The device is still asked, as the second "can type" line shows, and its answer makes create
  // fail.
  e.device.typeable = false;
  EXPECT_FALSE(e.engine.create(chunk(EventType::KeyDown, u"\n")));
  EXPECT_EQ(e.device.only("can type"), (Lines{"can type 65293", "can type 65293"}));
}

using Kind = TextStroke::Kind;
TextStroke ch(char32_t c) { return {Kind::Character, c}; }
// Keys other than characters carry 0 as their character, which matters because the strokes are
// compared whole.
TextStroke key(Kind k) { return {k, 0}; }

// CR, LF and CR LF each make one Return, so "\r\r\n\n" gives three: the lone CR, the pair, and the
// last LF. A high surrogate waits for its partner; if another unit comes first, the half is
// dropped and that unit is handled normally.
TEST(TextStrokes, ChunksBecomeKeystrokes) {
  struct Case {
    std::vector<std::u16string> chunks;
    std::vector<TextStroke> strokes;
  };
  const std::vector<Case> cases = {
      {{u"ab"}, {ch('a'), ch('b')}},
      {{u"a\nb\rc\r\nd"},
       {ch('a'), key(Kind::Return), ch('b'), key(Kind::Return), ch('c'), key(Kind::Return), ch('d')}},
      {{u"\r\r\n\n"}, {key(Kind::Return), key(Kind::Return), key(Kind::Return)}},
      // CR at the end of one chunk, LF at the start of the next: one Return.
      {{u"a\r", u"\nb"}, {ch('a'), key(Kind::Return), ch('b')}},
      {{u"a\r", u"b\n"}, {ch('a'), key(Kind::Return), ch('b'), key(Kind::Return)}},
      {{u"\t\b\x1B\x7F"}, {key(Kind::Tab), key(Kind::BackSpace), key(Kind::Escape), key(Kind::Delete)}},
      // Other C0 and C1 controls have no key.
      {{u"\x01\x1F\x0080\x0085\x009F"
        u"x\x00A0"},
       {ch('x'), ch(0xA0)}},
      {{u"\u2028\uFFFD"}, {ch(0x2028), ch(0xFFFD)}},
      // A pair, whole or cut by a chunk boundary, is one character.
      {{u"\xD83D\xDE00"}, {ch(0x1F600)}},
      {{u"x\xD83D", u"\xDE00y"}, {ch('x'), ch(0x1F600), ch('y')}},
      // Halves without their partner are dropped, the rest stays.
      {{u"\xD83Dz\xDE00"}, {ch('z')}},
      {{u"\xD83D", u"\xD83D\xDE00"}, {ch(0x1F600)}},
      {{u"\xD83D\r", u"\n"}, {key(Kind::Return)}},
  };
  for (const Case &c : cases) {
    // One splitter serves all chunks of a case, since its memory between feeds is what joins a cut
    // pair or line end. The strokes are appended to the same output.
    TextStrokes strokes;
    std::vector<TextStroke> out;
    for (const std::u16string &chunk : c.chunks)
      strokes.feed(chunk, out);
    EXPECT_EQ(out, c.strokes) << c.chunks.size() << " chunks, first " << c.chunks.front().size() << " units";
  }
}

// Without the first reset the LF would merge with the CR before it and only one Return would come
// out. Without the second, the two halves would join into a character ahead of "q".
TEST(TextStrokes, ResetForgetsAPendingHalfAndCarriageReturn) {
  TextStrokes strokes;
  std::vector<TextStroke> out;
  strokes.feed(u"\r", out);
  strokes.reset();
  strokes.feed(u"\n", out);
  strokes.feed(u"\xD83D", out);
  strokes.reset();
  strokes.feed(u"\xDE00q", out);
  EXPECT_EQ(out, (std::vector<TextStroke>{key(Kind::Return), key(Kind::Return), ch('q')}));
}

// The exit path stops the device before it releases anything, and drops the record only after the
// release has been synced. The log is cleared after the press so that just this sequence is
// compared.
TEST(InputEngine, EndingTheProcessStopsTheDeviceReleasesAndDropsTheRecord) {
  Engine e;
  e.engine.post(at(EventType::RightMouseDown, 1, 1, 1, MouseButton::Right));
  e.device.log.clear();
  e.engine.releaseForExit();
  EXPECT_EQ(e.device.log, (Lines{"stop", "button 3 up", "finish", "record", "sync", "drop record"}));
}

} // namespace
} // namespace quillmar::input
