// The overlay sprite on X: a window of its own connection, its images kept as server pixmaps.
#pragma once

#include <chrono>
#include <memory>

#include <vector>
#include <xcb/xcb.h>

#include "main/platform/overlay_sprite.h"
#include "main/platform/x11/connection.h"

namespace quillmar::platform::x11 {

// An override-redirect window with an empty input shape on a connection of its own, so that
// nothing it does waits behind, or wakes, the toolkit's connection; no events are selected on it.
// Translucent: a 32-bit ARGB visual, each image a 32-bit pixmap, the opacity in
// `_NET_WM_WINDOW_OPACITY` (what compositing managers read). Otherwise the root's visual, each
// image an opaque pixmap in its own colours with a 1-bit mask for the window's bounding shape.
// Showing an image sets the window's background pixmap (and shape) and clears the window: the
// server paints it, now and whenever part of it is uncovered, without the process. Where the
// server has the SYNC extension it also times the animation frames itself (scheduleFrames). Not
// thread-safe: its owner calls it from one thread at a time (see SpritePlayer).
class X11OverlaySprite final : public OverlaySprite {
public:
  // Null when no X server answers.
  static std::unique_ptr<X11OverlaySprite> open(bool translucent);
  ~X11OverlaySprite() override;

  bool translucent() const override { return translucent_; }
  std::uint64_t id() const override { return window_; }
  int keep(std::span<const std::uint32_t> pixels, int width, int height, std::span<const RootRect> shape) override;
  void drop(int image) override;
  void show(int image) override;
  void reshape(std::span<const RootRect> shape) override;
  void setOpacity(double opacity) override;
  void place(const RootRect &frame) override;
  void move(int x, int y) override;
  void raise() override;
  void unmap() override;
  bool timesFrames() const override { return serverTime_ != 0; }
  bool scheduleFrames(const SpriteTimeline &timeline) override;

private:
  X11OverlaySprite(std::unique_ptr<Connection> connection, bool translucent);

  struct Image {
    Pixmap pixels = None;
    Pixmap mask = None; // without translucency
  };

  // The requests of an image shown, a shape, an opacity and a move, on `c` (the window's own
  // connection or the frames'), unflushed.
  void sendShow(xcb_connection_t *c, const Image &image);
  void sendShape(xcb_connection_t *c, std::span<const RootRect> shape);
  void sendOpacity(xcb_connection_t *c, double opacity);
  void sendMove(xcb_connection_t *c, int x, int y);

  std::unique_ptr<Connection> connection_;
  Display *display_;
  bool translucent_ = false;
  Window window_ = None;
  Colormap colormap_ = None;
  Visual *visual_ = nullptr;
  int depth_ = 0;
  GC gc_ = nullptr; // for images of the window's depth
  Atom opacityAtom_ = None;
  bool mapped_ = false;
  double opacity_ = 1.0;
  std::vector<Image> images_;          // by handle; a dropped one holds None
  bool keptSince_ = false;             // images kept since frames were last scheduled
  xcb_connection_t *xcb_ = nullptr;    // the same connection, for the frames' requests
  std::vector<xcb_rectangle_t> rects_; // a shape's rectangles, reused from frame to frame

  // Frames timed by the server: each frame's requests wait behind a SYNC Await on the server's
  // millisecond clock (SERVERTIME), on a connection of their own that nothing else waits behind.
  // Frames replaced while still to come are cancelled: a counter of ours passes their Awaits and
  // the server makes them at once, before the new ones. When the sprite goes, the connection is
  // closed from the server's side (KillClient on a pixmap of its own), its frames dropped.
  bool openFrames();
  void closeFrames();
  // The server went away (this connection or another found it gone): no Xlib request is built.
  bool gone() const { return connection_->lost() || Connection::anyLost(); }
  // Where a move, an image shown, a shape or an opacity goes: after the frames the server may not
  // have made yet, where there are any.
  xcb_connection_t *requests() const { return frames_ != nullptr ? frames_ : xcb_; }
  std::uint32_t serverTime_ = 0;       // the SERVERTIME counter, 0 without SYNC
  double serverOffset_ = 0;            // its milliseconds less the monotonic clock's
  xcb_connection_t *frames_ = nullptr; // the frames' connection
  std::uint32_t cancel_ = 0;           // a counter of ours: past `cancelled_`, waiting frames go at once
  std::int64_t cancelled_ = 0;
  std::uint32_t framesMarker_ = 0;                      // a pixmap of it, by which the server finds it
  std::chrono::steady_clock::time_point framesUntil_{}; // the last frame's time
};

} // namespace quillmar::platform::x11
