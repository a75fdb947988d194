// Display listing, the frontmost application's window choice and the launch paths, over fakes.
#include <gtest/gtest.h>

#include <thread>

#include "main/queries/displays.h"
#include "main/queries/frontmost.h"
#include "main/queries/launcher.h"
#include "main/service/request.h"
#include "tests/support/desktop_fixture.h"

namespace quillmar::queries {
namespace {

using platform::Rect;
using platform::WindowInfo;

using Fixture = testing::DesktopFixture;

// Each row gives the fake a display count, a list and a set of screens, then compares the
// handler's whole answer as text, so key order and number format (1280.0, not 1280) are checked
// too.
TEST(Displays, ListsEachDisplayWithSevenKeysInTheSystemsOrder) {
  struct Case {
    const char *what;
    // Set apart from the list so that the two can disagree: a count of 1 with {7, 3} listed
    // answers display 7 alone, and a count of 3 with {3} listed answers just the one.
    std::uint32_t counted;
    std::vector<platform::DisplayId> listed;
    platform::DisplayId mainId;
    // Pairs of display id and scale. The first pair naming a display gives its scale, a pair
    // without an id matches none, and a display without a pair gets 1.0.
    std::vector<platform::ScreenScale> screens;
    const char *displays;
  };
  // Display 7 lies left of and above the main display 3.
  const Case cases[] = {
      {"none", 0, {}, 0, {}, R"([])"},
      {"a screen without a display, then one per display",
       2,
       {3, 7},
       3,
       {{std::nullopt, 3.0}, {7, 2.0}, {3, 1.5}},
       R"([{"id":3,"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.5,"main":true},)"
       R"({"id":7,"x":-1440.0,"y":-100.5,"w":1440.0,"h":900.0,"scale":2.0,"main":false}])"},
      {"no screen names display 7",
       2,
       {7, 3},
       3,
       {{3, 2.0}},
       R"([{"id":7,"x":-1440.0,"y":-100.5,"w":1440.0,"h":900.0,"scale":1.0,"main":false},)"
       R"({"id":3,"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":2.0,"main":true}])"},
      {"two screens name display 3: the first counts",
       1,
       {3},
       3,
       {{3, 2.0}, {3, 3.0}},
       R"([{"id":3,"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":2.0,"main":true}])"},
      {"the list shrank after counting",
       3,
       {3},
       3,
       {},
       R"([{"id":3,"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.0,"main":true}])"},
      {"the list grew after counting",
       1,
       {7, 3},
       3,
       {},
       R"([{"id":7,"x":-1440.0,"y":-100.5,"w":1440.0,"h":900.0,"scale":1.0,"main":false}])"},
      {"the main display is not active",
       1,
       {7},
       3,
       {},
       R"([{"id":7,"x":-1440.0,"y":-100.5,"w":1440.0,"h":900.0,"scale":1.0,"main":false}])"},
      {"a display that vanished before its bounds were read",
       2,
       {3, 9},
       3,
       {},
       R"([{"id":3,"x":0.0,"y":0.0,"w":1280.0,"h":800.0,"scale":1.0,"main":true},)"
       R"({"id":9,"x":0.0,"y":0.0,"w":0.0,"h":0.0,"scale":1.0,"main":false}])"},
      {"the largest identifier stays positive",
       1,
       {0xFFFFFFFFu},
       0xFFFFFFFFu,
       {},
       R"([{"id":4294967295,"x":0.0,"y":0.0,"w":0.0,"h":0.0,"scale":1.0,"main":true}])"},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.displays.counted = c.counted;
    f.displays.listed = c.listed;
    f.displays.mainId = c.mainId;
    f.displays.screenList = c.screens;
    // Only 3 and 7 have bounds. Displays 9 and 4294967295 are still listed, with a rectangle of
    // zeros.
    f.displays.boundsOf = {{3, Rect{0, 0, 1280, 800}}, {7, Rect{-1440, -100.5, 1440, 900}}};
    // The row holds just the array, so the envelope is added around it here. The stray "x" in the
    // request must not change the answer.
    EXPECT_EQ(f.run(handleDisplays, R"({"id":1,"cmd":"displays","x":5})"),
              std::string(R"({"ok":true,"displays":)") + c.displays + "}")
        << c.what;
  }
}

TEST(Displays, CountsOnceListsOnceAndReadsTheMainDisplayOnce) {
  Fixture f;
  f.displays.counted = 2;
  f.displays.listed = {3, 7};
  f.displays.mainId = 3;
  listDisplays(f.displays);
  // The main display is read once, before the loop over displays, while the screens are read again
  // after each display's bounds. Reordering or caching these reads changes this list.
  EXPECT_EQ(f.displays.calls,
            (std::vector<std::string>{"count", "list", "main", "bounds 3", "screens", "bounds 7", "screens"}));
  // A fresh fixture counts no displays, and a count of zero ends the work before the list or the
  // main display is asked for.
  Fixture none;
  EXPECT_TRUE(listDisplays(none.displays).empty());
  EXPECT_EQ(none.displays.calls, (std::vector<std::string>{"count"}));
}

TEST(Frontmost, NoApplicationInFrontGivesTheEmptyEntryWithoutReadingWindows) {
  Fixture f;
  // Owner 0 equals the pid of the empty entry and 500 by 500 is large enough to qualify, so this
  // window would turn up in the answer if the list were searched with no application in front.
  f.windows.windows = std::vector<WindowInfo>{{0, Rect{0, 0, 500, 500}}};
  EXPECT_EQ(f.run(handleFrontmost, R"({"id":1,"cmd":"frontmost"})"),
            R"({"ok":true,"app":{"bundle_id":"","name":"","pid":0}})");
  EXPECT_EQ(f.windows.listReads, 0);
}

TEST(Frontmost, ChoosesTheLargestQualifyingWindowOfTheApplication) {
  // Owners are 64 bits wide here so that one row can use 42 + 2^32, whose low 32 bits are again
  // 42. Narrowing the owner before comparing would let that 900 by 900 window win.
  constexpr std::int64_t me = 42, other = 7;
  struct Case {
    const char *what;
    // No value means that the list could not be had, which differs from an empty list; both leave
    // the application's entry without a window.
    std::optional<std::vector<WindowInfo>> windows;
    std::optional<Rect> chosen;
  };
  // Both sides must reach 80 before areas are compared: 79.9 by 500 covers 39950 against 6400 for
  // 80 by 80, yet the smaller one is chosen. A later window must be strictly larger to win, so 100
  // by 200 keeps its place against 200 by 100, both 20000.
  const Case cases[] = {
      {"no window list", std::nullopt, std::nullopt},
      {"no windows", std::vector<WindowInfo>{}, std::nullopt},
      {"only windows below 80 in one side",
       std::vector<WindowInfo>{{me, Rect{0, 0, 79.9, 500}}, {me, Rect{0, 0, 500, 79.9}}, {me, Rect{0, 0, 20, 20}}},
       std::nullopt},
      {"80 by 80 qualifies, 79.9 by 500 does not",
       std::vector<WindowInfo>{{me, Rect{0, 0, 79.9, 500}}, {me, Rect{10, 20, 80, 80}}}, Rect{10, 20, 80, 80}},
      {"equal areas: the first listed stays",
       std::vector<WindowInfo>{{me, Rect{1, 1, 100, 200}}, {me, Rect{2, 2, 200, 100}}}, Rect{1, 1, 100, 200}},
      {"another process's larger window does not count",
       std::vector<WindowInfo>{{other, Rect{0, 0, 2000, 2000}}, {me, Rect{5, 5, 100, 100}}}, Rect{5, 5, 100, 100}},
      {"a later larger window replaces a smaller one",
       std::vector<WindowInfo>{{me, Rect{0, 0, 100, 100}}, {me, Rect{-50, -60, 300, 300}}}, Rect{-50, -60, 300, 300}},
      {"a later smaller window does not",
       std::vector<WindowInfo>{{me, Rect{0, 0, 300, 300}}, {me, Rect{9, 9, 100, 100}}}, Rect{0, 0, 300, 300}},
      {"windows without owner or bounds are passed over",
       std::vector<WindowInfo>{{std::nullopt, Rect{0, 0, 900, 900}}, {me, std::nullopt}, {me, Rect{3, 3, 90, 90}}},
       Rect{3, 3, 90, 90}},
      {"an owner that only matches in its low 32 bits is another process",
       std::vector<WindowInfo>{{me + (std::int64_t{1} << 32), Rect{0, 0, 900, 900}}, {me, Rect{3, 3, 90, 90}}},
       Rect{3, 3, 90, 90}},
  };
  for (const Case &c : cases) {
    Fixture f;
    f.windows.app = platform::RunningApp{"debian-xterm", "XTerm", static_cast<std::int32_t>(me)};
    f.windows.windows = c.windows;
    const AppEntry entry = frontmostApp(f.windows);
    EXPECT_EQ(entry, (AppEntry{"debian-xterm", "XTerm", me, c.chosen})) << c.what;
    EXPECT_EQ(f.windows.listReads, 1) << c.what;
    EXPECT_EQ(f.windows.askedPid, static_cast<std::int32_t>(me)) << "the list is asked for this process's windows";
  }
}

TEST(Frontmost, EntryCarriesTheWindowAsFourNumbersAndEmptyTextsStayEmpty) {
  Fixture f;
  // An application without an id is still reported: its id stays an empty text, is not filled from
  // the name, and does not stop the window search.
  f.windows.app = platform::RunningApp{"", "xclock", 9};
  f.windows.windows = std::vector<WindowInfo>{{9, Rect{-10, 20.5, 300, 200}}};
  EXPECT_EQ(f.run(handleFrontmost, R"({"id":1,"cmd":"frontmost"})"),
            R"({"ok":true,"app":{"bundle_id":"","name":"xclock","pid":9,)"
            R"("window":{"x":-10.0,"y":20.5,"w":300.0,"h":200.0}}})");
}

TEST(OpenApp, GateComesFirstEvenWithoutAnyField) {
  Fixture f;
  f.permissions.accessibility = false;
  f.launcher.installed = {{"debian-xterm", "debian-xterm"}};
  EXPECT_EQ(f.run(handleOpenApp, R"({"id":1,"cmd":"open_app","bundle_id":"debian-xterm"})"),
            R"({"ok":false,"error":"accessibility_denied"})");
  // With the permission granted, a request without fields answers open_app_failed, so this answer
  // shows that the permission is checked before the fields are.
  EXPECT_EQ(f.run(handleOpenApp, R"({"id":1,"cmd":"open_app"})"), R"({"ok":false,"error":"accessibility_denied"})");
  EXPECT_TRUE(f.launcher.calls.empty());
}

TEST(OpenApp, TakesTheIdPathWhenTheIdIsInstalledElseTheNamePath) {
  struct Case {
    const char *line;
    std::optional<bool> openResult;
    // What the fake answers when asked to open by name. It is true in rows that must not get that
    // far, so a wrong fallback after a failed opening by id would answer ok and be noticed.
    bool openedByName;
    const char *response;
    std::vector<std::string> calls;
  };
  const char *ok = R"({"ok":true})";
  const char *failed = R"({"ok":false,"error":"open_app_failed"})";
  // An id that resolves settles the outcome, even when its opening fails. An unknown id falls back
  // to the text; an empty id skips the lookup, and an empty or absent text skips the opening by
  // name. The text reaches the launcher as one unsplit name, semicolon included.
  const Case cases[] = {
      {R"({"id":1,"cmd":"open_app","bundle_id":"xterm","text":"Other"})",
       true,
       true,
       ok,
       {"applicationFor xterm", "open debian-xterm"}},
      {R"({"id":1,"cmd":"open_app","bundle_id":"xterm","text":"Other"})",
       false,
       true,
       failed,
       {"applicationFor xterm", "open debian-xterm"}},
      {R"({"id":1,"cmd":"open_app","bundle_id":"nope","text":"XTerm"})",
       true,
       true,
       ok,
       {"applicationFor nope", "by name XTerm"}},
      {R"({"id":1,"cmd":"open_app","bundle_id":"nope","text":"XTerm"})",
       true,
       false,
       failed,
       {"applicationFor nope", "by name XTerm"}},
      {R"({"id":1,"cmd":"open_app","bundle_id":"nope"})", true, true, failed, {"applicationFor nope"}},
      {R"({"id":1,"cmd":"open_app","bundle_id":"nope","text":""})", true, true, failed, {"applicationFor nope"}},
      {R"({"id":1,"cmd":"open_app","bundle_id":"","text":"XTerm"})", true, true, ok, {"by name XTerm"}},
      {R"({"id":1,"cmd":"open_app","text":"xterm; touch MARKER"})",
       true,
       false,
       failed,
       {"by name xterm; touch MARKER"}},
      {R"({"id":1,"cmd":"open_app"})", true, true, failed, {}},
  };
  for (const Case &c : cases) {
    Fixture f;
    // The id and what it resolves to differ, so the recorded calls show that the resolved
    // application is opened and not the id as sent.
    f.launcher.installed = {{"xterm", "debian-xterm"}};
    f.launcher.openResult = c.openResult;
    f.launcher.openedByName = c.openedByName;
    EXPECT_EQ(f.run(handleOpenApp, c.line), c.response) << c.line;
    EXPECT_EQ(f.launcher.calls, c.calls) << c.line;
  }
}

TEST(OpenApp, LaunchThatDoesNotCompleteInTimeFailsAndItsLateCompletionIsHarmless) {
  Fixture f;
  f.launcher.installed = {{"slow", "slow"}};
  // Without a result the fake never completes the opening by itself but keeps the completion in
  // its pending list, for the test to call later.
  f.launcher.openResult = std::nullopt;
  // The name comes before the id in this call. Although a name is given, the recorded calls hold
  // no opening by name: running out of time is a failure, not a reason to try the other path.
  EXPECT_FALSE(openApp(f.launcher, std::string("Other"), std::string("slow"), std::chrono::milliseconds(20)));
  ASSERT_EQ(f.launcher.pending.size(), 1u);
  EXPECT_EQ(f.launcher.calls, (std::vector<std::string>{"applicationFor slow", "open slow"}));
  // Nobody waits any more; the shared state must still be there to take the answer.
  std::thread late(f.launcher.pending[0], true);
  // Joined here so that the late call has ended before the fixture goes away.
  late.join();
}

// Completes each opening from a thread of its own, after openApplication has returned.
class ThreadedLauncher final : public platform::AppLauncher {
public:
  ~ThreadedLauncher() override {
    // Destroying a std::thread that is still joinable ends the program, and the thread may still
    // be inside the completion, so it is joined before the members go.
    if (worker.joinable())
      worker.join();
  }
  std::optional<std::string> applicationFor(const std::string &id) override { return id; }
  // Takes one opening per launcher, since assigning over a worker that is still joinable would end
  // the program. The result is copied when the call is made, so it must be set beforehand.
  void openApplication(const std::string &, std::function<void(bool)> completion) override {
    worker = std::thread([completion = std::move(completion), ok = result] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      completion(ok);
    });
  }
  // Refuses, so a success can only have come through the completion.
  bool openByName(const std::string &, std::chrono::milliseconds) override { return false; }
  bool result = true;
  std::thread worker;
};

TEST(OpenApp, CompletionFromAnotherThreadWithinTheWaitDecides) {
  // Running out of time also gives false, so it is the true round that proves the completion was
  // waited for; the false round shows that its value is passed on.
  for (const bool result : {true, false}) {
    ThreadedLauncher launcher;
    launcher.result = result;
    EXPECT_EQ(openApp(launcher, std::nullopt, std::string("app")), result);
  }
}

} // namespace
} // namespace quillmar::queries
