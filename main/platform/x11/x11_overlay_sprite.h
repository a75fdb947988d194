// The overlay sprite on X: a window of its own connection, its images kept as server pixmaps.
#pragma once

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
// server paints it, now and whenever part of it is uncovered, without the process. Not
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

private:
  X11OverlaySprite(std::unique_ptr<Connection> connection, bool translucent);

  struct Image {
    Pixmap pixels = None;
    Pixmap mask = None; // without translucency
  };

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
  xcb_connection_t *xcb_ = nullptr;    // the same connection, for the frames' requests
  std::vector<xcb_rectangle_t> rects_; // a shape's rectangles, reused from frame to frame
};

} // namespace quillmar::platform::x11
