// cursor_position, windows and focus_window over fakes: their gates, answers and errors.
#include <gtest/gtest.h>

#include "main/queries/windows.h"
#include "tests/support/fakes.h"
#include "tests/support/run_command.h"

namespace quillmar::queries {
namespace {

using platform::FocusOutcome;

struct Fixture {
  testing::FakePermissions permissions;
  testing::FakeWindowList windows;
  platform::Desktop desktop;
  Fixture() {
    desktop.permissions = &permissions;
    desktop.windowList = &windows;
    desktop.pointerLocator = &windows;
  }
  std::string run(service::Handler handler, const std::string &line) {
    return testing::runCommand(handler, line, desktop);
  }
};

TEST(WindowCommands, EachGateComesFirstAndReachesNothingBehindIt) {
  struct Case {
    const char *line;
    service::Handler handler;
    bool screen, accessibility;
    const char *expected;
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"cursor_position"})", handleCursorPosition, false, true,
       R"({"ok":false,"error":"screen_recording_denied"})"},
      {R"({"id":1,"cmd":"windows"})", handleWindows, false, true, R"({"ok":false,"error":"screen_recording_denied"})"},
      // focus_window is input: the screen permission does not matter, accessibility does, and
      // before the window is looked at.
      {R"({"id":1,"cmd":"focus_window"})", handleFocusWindow, true, false,
       R"({"ok":false,"error":"accessibility_denied"})"},
      {R"({"id":1,"cmd":"focus_window","window":5})", handleFocusWindow, true, false,
       R"({"ok":false,"error":"accessibility_denied"})"},
      {R"({"id":1,"cmd":"focus_window","window":5})", handleFocusWindow, false, true, R"({"ok":true})"},
      {R"({"id":1,"cmd":"focus_window"})", handleFocusWindow, true, true, R"({"ok":false,"error":"missing_window"})"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.line) + " screen " + std::to_string(c.screen) + " ax " +
                 std::to_string(c.accessibility));
    Fixture f;
    f.permissions.screenRecording = c.screen;
    f.permissions.accessibility = c.accessibility;
    f.windows.pointer = platform::GlobalPoint{1, 2};
    EXPECT_EQ(f.run(c.handler, c.line), c.expected);
    const bool ok = std::string(c.expected) == R"({"ok":true})";
    EXPECT_EQ(f.windows.focused.size(), ok ? 1U : 0U);
    EXPECT_EQ(f.windows.listReads, 0);
    EXPECT_EQ(f.windows.pointerReads, 0);
  }
}

TEST(CursorPosition, AnswersThePointerInPointsOrSaysItIsUnavailable) {
  Fixture f;
  f.windows.pointer = platform::GlobalPoint{-640.5, 200.25};
  EXPECT_EQ(f.run(handleCursorPosition, R"({"id":1,"cmd":"cursor_position"})"), R"({"ok":true,"x":-640.5,"y":200.25})");
  f.windows.pointer.reset();
  EXPECT_EQ(f.run(handleCursorPosition, R"({"id":2,"cmd":"cursor_position"})"),
            R"({"ok":false,"error":"cursor_unavailable"})");
}

TEST(Windows, ListsFrontToBackWithTheFrameLeftOutWhereThereIsNone) {
  Fixture f;
  EXPECT_EQ(f.run(handleWindows, R"({"id":1,"cmd":"windows"})"), R"({"ok":true,"windows":[]})");
  f.windows.windows = {
      {4194317, {"debian-xterm", "XTerm", 4242}, "shell", platform::Rect{-10.5, 20, 484, 316}, true, false},
      {4194400, {"", "", 0}, "", std::nullopt, false, true},
  };
  EXPECT_EQ(f.run(handleWindows, R"({"id":2,"cmd":"windows"})"),
            R"({"ok":true,"windows":[)"
            R"({"id":4194317,"bundle_id":"debian-xterm","name":"XTerm","pid":4242,"title":"shell",)"
            R"("x":-10.5,"y":20.0,"w":484.0,"h":316.0,"focused":true,"minimized":false},)"
            R"({"id":4194400,"bundle_id":"","name":"","pid":0,"title":"","focused":false,"minimized":true}]})");
}

TEST(FocusWindow, EachOutcomeHasItsAnswerAndTheWaitIsBounded) {
  const std::pair<FocusOutcome, const char *> cases[] = {
      {FocusOutcome::Focused, R"({"ok":true})"},
      {FocusOutcome::UnknownWindow, R"({"ok":false,"error":"unknown_window"})"},
      {FocusOutcome::Refused, R"({"ok":false,"error":"focus_refused"})"},
      {FocusOutcome::TimedOut, R"({"ok":false,"error":"focus_timed_out"})"},
  };
  for (const auto &[outcome, expected] : cases) {
    SCOPED_TRACE(expected);
    Fixture f;
    f.windows.focusOutcome = outcome;
    // The request's own id is not the window's.
    EXPECT_EQ(f.run(handleFocusWindow, R"({"id":9,"cmd":"focus_window","window":-3})"), expected);
    ASSERT_EQ(f.windows.focused.size(), 1U);
    EXPECT_EQ(f.windows.focused[0].first, -3);
    EXPECT_EQ(f.windows.focused[0].second, kFocusWait);
  }
}

} // namespace
} // namespace quillmar::queries
