// Overlay surfaces on the compositor's layer shell: click-through, never focused, above every
// window, placed to the logical pixel in the layout. No toolkit: the caller paints the pixels.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "main/platform/geometry.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_outputs.h"

struct wl_compositor;
struct wl_shm;
struct zwlr_layer_shell_v1;

namespace quillmar::platform::wayland {

// One connection with the compositor, the shared memory, the layer shell and the outputs. Main
// thread only: its events are read when `fd` is readable (`dispatch`).
class LayerShell {
public:
  // Null when the environment names no compositor, it does not answer, or it lacks wl_shm or
  // zwlr_layer_shell_v1.
  static std::unique_ptr<LayerShell> open();
  ~LayerShell();
  LayerShell(const LayerShell &) = delete;
  LayerShell &operator=(const LayerShell &) = delete;

  // The connection's socket: readable when the compositor sent something.
  int fd() const;
  // Reads and handles what the compositor sent, without waiting, and sends what is queued.
  // False once the connection is lost.
  bool dispatch();
  // Sends what is queued and waits until the compositor has handled it (with a deadline).
  bool roundtrip() { return connection_->roundtrip(); }
  bool lost() const { return connection_->lost(); }

  // The outputs as the compositor last described them (kept current by `dispatch`).
  std::vector<OutputInfo> outputs() const { return outputs_->known(); }

  Connection &connection() { return *connection_; }
  Outputs &outputSet() { return *outputs_; }
  wl_compositor *compositor() const { return compositor_; }
  wl_shm *shm() const { return shm_; }
  zwlr_layer_shell_v1 *layers() const { return layers_; }

private:
  explicit LayerShell(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Outputs> outputs_;
  wl_compositor *compositor_ = nullptr;
  wl_shm *shm_ = nullptr;
  zwlr_layer_shell_v1 *layers_ = nullptr;
};

// Paints a piece of a layer window into `pixels` (ARGB, premultiplied, native-endian 32-bit
// words, `stride` bytes a row, starting transparent): `width` x `height` buffer pixels, `scale`
// of them a logical pixel, the piece starting `offsetX`, `offsetY` logical pixels inside the
// window's rectangle.
using LayerPaint =
    std::function<void(std::uint8_t *pixels, int width, int height, int stride, int scale, int offsetX, int offsetY)>;

// One overlay window on the layer shell: a rectangle in layout coordinates, shown as one
// overlay-layer surface on each output it touches (anchored at the output's top-left corner,
// placed by margins), each with an empty input region and no keyboard interactivity, its buffers
// at the output's scale rounded up (the compositor shrinks them for a fractional one). Each surface
// has two shared-memory buffers, drawn into in turn; one the compositor still reads is not
// drawn into, and a frame asked for while both are busy is drawn when one comes back.
class LayerWindow {
public:
  explicit LayerWindow(LayerShell &shell);
  ~LayerWindow();
  LayerWindow(const LayerWindow &) = delete;
  LayerWindow &operator=(const LayerWindow &) = delete;

  // Shows the window on `rect` and commits every surface. Pieces whose size or place inside the
  // rectangle changed are painted anew, all of them with `repaint`; a piece that only moved
  // keeps its pixels. `paint` is kept for frames drawn later (a buffer came back).
  void show(const RootRect &rect, bool repaint, LayerPaint paint);
  // Removes every surface; `show` makes them again.
  void hide();
  bool shown() const { return shown_; }

  // Frames committed with new pixels, for the tests and benchmarks.
  std::uint64_t frames() const { return frames_; }

  struct Piece; // one output's surface and its buffers

private:
  void place(Piece &piece, const OutputInfo &output, bool repaint);
  void draw(Piece &piece);

  LayerShell &shell_;
  RootRect rect_;
  LayerPaint paint_;
  bool shown_ = false;
  std::map<DisplayId, std::unique_ptr<Piece>> pieces_;
  std::uint64_t frames_ = 0;
};

} // namespace quillmar::platform::wayland
