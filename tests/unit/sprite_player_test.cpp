// The sprite player's thread against a recording sprite: frames at their times and in order,
// replaced while playing, stopped, reported, and the owner's own requests never interleaved with
// a frame's. Runs under the thread sanitizer too (label unit-threads).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/platform/sprite_player.h"

namespace quillmar::platform {
namespace {

using namespace std::chrono_literals;
using Clock = SpritePlayer::Clock;

// Records each request with the time it came, and fails when two come at once.
class RecordingSprite final : public OverlaySprite {
public:
  struct Call {
    std::string what;
    int a = 0, b = 0;
    Clock::time_point at;
  };
  bool translucent() const override { return true; }
  std::uint64_t id() const override { return 1; }
  int keep(std::span<const std::uint32_t>, int, int, std::span<const RootRect>) override {
    record("keep");
    return 0;
  }
  void drop(int) override { record("drop"); }
  void show(int image) override { record("show", image); }
  void reshape(std::span<const RootRect> shape) override { record("reshape", static_cast<int>(shape.size())); }
  void setOpacity(double opacity) override { record("opacity", static_cast<int>(opacity * 100)); }
  void place(const RootRect &frame) override { record("place", frame.x, frame.y); }
  void move(int x, int y) override { record("move", x, y); }
  void raise() override { record("raise"); }
  void unmap() override { record("unmap"); }

  // Read only while the player is held or gone.
  std::vector<Call> calls;
  std::atomic<int> overlapped{0};

private:
  void record(const char *what, int a = 0, int b = 0) {
    // The sprite is plain, not thread-safe: a request while another is in progress is a fault.
    if (busy_.exchange(true))
      ++overlapped;
    calls.push_back({what, a, b, Clock::now()});
    std::this_thread::sleep_for(10us);
    busy_.store(false);
  }
  std::atomic<bool> busy_{false};
};

SpriteTimeline movesAt(Clock::time_point first, int count, int fromX, std::chrono::milliseconds step = 16ms) {
  SpriteTimeline timeline;
  for (int i = 0; i < count; ++i) {
    SpriteFrame frame;
    frame.due = first + i * step;
    frame.moves = true;
    frame.x = fromX + i;
    frame.y = 7;
    timeline.frames.push_back(frame);
  }
  return timeline;
}

// Waits until `done` holds of the player, asked while holding it.
template <typename Done> bool waitUntil(SpritePlayer &player, Done done, std::chrono::milliseconds timeout = 3s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    {
      auto hold = player.hold();
      if (done(hold))
        return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Waits until the player has nothing left to play.
bool waitIdle(SpritePlayer &player, std::chrono::milliseconds timeout = 3s) {
  return waitUntil(
      player, [&](const auto &hold) { return !player.playing(hold); }, timeout);
}

TEST(SpritePlayer, PlaysEachFrameInOrderNoEarlierThanItsTimeThenBlocks) {
  RecordingSprite sprite;
  std::atomic<int> reports{0};
  SpritePlayer player([&] { ++reports; });
  const Clock::time_point first = Clock::now() + 16ms;
  {
    auto hold = player.hold();
    SpriteTimeline timeline = movesAt(first, 8, 100);
    timeline.frames[3].show = 5;
    timeline.frames[4].shape = 0;
    timeline.shapes.push_back({{0, 0, 2, 2}, {4, 4, 1, 1}});
    timeline.frames[5].opacity = 0.5;
    timeline.frames[7].reported = true;
    player.play(hold, sprite, std::move(timeline));
  }
  ASSERT_TRUE(waitIdle(player));
  // The listener runs after its frame counts as played, once the hold is let go.
  for (const auto deadline = Clock::now() + 1s; reports.load() == 0 && Clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  auto hold = player.hold();
  EXPECT_EQ(player.played(hold), 8u);
  EXPECT_EQ(player.lastPlayed(hold), first + 7 * 16ms);
  std::vector<std::string> order;
  for (const auto &call : sprite.calls)
    order.push_back(call.what);
  EXPECT_EQ(order, (std::vector<std::string>{"move", "move", "move", "move", "show", "move", "reshape", "move",
                                             "opacity", "move", "move"}));
  int moveIndex = 0;
  for (const auto &call : sprite.calls)
    if (call.what == "move") {
      EXPECT_EQ(call.a, 100 + moveIndex);
      EXPECT_GE(call.at, first + moveIndex * 16ms) << "frame " << moveIndex << " early";
      ++moveIndex;
    }
  EXPECT_EQ(sprite.calls[6].a, 2) << "the frame's shape";
  EXPECT_EQ(sprite.calls[8].a, 50);
  EXPECT_EQ(reports.load(), 1);
  EXPECT_EQ(sprite.overlapped.load(), 0);
}

// A task handed to the player runs once on its thread at its time, between frames, replaced by a
// later one and dropped by an empty one; it takes the hold itself and may plan frames.
TEST(SpritePlayer, ATaskRunsOnceAtItsTimeOnThePlayersThreadAndMayPlayFrames) {
  RecordingSprite sprite;
  SpritePlayer player(nullptr);
  const Clock::time_point start = Clock::now();
  std::atomic<int> dropped{0}, replaced{0}, ran{0};
  std::atomic<std::int64_t> ranAt{0};
  const std::thread::id owner = std::this_thread::get_id();
  std::atomic<bool> onOwner{false};
  {
    auto hold = player.hold();
    player.play(hold, sprite, movesAt(start + 16ms, 10, 0)); // frames until about 160 ms
    player.callAt(hold, start + 30ms, [&] { ++dropped; });
    player.callAt(hold, start + 20ms, [&] { ++replaced; });
    player.callAt(hold, start + 60ms, [&] {
      ranAt = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
      onOwner = std::this_thread::get_id() == owner;
      ++ran;
      auto inner = player.hold();
      // Frames from the task replace those not yet played.
      player.play(inner, sprite, movesAt(Clock::now() + 16ms, 2, 500));
    });
  }
  ASSERT_TRUE(waitIdle(player));
  {
    auto hold = player.hold();
    ASSERT_FALSE(sprite.calls.empty());
    EXPECT_EQ(sprite.calls.back().a, 501) << "the task's frames played last";
  }
  // A task dropped by an empty one has not run once its time is past.
  const Clock::time_point droppedAt = Clock::now() + 20ms;
  {
    auto hold = player.hold();
    player.callAt(hold, droppedAt, [&] { ++dropped; });
    player.callAt(hold, {}, nullptr);
  }
  std::this_thread::sleep_until(droppedAt + 16ms);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(replaced.load(), 0);
  EXPECT_EQ(dropped.load(), 0);
  EXPECT_GE(ranAt.load(), 60000) << "not before its time";
  EXPECT_FALSE(onOwner.load());
  EXPECT_EQ(sprite.overlapped.load(), 0);
}

TEST(SpritePlayer, ReplacedFramesPlayFromTheNewTimelineAndStoppedOnesNever) {
  RecordingSprite sprite;
  SpritePlayer player(nullptr);
  const Clock::time_point first = Clock::now() + 16ms;
  {
    auto hold = player.hold();
    player.play(hold, sprite, movesAt(first, 30, 0));
  }
  ASSERT_TRUE(waitUntil(player, [&](const auto &hold) { return player.played(hold) >= 3; }));
  std::size_t playedBefore = 0;
  {
    // Replaced mid-way from the next frame on the same grid: the old frames not played are not.
    auto hold = player.hold();
    playedBefore = player.played(hold);
    ASSERT_TRUE(player.playing(hold));
    player.play(hold, sprite, movesAt(player.nextDue(hold), 3, 1000));
  }
  ASSERT_TRUE(waitIdle(player));
  {
    auto hold = player.hold();
    ASSERT_EQ(sprite.calls.size(), playedBefore + 3);
    for (std::size_t i = 0; i < playedBefore; ++i)
      EXPECT_LT(sprite.calls[i].a, 30);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(sprite.calls[playedBefore + i].a, 1000 + static_cast<int>(i));
    // An earlier frame than the one the thread sleeps for wakes it.
    player.play(hold, sprite, movesAt(Clock::now() + 10s, 1, 0));
  }
  std::this_thread::sleep_for(5ms);
  {
    auto hold = player.hold();
    player.play(hold, sprite, movesAt(Clock::now() + 5ms, 1, 77));
  }
  ASSERT_TRUE(waitIdle(player, 1s));
  std::size_t count = 0;
  const Clock::time_point stoppedFirst = Clock::now() + 20ms;
  {
    auto hold = player.hold();
    EXPECT_EQ(sprite.calls.back().a, 77);
    count = sprite.calls.size();
    player.play(hold, sprite, movesAt(stoppedFirst, 5, 0));
    player.stop(hold);
    EXPECT_FALSE(player.playing(hold));
  }
  // Past the last stopped frame's time, none has played.
  std::this_thread::sleep_until(stoppedFirst + 4 * 16ms + 16ms);
  auto hold = player.hold();
  EXPECT_EQ(sprite.calls.size(), count) << "stopped frames never play";
}

// A sprite whose window system times the frames itself: it only takes timelines.
class TimingSprite final : public OverlaySprite {
public:
  bool translucent() const override { return true; }
  std::uint64_t id() const override { return 2; }
  int keep(std::span<const std::uint32_t>, int, int, std::span<const RootRect>) override { return 0; }
  void drop(int) override {}
  void show(int) override { ++requests; }
  void reshape(std::span<const RootRect>) override { ++requests; }
  void setOpacity(double) override { ++requests; }
  void place(const RootRect &) override {}
  void move(int, int) override { ++requests; }
  void raise() override {}
  void unmap() override {}
  bool timesFrames() const override { return true; }
  bool scheduleFrames(const SpriteTimeline &timeline) override {
    scheduled.push_back(timeline.frames.size());
    return true;
  }
  std::vector<std::size_t> scheduled; // read while the player is held
  std::atomic<int> requests{0};
};

TEST(SpritePlayer, FramesTheServerTimesCountAsPlayedAtTheirTimeAndOnlyReportsWake) {
  TimingSprite sprite;
  std::atomic<int> reports{0};
  std::atomic<Clock::time_point> reportedAt{};
  SpritePlayer player([&] {
    reportedAt.store(Clock::now());
    ++reports;
  });
  const Clock::time_point first = Clock::now() + 30ms;
  {
    auto hold = player.hold();
    SpriteTimeline timeline = movesAt(first, 6, 0);
    timeline.frames[3].reported = true;
    player.play(hold, sprite, std::move(timeline));
    EXPECT_TRUE(player.timed(hold));
    EXPECT_EQ(player.played(hold), 0u);
    EXPECT_EQ(player.nextDue(hold), first);
  }
  std::this_thread::sleep_until(first + 2 * 16ms + 8ms);
  {
    auto hold = player.hold();
    EXPECT_EQ(player.played(hold), 3u) << "the frames whose time has come";
    EXPECT_EQ(player.lastPlayed(hold), first + 2 * 16ms);
  }
  ASSERT_TRUE(waitIdle(player));
  const auto deadline = Clock::now() + 1s;
  while (reports.load() == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(reports.load(), 1);
  EXPECT_GE(reportedAt.load(), first + 3 * 16ms) << "reported no earlier than its frame";
  auto hold = player.hold();
  EXPECT_EQ(sprite.scheduled, std::vector<std::size_t>{6});
  EXPECT_EQ(sprite.requests.load(), 0) << "the player made none of the frames' requests";
}

TEST(SpritePlayer, OwnerRequestsBetweenFramesNeverOverlapThem) {
  RecordingSprite sprite;
  {
    SpritePlayer player(nullptr);
    const auto end = Clock::now() + 400ms;
    // The owner replaces the frames and makes its own requests while the thread plays at a fast
    // pace: everything comes one request at a time.
    while (Clock::now() < end) {
      {
        auto hold = player.hold();
        sprite.raise();
        player.play(hold, sprite, movesAt(Clock::now(), 20, 0, 1ms));
      }
      std::this_thread::sleep_for(3ms);
    }
    // Gone while frames are left: the thread stops without playing them.
  }
  EXPECT_EQ(sprite.overlapped.load(), 0);
  EXPECT_GT(sprite.calls.size(), 100u);
}

} // namespace
} // namespace quillmar::platform
