// Captures through the Shell extension's PNGs, read with libpng, and changes found by comparing
// successive captures.
#include "main/platform/gnome/gnome_capture.h"
#include "main/platform/wayland/capture_layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <png.h>

namespace quillmar::platform::gnome {

namespace {

// The PNG's pixels as 8-bit RGB into `out` (its storage reused); false when it does not read.
bool decodeInto(const std::vector<std::uint8_t> &png, RgbImage &out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0)
    return false;
  image.format = PNG_FORMAT_RGB;
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    png_image_free(&image);
    return false;
  }
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgb.resize(out.stride() * RgbImage::index(out.height));
  // The stage is opaque: any alpha in the file is composed over black.
  return png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) != 0;
}

} // namespace

std::optional<Rect> changedBox(const RgbImage &before, const RgbImage &after, const Rect &region, double scale) {
  if (before.width != after.width || before.height != after.height)
    return region;
  const std::size_t stride = after.stride();
  int x0 = after.width, x1 = 0, y0 = after.height, y1 = 0;
  for (int y = 0; y < after.height; ++y) {
    const std::uint8_t *a = before.rgb.data() + RgbImage::index(y) * stride;
    const std::uint8_t *b = after.rgb.data() + RgbImage::index(y) * stride;
    if (std::memcmp(a, b, stride) == 0)
      continue;
    std::size_t first = 0, last = stride;
    while (a[first] == b[first])
      ++first;
    while (a[last - 1] == b[last - 1])
      --last;
    x0 = std::min(x0, static_cast<int>(first / 3));
    x1 = std::max(x1, static_cast<int>((last - 1) / 3) + 1);
    y0 = std::min(y0, y);
    y1 = y + 1;
  }
  if (y1 == 0)
    return std::nullopt;
  return Rect{region.x + x0 / scale, region.y + y0 / scale, (x1 - x0) / scale, (y1 - y0) / scale};
}

std::optional<std::pair<int, int>> GnomeCapture::origin() {
  const std::vector<wayland::OutputInfo> outputs = displays_.outputs();
  const wayland::OutputInfo *main = wayland::mainOutput(outputs);
  if (main == nullptr)
    return std::nullopt;
  return std::pair<int, int>{main->x, main->y};
}

std::vector<CaptureDisplay> GnomeCapture::displays() {
  const std::vector<wayland::OutputInfo> outputs = displays_.outputs();
  return wayland::captureDisplays(outputs);
}

bool GnomeCapture::capture(const Rect &region, Capture &out, bool pointer) {
  {
    // The watched region's picture that the watch or the last change took, not yet read: the
    // screen as it was when the change was seen, which a capture now would take again.
    std::lock_guard lock(mutex_);
    if (unread_ && !pointer && watched_ && *watched_ == region) {
      unread_ = false;
      out.image.width = last_.image.width;
      out.image.height = last_.image.height;
      out.image.rgb.assign(last_.image.rgb.begin(), last_.image.rgb.end());
      out.region = last_.region;
      out.scale = last_.scale;
      out.pointerDrawn = false;
      return true;
    }
  }
  const std::optional<std::pair<int, int>> at = origin();
  return at && captureFrom(region, out, pointer, *at);
}

bool GnomeCapture::captureFrom(const Rect &region, Capture &out, bool pointer, std::pair<int, int> origin) {
  // Whole logical pixels: the shell takes them.
  const Rect snapped = wayland::wholePixels(region);
  const int stageX = static_cast<int>(snapped.x) + origin.first, stageY = static_cast<int>(snapped.y) + origin.second;
  const int width = static_cast<int>(snapped.w), height = static_cast<int>(snapped.h);
  const std::optional<ShellShot> shot = extension_.screenshot(stageX, stageY, width, height, pointer);
  if (!shot)
    return false;
  if (!pointer) {
    if (shot->x != stageX || shot->y != stageY || shot->width != width || shot->height != height ||
        !decodeInto(shot->png, out.image))
      return false;
    out.region = snapped;
    out.scale = out.image.width / snapped.w;
    out.pointerDrawn = false;
    // The stage's pixels for the area: as many a point down as across (the shell may round a
    // fractional scale's side to either whole pixel).
    return std::abs(out.image.height - snapped.h * out.scale) <= 1.0;
  }
  // The whole stage with the pointer: the region's part of it.
  thread_local RgbImage stage;
  if (!decodeInto(shot->png, stage))
    return false;
  const double scale = stage.width / static_cast<double>(shot->width);
  const auto pixels = [&](double points) { return static_cast<int>(std::lround(points * scale)); };
  const int left = pixels(stageX - shot->x), top = pixels(stageY - shot->y);
  const int w = pixels(snapped.w), h = pixels(snapped.h);
  if (left < 0 || top < 0 || w < 1 || h < 1 || left + w > stage.width || top + h > stage.height)
    return false;
  out.image.width = w;
  out.image.height = h;
  out.image.rgb.resize(out.image.stride() * RgbImage::index(h));
  for (int y = 0; y < h; ++y)
    std::memcpy(out.image.rgb.data() + out.image.at(0, y), stage.rgb.data() + stage.at(left, top + y),
                out.image.stride());
  out.region = snapped;
  out.scale = scale;
  out.pointerDrawn = true;
  return true;
}

bool GnomeCapture::watch(const Rect &region) {
  std::lock_guard lock(mutex_);
  watched_.reset();
  unread_ = false;
  const std::optional<std::pair<int, int>> at = origin();
  if (!at || !captureFrom(region, last_, false, *at))
    return false;
  watched_ = region;
  watchedOrigin_ = *at;
  lastAt_ = std::chrono::steady_clock::now();
  unread_ = true;
  return true;
}

std::vector<Rect> GnomeCapture::changes(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  // The shell reports no changes: the region is captured again every kPollInterval (the thread
  // sleeps in between) and compared with its last picture, the last time at the deadline.
  thread_local Capture now;
  while (watched_) {
    std::this_thread::sleep_until(std::min(lastAt_ + kPollInterval, deadline));
    if (!captureFrom(*watched_, now, false, watchedOrigin_)) {
      // A region the shell no longer captures reports nothing: the wait sleeps out its time.
      watched_.reset();
      break;
    }
    lastAt_ = std::chrono::steady_clock::now();
    const std::optional<Rect> box = changedBox(last_.image, now.image, now.region, now.scale);
    std::swap(last_, now);
    unread_ = box.has_value();
    if (box)
      return {*box};
    if (lastAt_ >= deadline)
      return {};
  }
  std::this_thread::sleep_until(deadline);
  return {};
}

void GnomeCapture::unwatch() {
  std::lock_guard lock(mutex_);
  watched_.reset();
  unread_ = false;
}

} // namespace quillmar::platform::gnome
