// A small overlay window of the platform's own that shows images kept on the window system.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "main/platform/geometry.h"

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
  bool maps = false;     // the window mapped, where it is in the stacking order (first)
  bool unmaps = false;   // the window unmapped (last)
  bool reported = false; // the player's listener is told once this frame has played
};

// The frames of the animations playing, at their times (ascending), and the shapes they cut to.
struct SpriteTimeline {
  std::vector<SpriteFrame> frames;
  std::vector<std::vector<RootRect>> shapes;
};

// A borderless window above ordinary windows, never focused, click-through, unmanaged (on every
// workspace), that shows one of the images it keeps on the window system: each image is sent
// once, and showing another one, moving the window or fading it is a few one-way requests, with
// no drawing in the process. Made by ScreenSpace::makeSprite. Used from one thread at a time (its
// owner holds a SpritePlayer while it makes requests).
//
// A translucent sprite (made while a compositing manager runs) shows its images blended over
// what is below, at its opacity. Otherwise it shows them opaque, cut to a shape: the one kept
// with the image, or one given with reshape.
class OverlaySprite {
public:
  virtual ~OverlaySprite() = default;

  // Whether translucent pixels show blended; when not, the shapes decide what shows.
  virtual bool translucent() const = 0;

  // The window system's id of the window, for whoever lists windows.
  virtual std::uint64_t id() const = 0;

  // Keeps an image of width x height pixels (0xAARRGGBB, row after row): premultiplied for a
  // translucent sprite, else the colours as they show (alpha ignored), with the pixels that
  // show of it (rectangles in image pixels; unused when translucent). Answers a handle for show
  // and drop.
  virtual int keep(std::span<const std::uint32_t> pixels, int width, int height, std::span<const RootRect> shape) = 0;
  // Forgets a kept image; it must not be the one shown.
  virtual void drop(int image) = 0;

  // Shows a kept image, cut to its own shape.
  virtual void show(int image) = 0;
  // Cuts the window to `shape` (rectangles in window pixels; none: nothing shows) instead of the
  // shown image's own, until the next show.
  virtual void reshape(std::span<const RootRect> shape) = 0;
  // The translucent window's opacity, 0 to 1.
  virtual void setOpacity(double opacity) = 0;

  // Puts the window's top-left corner on root pixel (x, y) and sizes it.
  virtual void place(const RootRect &frame) = 0;
  // Moves the window, its size kept.
  virtual void move(int x, int y) = 0;
  // Maps the window if needed and raises it above every other window.
  virtual void raise() = 0;
  virtual void unmap() = 0;

  // Whether the window system can make a timeline's requests at their times itself.
  virtual bool timesFrames() const { return false; }
  // Where it can: sends every frame of `timeline` at once, each made by the server at its time
  // (frames sent before and still waiting there are dropped first; the caller makes the first
  // frame of a replacement restate everything) and answers true. Answers false where the caller
  // must time the frames itself (no such server, or it went away).
  virtual bool scheduleFrames(const SpriteTimeline &) { return false; }
};

} // namespace quillmar::platform
