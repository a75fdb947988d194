// An overlay sprite's animation frames, played at their times on a thread of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "main/platform/overlay_sprite.h"

namespace quillmar::platform {

// What one frame of an animation changes on a sprite, at `due`: each part left at its "none"
// value sends nothing.
struct SpriteFrame {
  std::chrono::steady_clock::time_point due;
  bool moves = false; // to (x, y)
  int x = 0, y = 0;
  int show = -1;         // a kept image shown, with its own shape
  int shape = -1;        // index in SpriteTimeline::shapes: the window cut to it (after `show`)
  double opacity = -1;   // the translucent window's opacity, 0 to 1
  bool reported = false; // the player's listener is told once this frame has played
};

// The frames of the animations playing, at their times (ascending), and the shapes they cut to.
struct SpriteTimeline {
  std::vector<SpriteFrame> frames;
  std::vector<std::vector<RootRect>> shapes;
};

// Plays a timeline on a sprite from a thread of its own: the thread sleeps to each frame's time
// (absolute deadlines on the monotonic clock), makes the frame's few requests and sleeps again;
// with nothing left to play it blocks without waking. Whoever owns the sprite computes the frames
// beforehand (on its own thread) and replaces them whenever an animation starts, stops or
// changes; it uses the sprite itself only while it holds the player (see Hold), so that its
// requests and the frames' never interleave. The listener runs on the player's thread, without
// the hold, after each frame marked `reported` played.
class SpritePlayer {
public:
  using Clock = std::chrono::steady_clock;

  explicit SpritePlayer(std::function<void()> listener);
  // Stops the thread; the frames not yet played are not.
  ~SpritePlayer();
  SpritePlayer(const SpritePlayer &) = delete;
  SpritePlayer &operator=(const SpritePlayer &) = delete;

  // No frame plays while a Hold lives.
  class Hold {
  public:
    explicit Hold(SpritePlayer &player) : lock_(player.mutex_) {}

  private:
    std::unique_lock<std::mutex> lock_;
  };
  Hold hold() { return Hold(*this); }

  // How many frames of the current timeline have played (while held).
  std::size_t played(const Hold &) const { return next_; }
  // Whether frames of it are left to play (while held).
  bool playing(const Hold &) const { return next_ < timeline_.frames.size(); }
  // The time of the last frame played of any timeline, the epoch before the first.
  Clock::time_point lastPlayed(const Hold &) const { return lastDue_; }
  // The time of the next frame to play (while held and playing).
  Clock::time_point nextDue(const Hold &) const { return timeline_.frames[next_].due; }
  // Replaces the frames not yet played with `timeline`, to play on `sprite` (while held).
  void play(const Hold &, OverlaySprite &sprite, SpriteTimeline timeline);
  // Drops the frames not yet played (while held); the sprite is no longer used.
  void stop(const Hold &);

private:
  void run();

  std::function<void()> listener_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  OverlaySprite *sprite_ = nullptr;
  SpriteTimeline timeline_;
  std::size_t next_ = 0;
  Clock::time_point lastDue_{};
  Clock::time_point sleepingUntil_ = Clock::time_point::max(); // the thread's deadline, max when idle
  bool quit_ = false;
  std::thread thread_; // last: started when everything above is ready
};

} // namespace quillmar::platform
