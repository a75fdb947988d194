// The sprite player's thread: sleep to the next frame's time, make its requests, repeat.
#include "main/platform/sprite_player.h"

#include <algorithm>
#include <utility>

namespace quillmar::platform {

SpritePlayer::SpritePlayer(std::function<void()> listener)
    : listener_(std::move(listener)), thread_([this] { run(); }) {}

SpritePlayer::~SpritePlayer() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

std::size_t SpritePlayer::played(const Hold &hold) const {
  if (!timed_)
    return next_;
  // The server makes each frame at its time.
  const auto &frames = timeline_.frames;
  return static_cast<std::size_t>(
      std::upper_bound(frames.begin(), frames.end(), hold.now(),
                       [](Clock::time_point now, const SpriteFrame &frame) { return now < frame.due; }) -
      frames.begin());
}

SpritePlayer::Clock::time_point SpritePlayer::lastPlayed(const Hold &hold) const {
  const std::size_t count = played(hold);
  return count == 0 ? lastDue_ : timeline_.frames[count - 1].due;
}

std::size_t SpritePlayer::wakeFor() const {
  if (!timed_)
    return next_;
  // Timed by the server: only the frames to report.
  std::size_t i = next_;
  while (i < timeline_.frames.size() && !timeline_.frames[i].reported)
    ++i;
  return i;
}

void SpritePlayer::play(const Hold &hold, OverlaySprite &sprite, SpriteTimeline timeline) {
  lastDue_ = lastPlayed(hold);
  sprite_ = &sprite;
  timeline_ = std::move(timeline);
  next_ = 0;
  timed_ = !timeline_.frames.empty() && sprite.scheduleFrames(timeline_);
  // A thread asleep until a frame no later than the new first one wakes then anyway, and reads
  // the new frames; waking it now would cost a wake-up for nothing.
  if (const std::size_t index = wakeFor();
      index < timeline_.frames.size() && timeline_.frames[index].due < sleepingUntil_)
    wake_.notify_one();
}

void SpritePlayer::stop(const Hold &hold) {
  lastDue_ = lastPlayed(hold);
  sprite_ = nullptr;
  timeline_ = {};
  next_ = 0;
  timed_ = false;
}

void SpritePlayer::callAt(const Hold &, Clock::time_point at, std::function<void()> task) {
  task_ = std::move(task);
  taskAt_ = at;
  if (task_ && at < sleepingUntil_)
    wake_.notify_one();
}

void SpritePlayer::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    const std::size_t index = wakeFor();
    const bool frames = index < timeline_.frames.size() && sprite_ != nullptr;
    Clock::time_point deadline = frames ? timeline_.frames[index].due : Clock::time_point::max();
    const bool taskFirst = task_ && taskAt_ <= deadline;
    if (taskFirst)
      deadline = taskAt_;
    if (deadline == Clock::time_point::max()) {
      sleepingUntil_ = Clock::time_point::max();
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < deadline) {
      // An absolute deadline on the monotonic clock: no drift from frame to frame, and the
      // frames keep the grid they were made on. A copy: the frames may be replaced meanwhile.
      sleepingUntil_ = deadline;
      wake_.wait_until(lock, deadline);
      continue;
    }
    sleepingUntil_ = Clock::time_point::max();
    if (taskFirst) {
      std::function<void()> task = std::exchange(task_, nullptr);
      lock.unlock();
      task();
      lock.lock();
      continue;
    }
    const SpriteFrame &frame = timeline_.frames[index];
    if (!timed_) {
      OverlaySprite &sprite = *sprite_;
      if (frame.maps)
        sprite.raise();
      if (frame.moves)
        sprite.move(frame.x, frame.y);
      if (frame.show >= 0)
        sprite.show(frame.show);
      if (frame.shape >= 0)
        sprite.reshape(timeline_.shapes[static_cast<std::size_t>(frame.shape)]);
      if (frame.opacity >= 0)
        sprite.setOpacity(frame.opacity);
      if (frame.unmaps)
        sprite.unmap();
    }
    lastDue_ = frame.due;
    next_ = index + 1;
    if (frame.reported && listener_) {
      lock.unlock();
      listener_();
      lock.lock();
    }
  }
}

} // namespace quillmar::platform
