// Screencopy frames: the buffer the compositor asks for, the copy, its damage, its pixels.
#include "main/platform/wayland/wayland_capture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "main/platform/pixel_rows.h"
#include "main/platform/wayland/capture_layout.h"
#include "screencopy-client.h"

namespace quillmar::platform::wayland {

namespace {

// The shared-memory layouts a copy may come in: 32-bit pixels, little-endian.
bool redFirst(std::uint32_t format) { return format == WL_SHM_FORMAT_XBGR8888 || format == WL_SHM_FORMAT_ABGR8888; }
bool readable(std::uint32_t format) {
  return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888 || redFirst(format);
}

} // namespace

struct WaylandCapture::Frame {
  zwlr_screencopy_frame_v1 *frame = nullptr;
  wl_buffer *buffer = nullptr;
  void *data = MAP_FAILED;
  std::size_t size = 0;
  std::uint32_t format = 0, width = 0, height = 0, stride = 0;
  bool offered = false;   // an shm buffer layout the agent reads was described
  bool described = false; // every layout has been described
  bool ready = false, failed = false, inverted = false;
  std::vector<Rect> damage; // buffer pixels

  ~Frame() {
    if (frame != nullptr)
      zwlr_screencopy_frame_v1_destroy(frame);
    if (buffer != nullptr)
      wl_buffer_destroy(buffer);
    if (data != MAP_FAILED)
      munmap(data, size);
  }
  bool done() const { return ready || failed; }
};

namespace {

const zwlr_screencopy_frame_v1_listener kFrameListener = {
    .buffer =
        [](void *self, zwlr_screencopy_frame_v1 *, std::uint32_t format, std::uint32_t width, std::uint32_t height,
           std::uint32_t stride) {
          auto *f = static_cast<WaylandCapture::Frame *>(self);
          if (f->offered || !readable(format))
            return;
          f->offered = true;
          f->format = format, f->width = width, f->height = height, f->stride = stride;
          if (zwlr_screencopy_frame_v1_get_version(f->frame) < 3)
            f->described = true; // before version 3 the one buffer event is all
        },
    .flags = [](void *self, zwlr_screencopy_frame_v1 *,
                std::uint32_t flags) { static_cast<WaylandCapture::Frame *>(self)->inverted = (flags & 1) != 0; },
    .ready = [](void *self, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t,
                std::uint32_t) { static_cast<WaylandCapture::Frame *>(self)->ready = true; },
    .failed = [](void *self, zwlr_screencopy_frame_v1 *) { static_cast<WaylandCapture::Frame *>(self)->failed = true; },
    .damage =
        [](void *self, zwlr_screencopy_frame_v1 *, std::uint32_t x, std::uint32_t y, std::uint32_t width,
           std::uint32_t height) {
          static_cast<WaylandCapture::Frame *>(self)->damage.push_back({static_cast<double>(x), static_cast<double>(y),
                                                                        static_cast<double>(width),
                                                                        static_cast<double>(height)});
        },
    .linux_dmabuf = [](void *, zwlr_screencopy_frame_v1 *, std::uint32_t, std::uint32_t, std::uint32_t) {},
    .buffer_done = [](void *self,
                      zwlr_screencopy_frame_v1 *) { static_cast<WaylandCapture::Frame *>(self)->described = true; },
};

} // namespace

std::unique_ptr<WaylandCapture> WaylandCapture::open() {
  auto connection = Connection::open();
  if (!connection || !connection->find("zwlr_screencopy_manager_v1") || !connection->find("wl_shm"))
    return nullptr;
  return std::unique_ptr<WaylandCapture>(new WaylandCapture(std::move(connection)));
}

WaylandCapture::WaylandCapture(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
  manager_ = static_cast<zwlr_screencopy_manager_v1 *>(
      connection_->bind(*connection_->find("zwlr_screencopy_manager_v1"), &zwlr_screencopy_manager_v1_interface, 3));
  shm_ = static_cast<wl_shm *>(connection_->bind(*connection_->find("wl_shm"), &wl_shm_interface, 1));
  outputs_ = std::make_unique<Outputs>(*connection_);
  connection_->roundtrip();
}

WaylandCapture::~WaylandCapture() {
  watches_.clear();
  outputs_.reset();
  if (manager_ != nullptr)
    zwlr_screencopy_manager_v1_destroy(manager_);
  if (shm_ != nullptr)
    wl_shm_destroy(shm_);
}

std::vector<CaptureDisplay> WaylandCapture::displays() {
  std::lock_guard lock(mutex_);
  const std::vector<OutputInfo> list = outputs_->read();
  return captureDisplays(list);
}

std::unique_ptr<WaylandCapture::Frame> WaylandCapture::startFrame(const OutputInfo &output, int x, int y, int width,
                                                                  int height, bool withDamage, bool pointer) {
  wl_output *proxy = outputs_->output(output.id);
  if (proxy == nullptr)
    return nullptr;
  auto frame = std::make_unique<Frame>();
  frame->frame =
      zwlr_screencopy_manager_v1_capture_output_region(manager_, pointer ? 1 : 0, proxy, x, y, width, height);
  zwlr_screencopy_frame_v1_add_listener(frame->frame, &kFrameListener, frame.get());
  const auto deadline = std::chrono::steady_clock::now() + Connection::kDeadline;
  if (!connection_->dispatchUntil([&] { return frame->described || frame->failed; }, deadline) || frame->failed ||
      !frame->offered)
    return nullptr;
  frame->size = std::size_t{frame->stride} * frame->height;
  const int fd = memfd_create("quillmar-capture", MFD_CLOEXEC);
  if (fd < 0)
    return nullptr;
  if (ftruncate(fd, static_cast<off_t>(frame->size)) == 0)
    frame->data = mmap(nullptr, frame->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (frame->data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  wl_shm_pool *pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(frame->size));
  frame->buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<std::int32_t>(frame->width),
                                            static_cast<std::int32_t>(frame->height),
                                            static_cast<std::int32_t>(frame->stride), frame->format);
  wl_shm_pool_destroy(pool);
  close(fd);
  const bool damage = withDamage && zwlr_screencopy_frame_v1_get_version(frame->frame) >= 2;
  if (damage)
    zwlr_screencopy_frame_v1_copy_with_damage(frame->frame, frame->buffer);
  else
    zwlr_screencopy_frame_v1_copy(frame->frame, frame->buffer);
  connection_->flush();
  return frame;
}

bool WaylandCapture::capture(const Rect &region, Capture &out, bool pointer) {
  std::lock_guard lock(mutex_);
  const std::vector<OutputInfo> list = outputs_->known();
  const OutputInfo *main = mainOutput(list);
  if (main == nullptr)
    return false;
  // Whole logical pixels: the protocol takes them.
  const Rect snapped = wholePixels(region);
  const double scale = captureScale(snapped, list, *main);
  if (scale == 0)
    return false;
  out.region = snapped;
  out.scale = scale;
  out.pointerDrawn = pointer;
  const auto pixels = [&](double points) { return static_cast<int>(std::lround(points * scale)); };
  out.image.width = pixels(snapped.w);
  out.image.height = pixels(snapped.h);
  out.image.rgb.assign(out.image.stride() * RgbImage::index(out.image.height), 0);
  for (const OutputInfo &o : list) {
    const Rect bounds = outputBounds(o, *main);
    const auto part = overlap(snapped, bounds);
    if (!part)
      continue;
    const auto frame = startFrame(o, static_cast<int>(part->x - bounds.x), static_cast<int>(part->y - bounds.y),
                                  static_cast<int>(part->w), static_cast<int>(part->h), false, pointer);
    if (!frame ||
        !connection_->dispatchUntil([&] { return frame->done(); },
                                    std::chrono::steady_clock::now() + Connection::kDeadline) ||
        frame->failed)
      return false;
    // The part's pixels at the image's scale, each taken from the copy's nearest pixel (the
    // same pixel, one for one, where the output's scale is the image's).
    const int left = pixels(part->x - snapped.x), top = pixels(part->y - snapped.y);
    const int width = std::min(pixels(part->w), out.image.width - left);
    const int height = std::min(pixels(part->h), out.image.height - top);
    const bool bgr = !redFirst(frame->format);
    for (int y = 0; y < height; ++y) {
      auto sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * frame->height /
                                           static_cast<std::uint32_t>(height));
      if (frame->inverted)
        sy = frame->height - 1 - sy;
      const auto *row = static_cast<const std::uint8_t *>(frame->data) + std::size_t{sy} * frame->stride;
      std::uint8_t *o8 = out.image.rgb.data() + out.image.at(left, top + y);
      if (static_cast<std::uint32_t>(width) == frame->width) {
        rgbFrom32(row, o8, static_cast<std::size_t>(width), !bgr);
        continue;
      }
      for (int x = 0; x < width; ++x, o8 += 3) {
        const auto sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * frame->width /
                                                   static_cast<std::uint32_t>(width));
        const std::uint8_t *p = row + std::size_t{sx} * 4;
        o8[0] = bgr ? p[2] : p[0];
        o8[1] = p[1];
        o8[2] = bgr ? p[0] : p[2];
      }
    }
  }
  return true;
}

bool WaylandCapture::watch(const Rect &region) {
  std::lock_guard lock(mutex_);
  watches_.clear();
  const std::vector<OutputInfo> list = outputs_->known();
  const OutputInfo *main = mainOutput(list);
  if (main == nullptr)
    return false;
  for (const OutputInfo &o : list) {
    const Rect bounds = outputBounds(o, *main);
    const auto part = overlap(region, bounds);
    if (!part)
      continue;
    Watch w{o,
            static_cast<int>(std::floor(part->x - bounds.x)),
            static_cast<int>(std::floor(part->y - bounds.y)),
            std::max(1, static_cast<int>(std::ceil(part->w))),
            std::max(1, static_cast<int>(std::ceil(part->h))),
            0,
            0,
            nullptr};
    w.originX = bounds.x + w.x;
    w.originY = bounds.y + w.y;
    // The copy starts now, so that no change after the watch is missed; it reports what changed
    // since this client's last copy with damage, or everything at its first.
    w.frame = startFrame(o, w.x, w.y, w.width, w.height, true);
    if (!w.frame)
      return false;
    watches_.push_back(std::move(w));
  }
  return !watches_.empty();
}

std::vector<Rect> WaylandCapture::changes(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  std::vector<Rect> found;
  for (Watch &w : watches_)
    if (!w.frame)
      w.frame = startFrame(w.output, w.x, w.y, w.width, w.height, true);
  // A copy the compositor refuses (its output gone) cannot report changes: the wait then sleeps
  // out its time rather than asking again and again.
  const auto broken = [&] {
    return watches_.empty() ||
           std::any_of(watches_.begin(), watches_.end(), [](const Watch &w) { return !w.frame || w.frame->failed; });
  };
  // The compositor answers a copy with damage only once something in the part changed.
  if (!broken())
    connection_->dispatchUntil(
        [&] { return std::any_of(watches_.begin(), watches_.end(), [](const Watch &w) { return w.frame->done(); }); },
        deadline);
  if (broken()) {
    watches_.clear();
    std::this_thread::sleep_until(deadline);
    return found;
  }
  for (Watch &w : watches_) {
    if (!w.frame || !w.frame->done())
      continue;
    const double sx = w.frame->width > 0 ? static_cast<double>(w.width) / w.frame->width : 1.0;
    const double sy = w.frame->height > 0 ? static_cast<double>(w.height) / w.frame->height : 1.0;
    for (const Rect &d : w.frame->damage) {
      const double y = w.frame->inverted ? w.frame->height - d.y - d.h : d.y;
      found.push_back({w.originX + d.x * sx, w.originY + y * sy, d.w * sx, d.h * sy});
    }
    if (w.frame->ready && w.frame->damage.empty())
      found.push_back({w.originX, w.originY, static_cast<double>(w.width), static_cast<double>(w.height)});
    w.frame.reset();
  }
  return found;
}

void WaylandCapture::unwatch() {
  std::lock_guard lock(mutex_);
  watches_.clear();
}

} // namespace quillmar::platform::wayland
