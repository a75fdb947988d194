// Overlay-layer surfaces, their shared-memory buffers, and their placement on the outputs.
#include "main/platform/wayland/wayland_layers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "layer-shell-client.h"

namespace quillmar::platform::wayland {

namespace {

// Shows a rectangle of the global layout as click-through surfaces above the windows, one piece
// for each output it meets. LayerWindow::show cuts the rectangle by output, place creates or
// adjusts each piece, and draw has the paint callback fill a shared-memory buffer. What is drawn
// appears with the next commit, made by place or by the listener for returned buffers. The pieces
// share the window's rect_ and paint_, so a frame that had to wait is painted with the latest of
// both. LayerShell holds the connection and the globals, and a window uses them through a
// reference, so it must not outlive its shell.
constexpr std::uint32_t kOverlayLayer = ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY;
constexpr const char *kNamespace = "quillmar";

// The overlap of two rectangles; empty (zero size) when they do not meet.
RootRect intersect(const RootRect &a, const RootRect &b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  // Rectangles that only share an edge do not meet. A window at x 1800, 400 wide, gives 120
  // columns on an output spanning 0 to 1920 and 280 on the one to its right.
  if (right <= left || bottom <= top)
    return {};
  return {left, top, right - left, bottom - top};
}

} // namespace

std::unique_ptr<LayerShell> LayerShell::open() {
  auto connection = Connection::open();
  if (!connection)
    return nullptr;
  const auto compositor = connection->find("wl_compositor");
  const auto shm = connection->find("wl_shm");
  const auto layers = connection->find("zwlr_layer_shell_v1");
  // All three globals are looked up before the first bind, so a compositor that lacks one is
  // turned down with nothing to undo.
  if (!compositor || !shm || !layers)
    return nullptr;
  std::unique_ptr<LayerShell> shell(new LayerShell(std::move(connection)));
  shell->compositor_ = static_cast<wl_compositor *>(shell->connection_->bind(*compositor, &wl_compositor_interface, 4));
  shell->shm_ = static_cast<wl_shm *>(shell->connection_->bind(*shm, &wl_shm_interface, 1));
  shell->layers_ =
      static_cast<zwlr_layer_shell_v1 *>(shell->connection_->bind(*layers, &zwlr_layer_shell_v1_interface, 1));
  // The outputs' places arrive in the round trips.
  if (shell->outputs_->read().empty() && shell->lost())
    return nullptr;
  return shell;
}

LayerShell::LayerShell(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)), outputs_(std::make_unique<Outputs>(*connection_)) {}

LayerShell::~LayerShell() {
  // The outputs were built on the connection, so they go first, while it still stands; the flush
  // at the end sends the destroy requests.
  outputs_.reset();
  if (layers_ != nullptr)
    zwlr_layer_shell_v1_destroy(layers_);
  if (shm_ != nullptr)
    wl_shm_destroy(shm_);
  if (compositor_ != nullptr)
    wl_compositor_destroy(compositor_);
  (void)connection_->flush();
}

int LayerShell::fd() const { return wl_display_get_fd(connection_->display()); }

bool LayerShell::dispatch() {
  if (lost())
    return false;
  wl_display *display = connection_->display();
  // prepare_read fails while events are still queued, so these are dispatched until it succeeds.
  while (wl_display_prepare_read(display) != 0)
    if (!connection_->dispatchPending())
      return false;
  pollfd fd{wl_display_get_fd(display), POLLIN, 0};
  // The zero timeout keeps this call from waiting for events. A successful prepare_read must be
  // followed by either a read or a cancel, or other threads reading this display would be held up.
  if (poll(&fd, 1, 0) > 0)
    (void)wl_display_read_events(display); // a failure shows in the dispatch below
  else
    wl_display_cancel_read(display);
  // The flush sends what the listeners have just requested, such as the commit of a frame that was
  // waiting.
  return connection_->dispatchPending() && connection_->flush();
}

// One surface on one output. The listeners keep raw pointers to the piece and its buffers, so it
// must stay at one address, which its unique_ptr in pieces_ ensures.
struct LayerWindow::Piece {
  struct Buffer {
    Piece *piece = nullptr;
    wl_buffer *buffer = nullptr;
    void *data = nullptr;
    std::size_t size = 0;
    int width = 0, height = 0;
    bool busy = false; // the compositor may still read it

    void release() {
      if (buffer != nullptr)
        wl_buffer_destroy(buffer);
      if (data != nullptr)
        munmap(data, size);
      buffer = nullptr;
      data = nullptr;
      busy = false;
    }
  };

  LayerWindow *window = nullptr;
  wl_surface *surface = nullptr;
  zwlr_layer_surface_v1 *layer = nullptr;
  // Set by the first configure event; layer-shell allows no buffer on the surface before that.
  bool configured = false;
  bool closed = false;  // the compositor took the surface away (its output went)
  bool pending = false; // a frame waits for a buffer to come back
  RootRect place;       // the piece in the layout
  // Where the piece starts within the window's rectangle, in logical pixels.
  int offsetX = 0, offsetY = 0;
  int scale = 1; // buffer pixels a logical pixel
  // Two, so that a new frame can be painted while the compositor still reads the last one.
  Buffer buffers[2];

  ~Piece() {
    for (Buffer &b : buffers)
      b.release();
    // The layer surface is the wl_surface's role object and has to be destroyed before it.
    if (layer != nullptr)
      zwlr_layer_surface_v1_destroy(layer);
    if (surface != nullptr)
      wl_surface_destroy(surface);
  }

  // A buffer of `width` x `height` that the compositor does not read, made when needed; null
  // while both are busy or when memory cannot be had.
  Buffer *freeBuffer(LayerShell &shell, int width, int height) {
    Buffer *chosen = nullptr;
    // Takes the first idle buffer, but lets a later idle one of the right size replace it, which
    // saves an allocation.
    for (Buffer &b : buffers)
      if (!b.busy && (chosen == nullptr || (b.width == width && b.height == height)))
        chosen = &b;
    if (chosen == nullptr)
      return nullptr;
    if (chosen->buffer != nullptr && chosen->width == width && chosen->height == height)
      return chosen;
    chosen->release();
    const int stride = width * 4;
    // Four bytes a pixel: a piece of 120 x 100 at scale 2 needs 240 x 200 pixels, a stride of 960
    // and 192000 bytes.
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("quillmar-overlay", MFD_CLOEXEC);
    if (fd < 0)
      return nullptr;
    // Starting from MAP_FAILED lets a failed ftruncate and a failed mmap share the cleanup below.
    void *data = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(size)) == 0)
      data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
      close(fd);
      return nullptr;
    }
    wl_shm_pool *pool = wl_shm_create_pool(shell.shm(), fd, static_cast<std::int32_t>(size));
    chosen->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory, libwayland has duplicated the descriptor for sending,
    // and the mapping outlasts it, so both can go now.
    wl_shm_pool_destroy(pool);
    close(fd);
    chosen->piece = this;
    chosen->data = data;
    chosen->size = size;
    chosen->width = width;
    chosen->height = height;
    static const wl_buffer_listener listener = {
        .release =
            [](void *self, wl_buffer *) {
              auto *b = static_cast<Buffer *>(self);
              b->busy = false;
              Piece &p = *b->piece;
              // Makes up for a frame that found no buffer. draw does not commit, so the commit
              // follows here.
              if (p.pending && p.window->shown_ && !p.closed) {
                p.window->draw(p);
                wl_surface_commit(p.surface);
              }
            },
    };
    wl_buffer_add_listener(chosen->buffer, &listener, chosen);
    return chosen;
  }
};

LayerWindow::LayerWindow(LayerShell &shell) : shell_(shell) {}

LayerWindow::~LayerWindow() { hide(); }

void LayerWindow::hide() {
  shown_ = false;
  if (pieces_.empty())
    return;
  // Destroying the pieces takes their surfaces off the screen and their listeners with them.
  pieces_.clear();
  (void)shell_.connection().flush();
}

void LayerWindow::show(const RootRect &rect, bool repaint, LayerPaint paint) {
  // Stored before any piece is placed, because place and draw read them, as does a frame drawn
  // later on a buffer's return.
  rect_ = rect;
  paint_ = std::move(paint);
  shown_ = true;
  std::vector<DisplayId> touched;
  for (const OutputInfo &output : shell_.outputs()) {
    if (intersect(rect, {output.x, output.y, output.width, output.height}).width == 0)
      continue;
    touched.push_back(output.id);
    std::unique_ptr<Piece> &piece = pieces_[output.id];
    // A surface the compositor has closed cannot be shown again, so a new piece takes its place.
    if (piece && piece->closed)
      piece.reset();
    place(*(piece ? piece : piece = std::make_unique<Piece>()), output, repaint);
    if (!piece->configured)
      pieces_.erase(output.id); // the compositor did not take it: tried again on the next show
  }
  // Pieces on outputs that the rectangle has left, or that are gone, are destroyed here.
  std::erase_if(pieces_,
                [&](const auto &p) { return std::find(touched.begin(), touched.end(), p.first) == touched.end(); });
  (void)shell_.connection().flush();
}

void LayerWindow::place(Piece &piece, const OutputInfo &output, bool repaint) {
  // The comparisons must come before the piece's fields are overwritten below, since they tell
  // which requests are needed.
  const RootRect part = intersect(rect_, {output.x, output.y, output.width, output.height});
  const bool fresh = piece.surface == nullptr;
  const bool resized = part.width != piece.place.width || part.height != piece.place.height;
  // When a window at x 1800, 400 wide, becomes one at 1700, 500 wide, its part on an output
  // starting at 1920 keeps place and size. Only the offset, 120 before and 220 now, shows that
  // other content belongs there.
  const bool shifted = part.x - rect_.x != piece.offsetX || part.y - rect_.y != piece.offsetY;
  const bool moved = part.x != piece.place.x || part.y != piece.place.y;
  // Buffer scales are whole numbers, so 1.25 is rounded up to 2; the small slack keeps a rounding
  // error just above 1 from giving 2.
  const int scale = std::max(1, static_cast<int>(std::ceil(output.scale - 1e-9)));
  const bool rescaled = scale != piece.scale;
  if (fresh) {
    wl_output *wlOutput = shell_.outputSet().output(output.id);
    // The output has gone; the piece stays unconfigured and show erases it.
    if (wlOutput == nullptr)
      return;
    piece.window = this;
    piece.surface = wl_compositor_create_surface(shell_.compositor());
    // An empty input region: every click goes to what lies below.
    wl_region *nothing = wl_compositor_create_region(shell_.compositor());
    wl_surface_set_input_region(piece.surface, nothing);
    wl_region_destroy(nothing);
    piece.layer =
        zwlr_layer_shell_v1_get_layer_surface(shell_.layers(), piece.surface, wlOutput, kOverlayLayer, kNamespace);
    static const zwlr_layer_surface_v1_listener listener = {
        .configure =
            [](void *data, zwlr_layer_surface_v1 *layer, std::uint32_t serial, std::uint32_t, std::uint32_t) {
              // The offered size is not used, as the piece sets its own, but the configure must be
              // acknowledged before a buffer is committed.
              zwlr_layer_surface_v1_ack_configure(layer, serial);
              static_cast<Piece *>(data)->configured = true;
            },
        .closed = [](void *data, zwlr_layer_surface_v1 *) { static_cast<Piece *>(data)->closed = true; },
    };
    zwlr_layer_surface_v1_add_listener(piece.layer, &listener, &piece);
    zwlr_layer_surface_v1_set_anchor(piece.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Placed from the output's own corner, whatever room panels keep for themselves.
    zwlr_layer_surface_v1_set_exclusive_zone(piece.layer, -1);
    // Takes no keyboard focus, so typing goes on in the window that has it.
    zwlr_layer_surface_v1_set_keyboard_interactivity(piece.layer, 0);
  }
  if (fresh || resized)
    zwlr_layer_surface_v1_set_size(piece.layer, static_cast<std::uint32_t>(part.width),
                                   static_cast<std::uint32_t>(part.height));
  // Margins go top, right, bottom, left and count from the output's corner: x 2000 on an output
  // starting at 1920 gives a left margin of 80.
  if (fresh || moved)
    zwlr_layer_surface_v1_set_margin(piece.layer, part.y - output.y, 0, 0, part.x - output.x);
  piece.place = part;
  piece.offsetX = part.x - rect_.x;
  piece.offsetY = part.y - rect_.y;
  piece.scale = scale;
  if (fresh) {
    // The first commit carries no buffer; the compositor answers with the surface's size.
    wl_surface_commit(piece.surface);
    if (!shell_.roundtrip() || !piece.configured)
      return;
  }
  // A piece that has only moved keeps its pixels; the new margin and the commit are enough.
  if (fresh || resized || shifted || rescaled || repaint || piece.pending)
    draw(piece);
  // Size, margin, scale and buffer take effect together with this commit.
  wl_surface_commit(piece.surface);
}

void LayerWindow::draw(Piece &piece) {
  Piece::Buffer *buffer = piece.freeBuffer(shell_, piece.place.width * piece.scale, piece.place.height * piece.scale);
  // The frame is put off until a buffer comes back or the next show tries again.
  if (buffer == nullptr) {
    piece.pending = true;
    return;
  }
  piece.pending = false;
  auto *pixels = static_cast<std::uint8_t *>(buffer->data);
  // Zero is fully transparent in ARGB, and a reused buffer would otherwise show the old frame
  // wherever the callback paints nothing.
  std::memset(pixels, 0, buffer->size);
  if (paint_)
    paint_(pixels, buffer->width, buffer->height, buffer->width * 4, piece.scale, piece.offsetX, piece.offsetY);
  wl_surface_set_buffer_scale(piece.surface, piece.scale);
  wl_surface_attach(piece.surface, buffer->buffer, 0, 0);
  // Damage is given in logical pixels, unlike the buffer's size, which is multiplied by the scale.
  wl_surface_damage(piece.surface, 0, 0, piece.place.width, piece.place.height);
  // From here until the release event the memory belongs to the compositor, and freeBuffer passes
  // it over.
  buffer->busy = true;
  ++frames_;
}

} // namespace quillmar::platform::wayland
