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

// Plays a timeline on a sprite from a thread of its own: the thread sleeps to each frame's time
// (absolute deadlines on the monotonic clock), makes the frame's few requests and sleeps again;
// with nothing left to play it blocks without waking. Where the sprite's window system times the
// frames itself (OverlaySprite::scheduleFrames), the thread wakes only for the frames to report
// and a frame counts as played once its time has come. Whoever owns the sprite computes the frames
// beforehand (on its own thread) and replaces them whenever an animation starts, stops or
// changes; it uses the sprite itself only while it holds the player (see Hold), so that its
// requests and the frames' never interleave. The listener runs on the player's thread, without
// the hold, after each frame marked `reported` played. A new deadline reaches the sleeping thread
// without waking it where the system has a timer others can re-arm (Linux); elsewhere it is woken
// to sleep again until the new one.
class SpritePlayer {
public:
  using Clock = std::chrono::steady_clock;

  explicit SpritePlayer(std::function<void()> listener);
  // Stops the thread; the frames not yet played are not.
  ~SpritePlayer();
  SpritePlayer(const SpritePlayer &) = delete;
  SpritePlayer &operator=(const SpritePlayer &) = delete;

  // No frame plays while a Hold lives; the frames whose time has come are those due by the time
  // it was taken.
  class Hold {
  public:
    explicit Hold(SpritePlayer &player) : lock_(player.mutex_), now_(Clock::now()) {}
    Clock::time_point now() const { return now_; }

  private:
    std::unique_lock<std::mutex> lock_;
    Clock::time_point now_;
  };
  Hold hold() { return Hold(*this); }

  // How many frames of the current timeline have played (while held).
  std::size_t played(const Hold &hold) const;
  // Whether frames of it are left to play (while held).
  bool playing(const Hold &hold) const { return played(hold) < timeline_.frames.size(); }
  // The time of the last frame played of any timeline, the epoch before the first.
  Clock::time_point lastPlayed(const Hold &hold) const;
  // The time of the next frame to play (while held and playing).
  Clock::time_point nextDue(const Hold &hold) const { return timeline_.frames[played(hold)].due; }
  // Whether the sprite's window system times the frames (while held).
  bool timed(const Hold &) const { return timed_; }
  // Replaces the frames not yet played with `timeline`, to play on `sprite` (while held).
  void play(const Hold &, OverlaySprite &sprite, SpriteTimeline timeline);
  // Drops the frames not yet played (while held); the sprite is no longer used.
  void stop(const Hold &);
  // Runs `task` on the player's thread once `at` has come, without the hold (it takes one itself
  // if it needs it), instead of any task given before and not yet run (while held). An empty
  // task drops the one given before.
  void callAt(const Hold &, Clock::time_point at, std::function<void()> task);

private:
  void run();
  // The next frame the thread wakes for.
  std::size_t wakeFor() const;
  // Brings the sleeping thread's wake-up forward to `at` when that is earlier (while held).
  void wakeBy(Clock::time_point at);
  // The thread's sleep until `deadline` (max: until woken), or until wakeBy moves it forward.
  void sleepUntil(std::unique_lock<std::mutex> &lock, Clock::time_point deadline);

  std::function<void()> listener_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // Guarded by mutex_.
  OverlaySprite *sprite_ = nullptr;
  SpriteTimeline timeline_;
  std::size_t next_ = 0; // the next frame the thread plays, or (timed) looks at
  bool timed_ = false;
  Clock::time_point lastDue_{};
  std::function<void()> task_;
  Clock::time_point taskAt_{};
  Clock::time_point sleepingUntil_ = Clock::time_point::max(); // the thread's deadline, max when idle
  bool quit_ = false;
  int alarm_ = -1;     // the re-armable timer the thread sleeps on, -1 where there is none
  std::thread thread_; // last: started when everything above is ready
};

} // namespace quillmar::platform
