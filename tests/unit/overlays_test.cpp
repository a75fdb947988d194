// The overlay controllers on a manual clock: placement, glide, waits, pulses, hiding, frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/overlays/cursor_overlay.h"
#include "main/overlays/presence_overlay.h"
#include "main/overlays/scheduled_cursor_window.h"
#include "tests/support/fakes.h"

namespace quillmar::overlays {
namespace {

// Runs scheduled work when the test moves time forward; work scheduled for the same moment runs
// in the order it was scheduled.
class ManualClock final : public Scheduler {
public:
  void after(double seconds, std::function<void()> work) override {
    // The key pairs the due time with a running number, so steps due at the same moment stay apart
    // in the map and run in scheduling order.
    tasks_.emplace(std::make_pair(now + seconds, next_++), std::move(work));
  }
  void advanceTo(double time) {
    // The small tolerance lets a step run when its due time, a floating-point sum such as 0.5 +
    // 1.4, lands a hair past the time asked for. The first task is looked up again on every round,
    // so work that a step schedules within the range runs in the same call.
    while (!tasks_.empty() && tasks_.begin()->first.first <= time + 1e-9) {
      // The task leaves the map before it runs, because it may schedule more work.
      auto task = tasks_.extract(tasks_.begin());
      // Time stops at the step's own due moment, so log stamps and any delays the step starts
      // count from there and not from the target time.
      now = task.key().first;
      task.mapped()();
    }
    now = time;
  }
  double clock() const override { return now; }
  double now = 0;

private:
  std::map<std::pair<double, int>, std::function<void()>> tasks_;
  int next_ = 0;
};

// A window whose animations run on the manual clock (linearly, which is enough to tell a
// visible window from a faded one) and which logs what the overlay does with it. One that plays
// ahead takes the pulse and the fade-out as planned steps of its own, dropped or kept in by the
// next show's first call; one that does not is played by ScheduledCursorWindow.
class ClockWindow final : public CursorWindow {
public:
  explicit ClockWindow(ManualClock &clock, std::vector<std::string> &log, bool ahead = false)
      : clock_(clock), log_(log), ahead_(ahead) {}

  bool isVisible() const override { return visible_; }
  double alpha() const override {
    if (!fade_)
      return alpha_;
    const double t = std::min(1.0, (clock_.now - fade_->start) / fade_->seconds);
    return fade_->from + (fade_->to - fade_->from) * t;
  }
  Frame frame() const override { return frame_; }
  void setFrame(const Frame &frame) override {
    newShow();
    interrupt(glide_);
    frame_ = frame;
  }
  void setAlpha(double alpha) override {
    newShow();
    interrupt(fade_);
    alpha_ = alpha;
  }
  void orderFront() override {
    newShow();
    visible_ = true;
  }
  void orderOut() override {
    visible_ = false;
    record("out");
  }
  void animateFrame(const Frame &to, double seconds, Curve curve, std::function<void()> done) override {
    newShow();
    interrupt(glide_);
    EXPECT_EQ(curve, Curve::EaseInEaseOut);
    glide_ = Animation{clock_.now, seconds, 0, 0, std::move(done), ++token_};
    glides.push_back({to, seconds});
    clock_.after(seconds, [this, to, token = token_] {
      if (!glide_ || glide_->token != token)
        return;
      frame_ = to;
      finish(glide_);
    });
  }
  void animateAlpha(double to, double seconds, Curve curve, std::function<void()> done) override {
    interrupt(fade_);
    EXPECT_EQ(curve, Curve::Default);
    record("fade");
    fade_ = Animation{clock_.now, seconds, alpha_, to, std::move(done), ++token_};
    clock_.after(seconds, [this, to, token = token_] {
      if (!fade_ || fade_->token != token)
        return;
      alpha_ = to;
      finish(fade_);
    });
  }
  void pulse() override { record("pulse"); }
  void pulseLater(double seconds, bool afterGlide) override {
    EXPECT_TRUE(ahead_);
    if (afterGlide && glide_)
      seconds = glide_->start + glide_->seconds - clock_.now;
    clock_.after(seconds, [this, show = shows_] {
      if (show == shows_)
        record("pulse");
    });
  }
  void fadeOutAfter(double delay, double seconds, Curve curve) override {
    EXPECT_TRUE(ahead_);
    clock_.after(delay, [this, seconds, curve, show = shows_] {
      if (show != shows_)
        return;
      animateAlpha(0.0, seconds, curve, [this, show] {
        if (show == shows_)
          orderOut();
      });
    });
  }

  struct Glide {
    Frame to;
    double seconds;
  };
  std::vector<Glide> glides;

private:
  // Glides leave from and to at 0 and keep their target in the timer; only fades interpolate
  // between them.
  struct Animation {
    double start, seconds, from, to;
    std::function<void()> done;
    int token;
  };
  void record(const std::string &what) {
    char at[32];
    std::snprintf(at, sizeof at, "@%.2f", clock_.now);
    log_.push_back(what + at);
  }
  // An animation that another one replaces still reports its completion, at once.
  void interrupt(std::optional<Animation> &animation) {
    if (!animation)
      return;
    // A fade stops at its present opacity. This has to be read before finish() clears the
    // animation, because alpha() computes it from there.
    if (&animation == &fade_)
      alpha_ = alpha();
    finish(animation);
  }
  // The slot is emptied before the completion runs, so the completion may start another animation
  // in it without having that one wiped afterwards.
  void finish(std::optional<Animation> &animation) {
    auto done = std::move(animation->done);
    animation.reset();
    if (done)
      done();
    else
      EXPECT_TRUE(ahead_) << "only a window that plays ahead goes without its end";
  }
  void newShow() { ++shows_; }

  ManualClock &clock_;
  std::vector<std::string> &log_;
  bool visible_ = false;
  double alpha_ = 1.0;
  Frame frame_;
  std::optional<Animation> glide_, fade_;
  int token_ = 0;
  bool ahead_;
  int shows_ = 0; // the planned steps of an earlier show are dropped
};

// The window under the overlay: one that plays its later steps itself, or one played from the
// scheduler.
std::unique_ptr<CursorWindow> clockWindow(ManualClock &clock, Scheduler &scheduler, std::vector<std::string> &log,
                                          bool ahead, ClockWindow **made = nullptr) {
  auto w = std::make_unique<ClockWindow>(clock, log, ahead);
  if (made != nullptr)
    *made = w.get();
  if (ahead)
    return w;
  return std::make_unique<ScheduledCursorWindow>(std::move(w), scheduler);
}

struct CursorFixture {
  explicit CursorFixture(bool ahead = false)
      : overlay(screen, [this, ahead] {
          ++windowsMade;
          return clockWindow(clock, clock, log, ahead, &window);
        }) {}
  testing::FixedScreen screen;
  ManualClock clock;
  std::vector<std::string> log;
  ClockWindow *window = nullptr;
  int windowsMade = 0;
  CursorOverlay overlay;
};

// One call to the overlay: when it comes, in seconds, its arguments, and the wait it must return,
// in microseconds.
struct Show {
  double at;
  double x, y;
  bool click;
  std::uint32_t wait;
};

struct Scenario {
  const char *name;
  std::vector<Show> shows;
  std::vector<std::string> log; // everything until 10 s after the last show
};

// The same steps at the same times whether the window plays them from frames planned ahead or
// from the scheduler.
class CursorScenarios : public ::testing::TestWithParam<bool> {};

TEST_P(CursorScenarios, OnAManualClock) {
  const Scenario scenarios[] = {
      {"first show with click is placed and pulses after 0.1 s",
       {{0, 500, 300, true, 120000}},
       {"pulse@0.10", "fade@1.40", "out@1.65"}},
      {"first show without click is placed and never pulses", {{0, 500, 300, false, 0}}, {"fade@1.40", "out@1.65"}},
      {"a short glide lasts 0.15 s",
       {{0, 0, 0, false, 0}, {0.5, 100, 0, true, 200000}},
       {"pulse@0.65", "fade@1.90", "out@2.15"}},
      {"just under 390 points is still the shortest glide",
       {{0, 0, 0, false, 0}, {0.5, 389, 0, true, 200000}},
       {"pulse@0.65", "fade@1.90", "out@2.15"}},
      {"exactly 520 points glides 0.2 s",
       {{0, 0, 0, false, 0}, {0.5, 0, 520, true, 250000}},
       {"pulse@0.70", "fade@1.90", "out@2.15"}},
      {"780 points glides 0.3 s",
       {{0, 0, 0, false, 0}, {0.5, 780, 0, true, 350000}},
       {"pulse@0.80", "fade@1.90", "out@2.15"}},
      {"beyond 1040 points the glide stays at 0.4 s",
       {{0, 0, 0, false, 0}, {0.5, 3000, 2000, true, 450000}},
       {"pulse@0.90", "fade@1.90", "out@2.15"}},
      {"a glide without click waits as long and never pulses",
       {{0, 0, 0, true, 120000}, {0.5, 3000, 0, false, 450000}},
       {"pulse@0.10", "fade@1.90", "out@2.15"}},
      {"a show after the fade is a placement again",
       {{0, 0, 0, false, 0}, {2.0, 900, 500, true, 120000}},
       {"fade@1.40", "out@1.65", "pulse@2.10", "fade@3.40", "out@3.65"}},
      {"two shows 1 s apart hide 1.4 s after the second",
       {{0, 0, 0, false, 0}, {1.0, 10, 0, false, 200000}},
       {"fade@2.40", "out@2.65"}},
      {"a stale arrival step does not pulse",
       {{0, 0, 0, true, 120000}, {0.05, 10, 0, true, 200000}},
       {"pulse@0.20", "fade@1.45", "out@1.70"}},
      {"a show early in the fade glides and keeps the window in",
       {{0, 0, 0, false, 0}, {1.45, 10, 0, true, 200000}},
       {"fade@1.40", "pulse@1.60", "fade@2.85", "out@3.10"}},
      {"a show late in the fade is placed at full opacity",
       {{0, 0, 0, false, 0}, {1.6, 10, 0, true, 120000}},
       {"fade@1.40", "pulse@1.70", "fade@3.00", "out@3.25"}},
  };
  for (const Scenario &s : scenarios) {
    SCOPED_TRACE(s.name);
    CursorFixture f(GetParam());
    for (const Show &show : s.shows) {
      f.clock.advanceTo(show.at);
      EXPECT_EQ(f.overlay.show(show.x, show.y, show.click), show.wait) << "show at " << show.at;
    }
    f.clock.advanceTo(s.shows.back().at + 10);
    EXPECT_EQ(f.log, s.log);
    EXPECT_EQ(f.windowsMade, 1);
    EXPECT_EQ(f.overlay.shows, static_cast<std::int64_t>(s.shows.size()));
  }
}

// Both modes are held to the same expected logs, so a change in timing has to be made in the
// overlay's schedule and in its planned steps alike.
INSTANTIATE_TEST_SUITE_P(CursorOverlay, CursorScenarios, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &p) { return p.param ? "PlayedAhead" : "Scheduled"; });

// Counts what the overlay schedules on the manual clock.
class CountingScheduler final : public Scheduler {
public:
  explicit CountingScheduler(ManualClock &clock) : clock_(clock) {}
  void after(double seconds, std::function<void()> work) override {
    ++scheduled;
    clock_.after(seconds, std::move(work));
  }
  double clock() const override { return clock_.now; }
  int scheduled = 0;

private:
  ManualClock &clock_;
};

TEST(CursorOverlay, ShowsInQuickSuccessionWakeTheHideCheckOnceAtTheLastOnesTime) {
  ManualClock clock;
  CountingScheduler counting(clock);
  testing::FixedScreen screen;
  std::vector<std::string> log;
  CursorOverlay overlay(screen, [&] { return clockWindow(clock, counting, log, false); });
  for (int i = 0; i < 10; ++i) {
    clock.advanceTo(0.3 * i);
    overlay.show(100 + 10 * (i % 2), 100, false);
  }
  clock.advanceTo(10);
  EXPECT_EQ(log, (std::vector<std::string>{"fade@4.10", "out@4.35"}));
  // Due at 1.4, 2.6 and 3.8 it finds a newer show, and waits for that one's time.
  EXPECT_EQ(counting.scheduled, 4) << "one fade check per show would be 10";
}

TEST(CursorOverlay, FramePutsTheTipOnTheTargetThroughTheGlobalSpace) {
  struct Case {
    platform::GlobalSpace space;
    double x, y;
    Frame frame;
  };
  // The target is scaled, moved by the space's origin (already in pixels), rounded and clamped to
  // 16 bits, and only then is the tip's offset taken off. In the second case 1280 + 500 - 10 =
  // 1770.
  const Case cases[] = {
      {{0, 0, 1.0}, 500, 300, {490, 290, 48, 56}},
      {{1280, 0, 1.0}, 500, 300, {1770, 290, 48, 56}}, // primary right of the root origin
      {{0, 100, 1.0}, -20, 0, {-30, 90, 48, 56}},      // on a monitor left of the primary
      {{0, 0, 1.0}, 500.4, 300.6, {490, 291, 48, 56}},
      {{0, 0, 1.0}, 1e12, -1e12, {32767 - 10, -32768 - 10, 48, 56}},
      // At 200 % the arrow is twice the pixels and its tip 20 pixels in, on the target's pixel.
      {{0, 0, 2.0}, 500, 300, {980, 580, 96, 112, 2.0}},
      {{1280, 0, 2.0}, 0.25, 0.75, {1261, -18, 96, 112, 2.0}}, // pixels (1280.5, 1.5) round to (1281, 2)
      // At 125 % the tip lies 12.5 pixels in, inside pixel 12: the target (12.5, 16.25) is (13, 16).
      {{0, 0, 1.25}, 10, 13, {1, 4, 60, 70, 1.25}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(cursorFrame(c.space, c.x, c.y), c.frame) << c.x << "," << c.y;
}

TEST(CursorOverlay, GlidesFromWhereTheWindowIsToTheNewFrame) {
  CursorFixture f;
  f.screen.space = {1280, 0, 1.0};
  f.overlay.show(500, 300, false);
  EXPECT_EQ(f.window->frame(), (Frame{1770, 290, 48, 56}));
  EXPECT_TRUE(f.window->isVisible());
  // The window is still up, as hiding would begin at 1.4, so the next show glides; the first was a
  // placement and left no glide behind.
  f.clock.advanceTo(0.3);
  // 1040 points away along a diagonal of a 3-4-5 triangle.
  EXPECT_EQ(f.overlay.show(500 + 624, 300 + 832, false), 450000u);
  ASSERT_EQ(f.window->glides.size(), 1u);
  EXPECT_EQ(f.window->glides[0].to, (Frame{2394, 1122, 48, 56}));
  EXPECT_DOUBLE_EQ(f.window->glides[0].seconds, 0.4);
  f.clock.advanceTo(0.7);
  EXPECT_EQ(f.window->frame(), (Frame{2394, 1122, 48, 56}));
}

// Between the limits the time is distance / 2600, so 650 points give 0.25 s; 390 and 1040 are
// exactly where the limits take over.
TEST(CursorOverlay, GlideDurationIsClamped) {
  EXPECT_DOUBLE_EQ(glideDuration(0), 0.15);
  EXPECT_DOUBLE_EQ(glideDuration(390), 0.15);
  EXPECT_DOUBLE_EQ(glideDuration(650), 0.25);
  EXPECT_DOUBLE_EQ(glideDuration(1040), 0.4);
  EXPECT_DOUBLE_EQ(glideDuration(1e9), 0.4);
}

TEST(CursorOverlay, ScheduledStepsOfAGoneOverlayDoNothing) {
  ManualClock clock;
  testing::FixedScreen screen;
  std::vector<std::string> log;
  {
    CursorOverlay overlay(screen, [&] { return clockWindow(clock, clock, log, false); });
    overlay.show(1, 2, true);
  }
  clock.advanceTo(5); // the pulse and hide steps find the overlay gone
  EXPECT_TRUE(log.empty());
}

class RecordingPresenceWindow final : public PresenceWindow {
public:
  bool isVisible() const override { return visible; }
  double alpha() const override { return 1; }
  Frame frame() const override { return current; }
  void setFrame(const Frame &f) override { current = f; }
  void setAlpha(double) override { ADD_FAILURE() << "the presence frame never changes its opacity"; }
  void orderFront() override { visible = true; }
  void orderOut() override { visible = false; }
  // The presence frame only jumps to its place, so any animation fails the test.
  void animateFrame(const Frame &, double, Curve, std::function<void()>) override { ADD_FAILURE(); }
  void animateAlpha(double, double, Curve, std::function<void()>) override { ADD_FAILURE(); }
  void setLabel(const std::string &l) override { label = l; }
  bool visible = false;
  Frame current;
  std::string label;
};

TEST(PresenceOverlay, FrameCoversTheNormalisedRegion) {
  struct Case {
    platform::GlobalSpace space;
    Region region;
    Frame frame;
  };
  // Negative sizes are turned round first: 900 with width -800 starts at 100. Each edge is then
  // rounded by itself and the size is their difference, so 10.4 and 20.6 become 10 and 21, a width
  // of 11, not the 10 that rounding the width would give.
  const Case cases[] = {
      {{0, 0, 1.0}, {100, 50, 800, 600}, {100, 50, 800, 600}},
      {{0, 0, 1.0}, {900, 50, -800, 600}, {100, 50, 800, 600}},
      {{0, 0, 1.0}, {100, 650, 800, -600}, {100, 50, 800, 600}},
      {{1280, 0, 1.0}, {100, 50, 800, 600}, {1380, 50, 800, 600}},
      {{0, 0, 1.0}, {10.4, 10.4, 10.2, 10.2}, {10, 10, 11, 11}}, // edges round like points do
      {{0, 0, 1.0}, {100, 50, 0, 0}, {100, 50, 1, 1}},           // X has no empty windows
      {{0, 0, 1.0}, {-1e9, -1e9, 2e9, 2e9}, {-32768, -32768, 65535, 65535}},
      {{0, 0, 2.0}, {100, 50, 800, 600}, {200, 100, 1600, 1200, 2.0}},
      {{1280, 0, 2.0}, {0.25, 0.25, 10.25, 10.25}, {1281, 1, 20, 20, 2.0}}, // both edges round as points do
  };
  for (const Case &c : cases)
    EXPECT_EQ(presenceFrame(c.space, c.region), c.frame) << c.region.x << "," << c.region.w;
}

TEST(PresenceOverlay, OneWindowMovedRelabelledAndOrderedOut) {
  testing::FixedScreen screen;
  int made = 0;
  RecordingPresenceWindow *window = nullptr;
  PresenceOverlay overlay(screen, [&] {
    ++made;
    auto w = std::make_unique<RecordingPresenceWindow>();
    window = w.get();
    return w;
  });
  overlay.hide(); // nothing to hide yet, and nothing is created for it
  EXPECT_EQ(made, 0);
  overlay.show({100, 50, 800, 600}, "first");
  // An empty label has to replace the earlier one, not leave "first" standing.
  overlay.show({0, 0, 10, 10}, "");
  EXPECT_EQ(made, 1);
  EXPECT_EQ(window->current, (Frame{0, 0, 10, 10}));
  EXPECT_EQ(window->label, "");
  EXPECT_TRUE(window->visible);
  overlay.hide();
  EXPECT_FALSE(window->visible);
  // Showing after a hide must bring the same window back; the count below stays at one.
  overlay.show({1, 2, 3, 4}, "again");
  EXPECT_TRUE(window->visible);
  EXPECT_EQ(made, 1);
}

} // namespace
} // namespace quillmar::overlays
