// XShm root copies into RGB, damage rectangles from XDamage, the pointer from XFixes.
#include "main/platform/x11/x11_capture.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include "main/platform/pixel_rows.h"
#include "main/platform/x11/x11_geometry.h"

namespace quillmar::platform::x11 {

std::unique_ptr<X11Capture> X11Capture::open(const Connection &shared, MonitorLayout &layout) {
  auto connection = Connection::open(std::chrono::seconds(5));
  if (!connection)
    return nullptr;
  return std::unique_ptr<X11Capture>(new X11Capture(std::move(connection), shared, layout));
}

X11Capture::X11Capture(std::unique_ptr<Connection> connection, const Connection &shared, MonitorLayout &layout)
    : connection_(std::move(connection)), shared_(shared), layout_(layout) {
  Display *d = connection_->display();
  Connection::Lock lock(*connection_);
  // Shared memory only works where client and server share the machine; XShmQueryExtension
  // says whether the server offers it, the first attach whether it works.
  shm_ = XShmQueryExtension(d) != False;
  int error = 0;
  if (XDamageQueryExtension(d, &damageEvent_, &error) == False)
    damageEvent_ = -1;
  int fixesEvent = 0, fixesError = 0;
  if (XFixesQueryExtension(d, &fixesEvent, &fixesError) != False)
    parts_ = XFixesCreateRegion(d, nullptr, 0);
}

X11Capture::~X11Capture() {
  unwatch();
  Connection::Lock lock(*connection_);
  if (parts_ != 0)
    XFixesDestroyRegion(connection_->display(), parts_);
  dropSegment();
}

std::vector<CaptureDisplay> X11Capture::displays() {
  // The scale the toolkit gives now, then the monitors under the shared connection's lock.
  const GlobalSpace space = layout_.refreshGlobalSpace();
  std::vector<Monitor> monitors;
  {
    Connection::Lock lock(shared_);
    monitors = layout_.monitors();
  }
  PrimaryMonitor primary;
  const bool found = findPrimaryMonitor(monitors, primary);
  std::vector<CaptureDisplay> out;
  out.reserve(monitors.size());
  for (const Monitor &m : monitors)
    out.push_back({space.toGlobal(m.x, m.y, m.width, m.height), space.scale, found && m.name == primary.name});
  return out;
}

RootRect X11Capture::rootRect(const Rect &region, const GlobalSpace &space) const {
  const auto corner = [&](double x, double y) {
    return std::pair{static_cast<int>(std::floor(space.originX + x * space.scale + 0.5)),
                     static_cast<int>(std::floor(space.originY + y * space.scale + 0.5))};
  };
  const auto [x0, y0] = corner(region.x, region.y);
  auto [x1, y1] = corner(region.x + region.w, region.y + region.h);
  x1 = std::max(x1, x0 + 1);
  y1 = std::max(y1, y0 + 1);
  return {x0, y0, x1 - x0, y1 - y0};
}

bool X11Capture::ensureSegment(std::size_t bytes) {
  if (segmentBytes_ >= bytes)
    return true;
  dropSegment();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0)
    return false;
  void *address = shmat(id, nullptr, 0);
  // Marked for removal at once: it goes when both sides have detached, even if the agent dies.
  shmctl(id, IPC_RMID, nullptr);
  if (address == reinterpret_cast<void *>(-1))
    return false;
  segment_.shmid = id;
  segment_.shmaddr = static_cast<char *>(address);
  segment_.readOnly = False;
  if (XShmAttach(connection_->display(), &segment_) == False) {
    shmdt(address);
    segment_ = {};
    return false;
  }
  XSync(connection_->display(), False);
  segmentBytes_ = bytes;
  return true;
}

void X11Capture::dropSegment() {
  if (segmentBytes_ == 0)
    return;
  XShmDetach(connection_->display(), &segment_);
  XSync(connection_->display(), False);
  shmdt(segment_.shmaddr);
  segment_ = {};
  segmentBytes_ = 0;
}

namespace {

// Takes every event queued on the capture's connection; whether a damage notification was among
// them (the connection selects nothing else).
bool takeDamageEvents(Display *d, int damageEvent) {
  bool notified = false;
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    notified = notified || event.type == damageEvent + XDamageNotify;
  }
  return notified;
}

// The shift that brings a channel's mask down to its lowest 8 bits (masks of 8 bits only).
int shiftOf(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return mask == 0xFF ? shift : -1;
}

// Converts a 32-bit ZPixmap into packed RGB at (dx, dy) of `out`.
bool convert(const XImage &image, RgbImage &out, int dx, int dy) {
  const int rs = shiftOf(image.red_mask), gs = shiftOf(image.green_mask), bs = shiftOf(image.blue_mask);
  if (image.bits_per_pixel != 32 || rs < 0 || gs < 0 || bs < 0)
    return false;
  const bool bgrx =
      rs == 16 && gs == 8 && bs == 0 && image.byte_order == LSBFirst && std::endian::native == std::endian::little;
  for (int y = 0; y < image.height; ++y) {
    const auto *in =
        reinterpret_cast<const std::uint8_t *>(image.data + static_cast<std::ptrdiff_t>(y) * image.bytes_per_line);
    std::uint8_t *o = out.rgb.data() + out.at(dx, dy + y);
    if (bgrx) {
      rgbFrom32(in, o, static_cast<std::size_t>(image.width), false);
      continue;
    }
    for (int x = 0; x < image.width; ++x, o += 3) {
      std::uint32_t v;
      std::memcpy(&v, in + 4 * static_cast<std::size_t>(x), 4);
      if (image.byte_order == MSBFirst)
        v = __builtin_bswap32(v);
      o[0] = static_cast<std::uint8_t>(v >> rs);
      o[1] = static_cast<std::uint8_t>(v >> gs);
      o[2] = static_cast<std::uint8_t>(v >> bs);
    }
  }
  return true;
}

} // namespace

bool X11Capture::copyRoot(const RootRect &rect, RgbImage &out, int dx, int dy) {
  Display *d = connection_->display();
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  if (shm_) {
    XImage *image =
        XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap, nullptr,
                        &segment_, static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height));
    if (image != nullptr) {
      const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(rect.height);
      if (ensureSegment(bytes)) {
        image->data = segment_.shmaddr;
        image->obdata = reinterpret_cast<char *>(&segment_);
        const bool ok =
            XShmGetImage(d, root, image, rect.x, rect.y, AllPlanes) != False && convert(*image, out, dx, dy);
        image->data = nullptr;
        XDestroyImage(image);
        if (ok)
          return true;
      } else {
        XDestroyImage(image);
      }
    }
    // Shared memory does not reach this server (another machine, another IPC namespace).
    shm_ = false;
    dropSegment();
  }
  XImage *image = XGetImage(d, root, rect.x, rect.y, static_cast<unsigned>(rect.width),
                            static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (image == nullptr)
    return false;
  const bool ok = convert(*image, out, dx, dy);
  XDestroyImage(image);
  return ok;
}

bool X11Capture::capture(const Rect &region, Capture &result, bool) {
  // The server never draws the pointer into a copy: the caller draws pointer()'s picture.
  result.pointerDrawn = false;
  const GlobalSpace space = layout_.globalSpace();
  const RootRect rect = rootRect(region, space);
  result.scale = space.scale;
  result.region = space.toGlobal(rect.x, rect.y, rect.width, rect.height);
  result.image.width = rect.width;
  result.image.height = rect.height;
  result.image.rgb.resize(result.image.stride() * RgbImage::index(rect.height));
  Connection::Lock lock(*connection_);
  Display *d = connection_->display();
  // The root's size now (RandR may have changed it); only the part on the root has pixels, the
  // rest stays black.
  Window root = 0;
  int rx = 0, ry = 0;
  unsigned rootWidth = 0, rootHeight = 0, border = 0, depth = 0;
  if (XGetGeometry(d, DefaultRootWindow(d), &root, &rx, &ry, &rootWidth, &rootHeight, &border, &depth) == 0)
    return false;
  const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
  const int x1 = std::min(rect.x + rect.width, static_cast<int>(rootWidth));
  const int y1 = std::min(rect.y + rect.height, static_cast<int>(rootHeight));
  if (x0 != rect.x || y0 != rect.y || x1 != rect.x + rect.width || y1 != rect.y + rect.height)
    std::fill(result.image.rgb.begin(), result.image.rgb.end(), std::uint8_t{0});
  if (x1 <= x0 || y1 <= y0)
    return true;
  return !connection_->lost() && copyRoot({x0, y0, x1 - x0, y1 - y0}, result.image, x0 - rect.x, y0 - rect.y);
}

std::optional<PointerImage> X11Capture::pointer() {
  const GlobalSpace space = layout_.globalSpace();
  Connection::Lock lock(*connection_);
  if (parts_ == 0)
    return std::nullopt; // no XFixes
  XFixesCursorImage *cursor = XFixesGetCursorImage(connection_->display());
  if (cursor == nullptr)
    return std::nullopt;
  PointerImage out;
  out.width = cursor->width;
  out.height = cursor->height;
  out.argb.resize(RgbImage::index(out.width) * RgbImage::index(out.height));
  // Xlib hands the 32-bit pixels over as longs.
  for (std::size_t i = 0; i < out.argb.size(); ++i)
    out.argb[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
  const Rect corner = space.toGlobal(cursor->x - cursor->xhot, cursor->y - cursor->yhot, 0, 0);
  out.x = corner.x;
  out.y = corner.y;
  out.scale = space.scale;
  XFree(cursor);
  return out;
}

bool X11Capture::watch(const Rect &region) {
  unwatch();
  if (damageEvent_ < 0 || parts_ == 0)
    return false;
  watchedSpace_ = layout_.globalSpace();
  watched_ = rootRect(region, watchedSpace_);
  Display *d = connection_->display();
  Connection::Lock lock(*connection_);
  damage_ = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
  XSync(d, False);
  return damage_ != 0 && !connection_->lost();
}

std::vector<Rect> X11Capture::changes(std::chrono::steady_clock::time_point deadline) {
  std::vector<Rect> found;
  if (damage_ == 0)
    return found;
  Display *d = connection_->display();
  for (;;) {
    {
      Connection::Lock lock(*connection_);
      if (takeDamageEvents(d, damageEvent_)) {
        // Everything damaged so far moves into `parts_`; the next change sends a new event.
        XDamageSubtract(d, damage_, None, parts_);
        int count = 0;
        XRectangle bounds{};
        XRectangle *rects = XFixesFetchRegionAndBounds(d, parts_, &count, &bounds);
        for (int i = 0; i < count; ++i) {
          const int x0 = std::max<int>(rects[i].x, watched_.x), y0 = std::max<int>(rects[i].y, watched_.y);
          const int x1 = std::min(rects[i].x + rects[i].width, watched_.x + watched_.width);
          const int y1 = std::min(rects[i].y + rects[i].height, watched_.y + watched_.height);
          if (x1 > x0 && y1 > y0)
            found.push_back(watchedSpace_.toGlobal(x0, y0, x1 - x0, y1 - y0));
        }
        if (rects != nullptr)
          XFree(rects);
      }
      if (!found.empty() || connection_->lost())
        return found;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return found;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    // Rounded up, so that the wait never ends just before the deadline and turns into a spin.
    const int timeout = static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60000));
    ::poll(&fd, 1, timeout);
  }
}

void X11Capture::unwatch() {
  if (damage_ == 0)
    return;
  Connection::Lock lock(*connection_);
  XDamageDestroy(connection_->display(), damage_);
  XSync(connection_->display(), False);
  damage_ = 0;
  // Events of the old damage still queued are dropped by the next wait: they carry its id.
  XEvent event;
  while (XCheckTypedEvent(connection_->display(), damageEvent_ + XDamageNotify, &event))
    ;
}

namespace {

// Whether window `w` was made by a client of this process.
bool ownWindow(Display *d, Window w) {
  XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue *values = nullptr;
  if (XResQueryClientIds(d, 1, &spec, &count, &values) != Success)
    return false;
  bool own = false;
  for (long i = 0; i < count; ++i)
    own = own || XResGetClientPid(&values[i]) == getpid();
  XResClientIdsDestroy(count, values);
  return own;
}

// Waits until the screen has reported no change for `calm`, at most until `deadline`: the
// clients below paint what was uncovered after the server has asked them.
void waitForCalm(Display *d, int damageEvent, std::chrono::milliseconds calm,
                 std::chrono::steady_clock::time_point deadline) {
  const Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
  XSync(d, False);
  auto quietSince = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline && std::chrono::steady_clock::now() - quietSince < calm) {
    if (takeDamageEvents(d, damageEvent)) {
      XDamageSubtract(d, damage, None, None);
      quietSince = std::chrono::steady_clock::now();
      continue;
    }
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    ::poll(&fd, 1, 1);
  }
  XDamageDestroy(d, damage);
  XSync(d, False);
}

} // namespace

bool X11Capture::hideOwnWindows(bool hidden) {
  Display *d = connection_->display();
  Connection::Lock lock(*connection_);
  if (!hidden) {
    for (const unsigned long w : hidden_)
      XMapRaised(d, w);
    XSync(d, False);
    hidden_.clear();
    return true;
  }
  int event = 0, error = 0;
  if (damageEvent_ < 0 || XResQueryExtension(d, &event, &error) == False)
    return false;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count) == 0)
    return false;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d, children[i], &a) != 0 && a.map_state == IsViewable && ownWindow(d, children[i]))
      hidden_.push_back(children[i]);
  }
  if (children != nullptr)
    XFree(children);
  for (const unsigned long w : hidden_)
    XUnmapWindow(d, w);
  if (!hidden_.empty())
    waitForCalm(d, damageEvent_, std::chrono::milliseconds(8),
                std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  return true;
}

} // namespace quillmar::platform::x11
