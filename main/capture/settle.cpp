// The settle rule over successive pictures of one region.
#include "main/capture/settle.h"

#include <algorithm>
#include <cstring>

namespace quillmar::capture {

// Bounds the differences row by row; images of different sizes count as differing over the larger
// width and height.
std::optional<PixelBox> differingBox(const platform::RgbImage &a, const platform::RgbImage &b) {
  if (a.width != b.width || a.height != b.height)
    return PixelBox{0, 0, std::max(a.width, b.width), std::max(a.height, b.height)};
  const auto stride = static_cast<std::size_t>(a.width) * 3;
  std::optional<PixelBox> box;
  for (int y = 0; y < a.height; ++y) {
    const std::uint8_t *ra = a.rgb.data() + static_cast<std::size_t>(y) * stride;
    const std::uint8_t *rb = b.rgb.data() + static_cast<std::size_t>(y) * stride;
    if (std::memcmp(ra, rb, stride) == 0)
      continue;
    // Both scans stop without a bounds check because memcmp has just found an unequal byte in this
    // row.
    std::size_t first = 0, last = stride;
    while (ra[first] == rb[first])
      ++first;
    while (ra[last - 1] == rb[last - 1])
      --last;
    // Byte offsets become whole pixels, with x1 exclusive: if bytes 7 to 10 differ, first is 7 and
    // last is 11, giving x0 = 2 and x1 = 4.
    const int x0 = static_cast<int>(first / 3), x1 = static_cast<int>((last - 1) / 3) + 1;
    if (!box)
      box = PixelBox{x0, y, x1, y + 1};
    else
      box = PixelBox{std::min(box->x0, x0), box->y0, std::max(box->x1, x1), y + 1};
  }
  return box;
}

// settled_ is declared before latest_, so it copies `first` before the move empties it.
SettleTracker::SettleTracker(platform::RgbImage first, double scale, Clock::time_point start)
    : settled_(first), latest_(std::move(first)), scale_(scale), lastChange_(start) {}

// The limits are in points, so at scale 2 a box of up to 64 by 128 pixels passes.
bool SettleTracker::caretSized(const PixelBox &box) const {
  return box.x1 - box.x0 <= kBlinkWidth * scale_ && box.y1 - box.y0 <= kBlinkHeight * scale_;
}

std::uint64_t SettleTracker::boxDigest(const platform::RgbImage &image, const PixelBox &box) const {
  // FNV-1a over the box's pixels: two pictures of the caret are told apart, not hidden.
  std::uint64_t h = 1469598103934665603ULL;
  for (int y = box.y0; y < box.y1; ++y) {
    const std::uint8_t *p = image.rgb.data() + image.at(box.x0, y);
    for (int i = 0; i < (box.x1 - box.x0) * 3; ++i)
      h = (h ^ p[i]) * 1099511628211ULL;
  }
  return h;
}

// Makes the picture the new baseline and drops the blink, whose box and digest were relative to
// the old one.
void SettleTracker::changed(platform::RgbImage picture, Clock::time_point now) {
  settled_ = picture;
  latest_ = std::move(picture);
  lastChange_ = now;
  blink_.reset();
}

void SettleTracker::observe(platform::RgbImage picture, Clock::time_point now) {
  const std::optional<PixelBox> box = differingBox(picture, settled_);
  if (!box) {
    // Back to the settled picture: a caret that showed its other picture has blinked.
    if (blink_ && blink_->showing) {
      // The other picture was held for less than kBlinkPhase, so its going away counts as a
      // change.
      if (now - blink_->toggled < kBlinkPhase) {
        changed(std::move(picture), now);
        return;
      }
      // The first full blink takes back its provisional change: with lastChange_ at 0 ms, a caret
      // toggling at 1000 and back at 1500 leaves it at 0 again.
      if (!blink_->confirmed)
        lastChange_ = blink_->changeBefore;
      blink_->confirmed = true;
      blink_->showing = false;
      blink_->toggled = now;
    }
    latest_ = std::move(picture);
    return;
  }
  if (!caretSized(*box)) {
    changed(std::move(picture), now);
    return;
  }
  const std::uint64_t digest = boxDigest(picture, *box);
  if (!blink_) {
    // Saves lastChange_ before the next line overwrites it, so that a confirmed blink can restore
    // it.
    blink_ = Blink{*box, digest, now, lastChange_, false, true};
    lastChange_ = now; // a change until it blinks back
    latest_ = std::move(picture);
    return;
  }
  // The phase is checked only when the other picture returns; while it stays on screen, repeated
  // sightings are no toggle.
  if (blink_->box != *box || blink_->digest != digest || (!blink_->showing && now - blink_->toggled < kBlinkPhase)) {
    changed(std::move(picture), now);
    return;
  }
  // The caret's other picture again (or still).
  if (!blink_->showing) {
    blink_->showing = true;
    blink_->toggled = now;
  }
  latest_ = std::move(picture);
}

} // namespace quillmar::capture
