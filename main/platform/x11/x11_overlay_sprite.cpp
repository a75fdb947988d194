// The overlay sprite's window, pixmaps and shapes on a connection of its own.
#include "main/platform/x11/x11_overlay_sprite.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/sync.h>
#include <xcb/shape.h>
#include <xcb/sync.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quillmar::platform::x11 {

namespace {

short clamp16(int v) { return static_cast<short>(std::clamp(v, -32768, 32767)); }
unsigned short size16(int v) { return static_cast<unsigned short>(std::clamp(v, 1, 65535)); }

// Xlib's images carry the byte order of their data: ours is the machine's own.
constexpr int kHostByteOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

// The server's pixel for an 8-bit channel value under one mask of a true-colour visual.
unsigned long channel(unsigned value, unsigned long mask) {
  if (mask == 0)
    return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long top = mask >> shift;
  return ((static_cast<unsigned long>(value) * top + 127) / 255) << shift;
}

} // namespace

std::unique_ptr<X11OverlaySprite> X11OverlaySprite::open(bool translucent) {
  auto connection = Connection::open();
  if (!connection)
    return nullptr;
  return std::unique_ptr<X11OverlaySprite>(new X11OverlaySprite(std::move(connection), translucent));
}

X11OverlaySprite::X11OverlaySprite(std::unique_ptr<Connection> connection, bool translucent)
    : connection_(std::move(connection)), display_(connection_->display()) {
  Display *d = display_;
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixmap = None;
  attributes.border_pixel = 0;
  unsigned long valueMask = CWOverrideRedirect | CWBackPixmap | CWBorderPixel;
  XVisualInfo info{};
  if (translucent && XMatchVisualInfo(d, screen, 32, TrueColor, &info) != 0) {
    translucent_ = true;
    visual_ = info.visual;
    depth_ = 32;
    colormap_ = XCreateColormap(d, root, visual_, AllocNone);
    attributes.colormap = colormap_;
    valueMask |= CWColormap;
  } else {
    visual_ = DefaultVisual(d, screen);
    depth_ = DefaultDepth(d, screen);
  }
  window_ = XCreateWindow(d, root, 0, 0, 1, 1, 0, depth_, InputOutput, visual_, valueMask, &attributes);
  // Every click goes through to the window below.
  XShapeCombineRectangles(d, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  // Nothing shows before the first image.
  if (!translucent_)
    XShapeCombineRectangles(d, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
  opacityAtom_ = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
  // The frames' requests go out through the connection's XCB side: its flush writes them and
  // reads nothing, where Xlib's flush also looks for events (two more system calls a frame).
  xcb_ = XGetXCBConnection(d);
  xcb_prefetch_extension_data(xcb_, &xcb_shape_id);
  // The server's millisecond clock, and where it stands against ours (one round trip).
  int event = 0, error = 0, major = 0, minor = 0;
  // Each round trip may be the one that finds the server gone: the next request is not built then.
  if (!gone() && XSyncQueryExtension(d, &event, &error) != 0 && !gone() && XSyncInitialize(d, &major, &minor) != 0 &&
      !gone()) {
    int count = 0;
    XSyncSystemCounter *counters = XSyncListSystemCounters(d, &count);
    for (int i = 0; i < count; ++i)
      if (std::strcmp(counters[i].name, "SERVERTIME") == 0)
        serverTime_ = static_cast<std::uint32_t>(counters[i].counter);
    if (counters != nullptr)
      XSyncFreeSystemCounterList(counters);
    XSyncValue value;
    const auto before = std::chrono::steady_clock::now();
    if (serverTime_ != 0 && !gone() && XSyncQueryCounter(d, serverTime_, &value) != 0) {
      const auto after = std::chrono::steady_clock::now();
      const double ms = static_cast<double>(XSyncValueHigh32(value)) * 4294967296.0 + XSyncValueLow32(value);
      const double local =
          std::chrono::duration<double, std::milli>((before + (after - before) / 2).time_since_epoch()).count();
      serverOffset_ = ms - local;
      XSyncValue zero;
      XSyncIntToValue(&zero, 0);
      if (!gone())
        cancel_ = static_cast<std::uint32_t>(XSyncCreateCounter(d, zero));
    }
    if (cancel_ == 0)
      serverTime_ = 0;
  }
  if (gone())
    return;
  XStoreName(d, window_, "Quillmar cursor");
  XClassHint hint{const_cast<char *>("quillmar"), const_cast<char *>("Quillmar")};
  XSetClassHint(d, window_, &hint);
  XFlush(d);
}

X11OverlaySprite::~X11OverlaySprite() {
  // Without the server its resources are gone already.
  if (gone()) {
    if (frames_ != nullptr)
      xcb_disconnect(frames_);
    return;
  }
  closeFrames();
  if (cancel_ != 0)
    XSyncDestroyCounter(display_, cancel_);
  for (const Image &image : images_) {
    if (image.pixels != None)
      XFreePixmap(display_, image.pixels);
    if (image.mask != None)
      XFreePixmap(display_, image.mask);
  }
  if (gc_ != nullptr)
    XFreeGC(display_, gc_);
  XDestroyWindow(display_, window_);
  if (colormap_ != None)
    XFreeColormap(display_, colormap_);
  XFlush(display_);
}

int X11OverlaySprite::keep(std::span<const std::uint32_t> pixels, int width, int height,
                           std::span<const RootRect> shape) {
  // Once the server is gone Xlib has no buffer for a request: none is built (here and below).
  if (gone())
    return -1;
  Display *d = display_;
  Image image;
  image.pixels = XCreatePixmap(d, window_, size16(width), size16(height), static_cast<unsigned>(depth_));
  if (gc_ == nullptr)
    gc_ = XCreateGC(d, image.pixels, 0, nullptr);
  XImage *x = nullptr;
  if (translucent_) {
    // Premultiplied ARGB is what a 32-bit visual's pixels are: sent as they are.
    x = XCreateImage(d, visual_, 32, ZPixmap, 0, reinterpret_cast<char *>(const_cast<std::uint32_t *>(pixels.data())),
                     static_cast<unsigned>(width), static_cast<unsigned>(height), 32, width * 4);
    if (x != nullptr)
      x->byte_order = kHostByteOrder;
  } else {
    x = XCreateImage(d, visual_, static_cast<unsigned>(depth_), ZPixmap, 0, nullptr, static_cast<unsigned>(width),
                     static_cast<unsigned>(height), 32, 0);
    if (x != nullptr) {
      x->data = static_cast<char *>(
          std::malloc(static_cast<std::size_t>(x->bytes_per_line) * static_cast<std::size_t>(height)));
      for (int y = 0; y < height; ++y)
        for (int px = 0; px < width; ++px) {
          const std::uint32_t p = pixels[static_cast<std::size_t>(y * width + px)];
          XPutPixel(x, px, y,
                    channel((p >> 16) & 0xff, visual_->red_mask) | channel((p >> 8) & 0xff, visual_->green_mask) |
                        channel(p & 0xff, visual_->blue_mask));
        }
    }
  }
  if (x != nullptr) {
    XPutImage(d, image.pixels, gc_, x, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (translucent_)
      x->data = nullptr; // the caller's pixels
    XDestroyImage(x);
  }
  // The image's data may be what found the server gone.
  if (gone())
    return -1;
  if (!translucent_) {
    // The shape as a 1-bit mask, least significant bit first, rows padded to whole bytes.
    const int stride = (width + 7) / 8;
    std::vector<char> bits(static_cast<std::size_t>(stride * height), 0);
    for (const RootRect &r : shape)
      for (int y = std::max(0, r.y); y < std::min(height, r.y + r.height); ++y)
        for (int px = std::max(0, r.x); px < std::min(width, r.x + r.width); ++px)
          bits[static_cast<std::size_t>(y * stride + px / 8)] |= static_cast<char>(1 << (px % 8));
    image.mask =
        XCreateBitmapFromData(d, window_, bits.data(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  }
  XFlush(d);
  keptSince_ = true;
  const auto free = std::find_if(images_.begin(), images_.end(), [](const Image &i) { return i.pixels == None; });
  if (free != images_.end()) {
    *free = image;
    return static_cast<int>(free - images_.begin());
  }
  images_.push_back(image);
  return static_cast<int>(images_.size() - 1);
}

void X11OverlaySprite::drop(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= images_.size())
    return;
  Image &image = images_[static_cast<std::size_t>(handle)];
  if (gone()) {
    image = {};
    return;
  }
  if (image.pixels != None)
    XFreePixmap(display_, image.pixels);
  if (image.mask != None)
    XFreePixmap(display_, image.mask);
  image = {};
}

void X11OverlaySprite::sendShow(xcb_connection_t *c, const Image &image) {
  const auto window = static_cast<xcb_window_t>(window_);
  // The new background first: what the new shape uncovers is painted from it at once.
  const auto pixmap = static_cast<std::uint32_t>(image.pixels);
  xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXMAP, &pixmap);
  if (image.mask != None)
    xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, window, 0, 0, static_cast<xcb_pixmap_t>(image.mask));
  xcb_clear_area(c, 0, window, 0, 0, 0, 0);
}

void X11OverlaySprite::sendShape(xcb_connection_t *c, std::span<const RootRect> shape) {
  rects_.clear();
  for (const RootRect &r : shape)
    rects_.push_back({clamp16(r.x), clamp16(r.y), size16(r.width), size16(r.height)});
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                       static_cast<xcb_window_t>(window_), 0, 0, static_cast<std::uint32_t>(rects_.size()),
                       rects_.data());
}

void X11OverlaySprite::sendOpacity(xcb_connection_t *c, double opacity) {
  const auto window = static_cast<xcb_window_t>(window_);
  const auto atom = static_cast<xcb_atom_t>(opacityAtom_);
  if (opacity >= 1.0) {
    // Fully opaque is no opacity at all.
    xcb_delete_property(c, window, atom);
  } else {
    const auto value = static_cast<std::uint32_t>(std::llround(std::clamp(opacity, 0.0, 1.0) * 0xffffffff));
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom, XCB_ATOM_CARDINAL, 32, 1, &value);
  }
}

void X11OverlaySprite::sendMove(xcb_connection_t *c, int x, int y) {
  const std::uint32_t values[] = {static_cast<std::uint32_t>(clamp16(x)), static_cast<std::uint32_t>(clamp16(y))};
  xcb_configure_window(c, static_cast<xcb_window_t>(window_), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
}

void X11OverlaySprite::show(int handle) {
  if (handle < 0 || static_cast<std::size_t>(handle) >= images_.size() || gone())
    return;
  if (frames_ != nullptr && keptSince_) {
    // Shown through the frames' connection: the image is made on the server first.
    XSync(display_, False);
    keptSince_ = false;
  }
  sendShow(requests(), images_[static_cast<std::size_t>(handle)]);
  xcb_flush(requests());
}

void X11OverlaySprite::reshape(std::span<const RootRect> shape) {
  sendShape(requests(), shape);
  xcb_flush(requests());
}

void X11OverlaySprite::setOpacity(double opacity) {
  if (!translucent_ || opacity == opacity_)
    return;
  opacity_ = opacity;
  sendOpacity(requests(), opacity);
  xcb_flush(requests());
}

void X11OverlaySprite::place(const RootRect &frame) {
  if (gone())
    return;
  XMoveResizeWindow(display_, window_, clamp16(frame.x), clamp16(frame.y), size16(frame.width), size16(frame.height));
  XFlush(display_);
}

void X11OverlaySprite::move(int x, int y) {
  sendMove(requests(), x, y);
  xcb_flush(requests());
}

void X11OverlaySprite::raise() {
  if (gone())
    return;
  if (mapped_)
    XRaiseWindow(display_, window_);
  else
    XMapRaised(display_, window_);
  mapped_ = true;
  XFlush(display_);
}

void X11OverlaySprite::unmap() {
  if (!mapped_ || gone())
    return;
  mapped_ = false;
  XUnmapWindow(display_, window_);
  XFlush(display_);
}

bool X11OverlaySprite::openFrames() {
  if (gone())
    return false;
  frames_ = xcb_connect(DisplayString(display_), nullptr);
  if (xcb_connection_has_error(frames_) != 0) {
    xcb_disconnect(frames_);
    frames_ = nullptr;
    return false;
  }
  // Asked now, answered by the first frame's requests.
  xcb_prefetch_extension_data(frames_, &xcb_shape_id);
  xcb_prefetch_extension_data(frames_, &xcb_sync_id);
  framesMarker_ = xcb_generate_id(frames_);
  xcb_create_pixmap(frames_, 1, framesMarker_, static_cast<xcb_window_t>(window_), 1, 1);
  return true;
}

void X11OverlaySprite::closeFrames() {
  if (frames_ == nullptr)
    return;
  if (framesUntil_ > std::chrono::steady_clock::now()) {
    // Frames still wait in the server: it drops them with the connection.
    XKillClient(display_, framesMarker_);
    XFlush(display_);
  }
  xcb_disconnect(frames_);
  frames_ = nullptr;
}

bool X11OverlaySprite::scheduleFrames(const SpriteTimeline &timeline) {
  if (serverTime_ == 0 || connection_->lost())
    return false;
  if (frames_ == nullptr && !openFrames())
    return false;
  if (framesUntil_ > std::chrono::steady_clock::now()) {
    // Frames still to come: the cancel counter passes their Awaits, so the server makes them at
    // once, one after the other in a single turn of the connection, and then the new frames
    // (whose first restates everything). Frames all due are left to the server: those it has
    // not made yet come before the new ones.
    ++cancelled_;
    XSyncValue value;
    XSyncIntsToValue(&value, static_cast<unsigned>(cancelled_ & 0xffffffff), static_cast<int>(cancelled_ >> 32));
    XSyncSetCounter(display_, cancel_, value);
    XFlush(display_);
  }
  if (keptSince_) {
    // The images kept since are made on the server before a frame can show them.
    XSync(display_, False);
    keptSince_ = false;
  }
  xcb_connection_t *c = frames_;
  const auto window = static_cast<xcb_window_t>(window_);
  for (const SpriteFrame &frame : timeline.frames) {
    // Its requests wait until the server's clock reaches the frame's time, in whole
    // milliseconds, never before it.
    const double ms =
        std::ceil(std::chrono::duration<double, std::milli>(frame.due.time_since_epoch()).count() + serverOffset_);
    const auto at = static_cast<std::int64_t>(std::max(0.0, ms));
    // Or until these frames are cancelled, whichever comes first.
    xcb_sync_waitcondition_t conditions[2]{};
    conditions[0].trigger.counter = serverTime_;
    conditions[0].trigger.wait_value.hi = static_cast<std::int32_t>(at >> 32);
    conditions[0].trigger.wait_value.lo = static_cast<std::uint32_t>(at & 0xffffffff);
    conditions[1].trigger.counter = cancel_;
    conditions[1].trigger.wait_value.hi = static_cast<std::int32_t>((cancelled_ + 1) >> 32);
    conditions[1].trigger.wait_value.lo = static_cast<std::uint32_t>((cancelled_ + 1) & 0xffffffff);
    for (xcb_sync_waitcondition_t &condition : conditions) {
      condition.trigger.wait_type = XCB_SYNC_VALUETYPE_ABSOLUTE;
      condition.trigger.test_type = XCB_SYNC_TESTTYPE_POSITIVE_COMPARISON;
      // No CounterNotify event when it wakes: the counters never run that far past.
      condition.event_threshold.hi = 0x7fffffff;
      condition.event_threshold.lo = 0xffffffff;
    }
    xcb_sync_await(c, 2, conditions);
    if (frame.maps) {
      xcb_map_window(c, window);
      mapped_ = true;
    }
    if (frame.moves)
      sendMove(c, frame.x, frame.y);
    if (frame.show >= 0 && static_cast<std::size_t>(frame.show) < images_.size())
      sendShow(c, images_[static_cast<std::size_t>(frame.show)]);
    if (frame.shape >= 0)
      sendShape(c, timeline.shapes[static_cast<std::size_t>(frame.shape)]);
    if (frame.opacity >= 0 && translucent_) {
      sendOpacity(c, frame.opacity);
      opacity_ = -1; // unknown until the frames have played: the next setOpacity sends
    }
    if (frame.unmaps) {
      xcb_unmap_window(c, window);
      mapped_ = false; // as it will be: a raise maps it again
    }
  }
  xcb_flush(c);
  // Errors the server may send here (an image dropped before a frame showed it) are read away.
  while (xcb_generic_event_t *event = xcb_poll_for_event(c))
    std::free(event);
  if (!timeline.frames.empty())
    framesUntil_ = timeline.frames.back().due;
  return true;
}

} // namespace quillmar::platform::x11
