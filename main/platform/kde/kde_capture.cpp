// ScreenShot2 captures: the call, the pipe read beside it, the rows into RGB; the polled watch.
#include "main/platform/kde/kde_capture.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QVariantMap>

#include "main/platform/pixel_rows.h"
#include "main/platform/wayland/capture_layout.h"

namespace quillmar::platform::kde {

namespace {

constexpr int kDeadlineMs = 5000;

// QImage's formats of 32-bit pixels that KWin hands out: its ARGB32 kinds are native 0xAARRGGBB
// words (B, G, R, A in memory on a little-endian machine), its RGBA8888 kinds bytes R, G, B, A.
enum QtFormat : std::uint32_t {
  kRgb32 = 4,
  kArgb32 = 5,
  kArgb32Premultiplied = 6,
  kRgbx8888 = 16,
  kRgba8888 = 17,
  kRgba8888Premultiplied = 18,
};

std::optional<bool> redFirst(std::uint32_t format) {
  if constexpr (std::endian::native != std::endian::little)
    if (format == kRgb32 || format == kArgb32 || format == kArgb32Premultiplied)
      return std::nullopt; // A, R, G, B in memory there: not a layout the rows take
  switch (format) {
  case kRgb32:
  case kArgb32:
  case kArgb32Premultiplied:
    return false;
  case kRgbx8888:
  case kRgba8888:
  case kRgba8888Premultiplied:
    return true;
  default:
    return std::nullopt;
  }
}

// Reads a pipe on a thread of its own until its writers close it or it is told to stop, so that
// KWin's writer never waits for a reader, whatever the order of its reply and its rows.
class PipeReader {
public:
  explicit PipeReader(int fd) : fd_(fd), thread_([this] { read(); }) {}
  ~PipeReader() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  PipeReader(const PipeReader &) = delete;
  PipeReader &operator=(const PipeReader &) = delete;

  // Waits until `size` bytes came, the writers closed the pipe, or `deadline`; then stops the
  // thread and gives the bytes read.
  std::vector<std::uint8_t> until(std::size_t size, std::chrono::steady_clock::time_point deadline) {
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (bytes_.size() >= size)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop_ = true;
    std::lock_guard lock(mutex_);
    return std::move(bytes_);
  }

private:
  void read() {
    std::vector<std::uint8_t> chunk(1 << 16);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      const int ready = poll(&p, 1, 20);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        break;
      if (ready == 0)
        continue;
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), chunk.begin(), chunk.begin() + n);
    }
    ended_ = true;
  }

  int fd_;
  std::mutex mutex_;
  std::vector<std::uint8_t> bytes_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::thread thread_; // last: starts once the rest is made
};

} // namespace

std::unique_ptr<KdeCapture> KdeCapture::open() {
  auto connection = wayland::Connection::open();
  if (!connection)
    return nullptr;
  return std::unique_ptr<KdeCapture>(new KdeCapture(std::move(connection)));
}

KdeCapture::KdeCapture(std::unique_ptr<wayland::Connection> connection)
    : connection_(std::move(connection)), outputs_(std::make_unique<wayland::Outputs>(*connection_)) {
  connection_->roundtrip();
}

KdeCapture::~KdeCapture() { outputs_.reset(); }

std::vector<CaptureDisplay> KdeCapture::displays() {
  std::lock_guard lock(mutex_);
  const std::vector<wayland::OutputInfo> list = outputs_->read();
  return wayland::captureDisplays(list);
}

GlobalPoint KdeCapture::origin() {
  std::lock_guard lock(mutex_);
  const std::vector<wayland::OutputInfo> list = outputs_->read();
  const wayland::OutputInfo *main = wayland::mainOutput(list);
  return main != nullptr ? GlobalPoint{static_cast<double>(main->x), static_cast<double>(main->y)} : GlobalPoint{};
}

bool KdeCapture::authorised() {
  std::lock_guard lock(mutex_);
  if (authorised_)
    return true;
  Capture probe;
  authorised_ = captureLocked({0, 0, 1, 1}, probe, false);
  return authorised_;
}

bool KdeCapture::capture(const Rect &region, Capture &out, bool pointer) {
  std::lock_guard lock(mutex_);
  return captureLocked(region, out, pointer);
}

bool KdeCapture::captureLocked(const Rect &region, Capture &out, bool pointer) {
  const std::vector<wayland::OutputInfo> list = outputs_->read();
  const wayland::OutputInfo *main = wayland::mainOutput(list);
  if (main == nullptr)
    return false;
  // Whole logical pixels: the call takes them.
  const Rect snapped = wayland::wholePixels(region);
  const double scale = wayland::captureScale(snapped, list, *main);
  if (scale == 0)
    return false;

  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing))
    return false;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return false;
  PipeReader reader(ends[0]);
  QVariantMap reply;
  {
    QDBusMessage call =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                       QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureArea"));
    QVariantMap options;
    options.insert(QStringLiteral("include-cursor"), pointer);
    options.insert(QStringLiteral("native-resolution"), true);
    call << static_cast<int>(snapped.x + main->x) << static_cast<int>(snapped.y + main->y)
         << static_cast<uint>(snapped.w) << static_cast<uint>(snapped.h) << options
         << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
    close(ends[1]); // the message holds its own copy
    const QDBusMessage answer = bus.call(call, QDBus::Block, kDeadlineMs);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1)
      return false;
    reply = qdbus_cast<QVariantMap>(answer.arguments().at(0));
  }
  const auto number = [&](const char *key) { return reply.value(QLatin1String(key)).toUInt(); };
  const std::uint32_t width = number("width"), height = number("height"), stride = number("stride");
  const auto order = redFirst(number("format"));
  if (reply.value(QStringLiteral("type")).toString() != QLatin1String("raw") || !order || width == 0 || height == 0 ||
      stride < width * 4)
    return false;
  const std::size_t size = std::size_t{stride} * height;
  const std::vector<std::uint8_t> bytes =
      reader.until(size, std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs));
  if (bytes.size() < size)
    return false;

  out.region = snapped;
  out.scale = scale;
  out.pointerDrawn = pointer;
  out.image.width = static_cast<int>(std::lround(snapped.w * scale));
  out.image.height = static_cast<int>(std::lround(snapped.h * scale));
  out.image.rgb.resize(out.image.stride() * RgbImage::index(out.image.height));
  // One for one where KWin gave the image's size, else each pixel from KWin's nearest.
  for (int y = 0; y < out.image.height; ++y) {
    const auto sy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) * height /
                                               static_cast<std::uint32_t>(out.image.height));
    const std::uint8_t *row = bytes.data() + std::size_t{sy} * stride;
    std::uint8_t *o8 = out.image.rgb.data() + out.image.at(0, y);
    if (static_cast<std::uint32_t>(out.image.width) == width) {
      rgbFrom32(row, o8, width, *order);
      continue;
    }
    for (int x = 0; x < out.image.width; ++x, o8 += 3) {
      const auto sx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) * width /
                                                 static_cast<std::uint32_t>(out.image.width));
      rgbFrom32(row + std::size_t{sx} * 4, o8, 1, *order);
    }
  }
  return true;
}

bool KdeCapture::watch(const Rect &region) {
  std::lock_guard lock(mutex_);
  watched_.reset();
  if (!captureLocked(region, last_, false))
    return false;
  watched_ = region;
  lastPoll_ = std::chrono::steady_clock::now();
  interval_ = kFirstPoll;
  return true;
}

std::vector<Rect> KdeCapture::changes(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    std::unique_lock lock(mutex_);
    const auto next = lastPoll_ + interval_;
    if (!watched_ || next > deadline) {
      lock.unlock();
      std::this_thread::sleep_until(deadline);
      return {};
    }
    // The sleep leaves the lock, so that the main thread's reads of the outputs do not wait on it.
    lock.unlock();
    std::this_thread::sleep_until(next);
    lock.lock();
    lastPoll_ = std::chrono::steady_clock::now();
    if (!watched_)
      continue;
    if (!captureLocked(*watched_, next_, false)) {
      watched_.reset(); // a capture KWin refuses cannot report changes: the wait sleeps its time out
      continue;
    }
    const bool same = next_.image.width == last_.image.width && next_.image.height == last_.image.height &&
                      next_.image.rgb == last_.image.rgb;
    std::swap(last_, next_);
    if (!same) {
      interval_ = kFirstPoll;
      return {last_.region};
    }
    interval_ = std::min(kLongestPoll, interval_ * 3 / 2);
  }
}

void KdeCapture::unwatch() {
  std::lock_guard lock(mutex_);
  watched_.reset();
}

std::string KdePermissions::missing() {
  std::string text = input_.missing();
  if (!hasScreenRecording()) {
    if (!text.empty())
      text += "; ";
    text += "KWin does not let this program read the screen: its desktop file must list "
            "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2 (run kbuildsycoca5 after installing)";
  }
  return text;
}

} // namespace quillmar::platform::kde
