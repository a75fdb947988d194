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

void SpritePlayer::play(const Hold &, OverlaySprite &sprite, SpriteTimeline timeline) {
  sprite_ = &sprite;
  timeline_ = std::move(timeline);
  next_ = 0;
  // A thread asleep until a frame no later than the new first one wakes then anyway, and reads
  // the new frames; waking it now would cost a wake-up for nothing.
  if (next_ < timeline_.frames.size() && timeline_.frames[next_].due < sleepingUntil_)
    wake_.notify_one();
}

void SpritePlayer::stop(const Hold &) {
  sprite_ = nullptr;
  timeline_ = {};
  next_ = 0;
}

void SpritePlayer::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (next_ >= timeline_.frames.size() || sprite_ == nullptr) {
      sleepingUntil_ = Clock::time_point::max();
      wake_.wait(lock);
      continue;
    }
    const SpriteFrame &frame = timeline_.frames[next_];
    if (const Clock::time_point due = frame.due; Clock::now() < due) {
      // An absolute deadline on the monotonic clock: no drift from frame to frame, and the
      // frames keep the grid they were made on. A copy: the frames may be replaced meanwhile.
      sleepingUntil_ = due;
      wake_.wait_until(lock, due);
      continue;
    }
    sleepingUntil_ = Clock::time_point::max();
    OverlaySprite &sprite = *sprite_;
    if (frame.moves)
      sprite.move(frame.x, frame.y);
    if (frame.show >= 0)
      sprite.show(frame.show);
    if (frame.shape >= 0)
      sprite.reshape(timeline_.shapes[static_cast<std::size_t>(frame.shape)]);
    if (frame.opacity >= 0)
      sprite.setOpacity(frame.opacity);
    lastDue_ = frame.due;
    ++next_;
    if (frame.reported && listener_) {
      lock.unlock();
      listener_();
      lock.lock();
    }
  }
}

} // namespace quillmar::platform
