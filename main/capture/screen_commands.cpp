// The two screen commands: checks in order, one capture, the settle loop.
#include "main/capture/screen_commands.h"

#include <algorithm>
#include <bit>
#include <charconv>

#include "main/capture/encode.h"
#include "main/capture/image.h"
#include "main/capture/region.h"
#include "main/capture/settle.h"
#include "main/permissions/permissions.h"
#include "main/platform/desktop.h"
#include "main/platform/main_thread.h"
#include "main/platform/screen_capture.h"

namespace quillmar::capture {

namespace {

using service::errorResponse;

// Answers two requests: one returns or saves a picture of a region, the other waits until a region
// stops changing. Both check the permission, then the request's own values, then the region
// against the current displays, and the first failing check names the error. The displays are
// listed on the main thread, while the waiting loop runs on the calling one. Waiting compares
// fresh pictures, first with a hash from the request if there is one, then through a settle
// tracker.
std::vector<platform::CaptureDisplay> displaysNow(platform::Desktop &desktop) {
  std::vector<platform::CaptureDisplay> displays;
  desktop.mainThread->runSync([&] { displays = desktop.capture->displays(); });
  return displays;
}

// The handlers dereference desktop.capture with no test of their own, so this has to stay their
// first check.
bool screenReadable(platform::Desktop &desktop) {
  return desktop.capture != nullptr && permissions::hasScreenRecording(desktop);
}

// The asked region on the displays now.
std::optional<platform::Rect> regionOf(const service::Command &command, const std::optional<platform::Rect> &asked) {
  return onDisplays(asked, displaysNow(command.desktop));
}

// Sixteen hexadecimal digits, as "dhash" answers them (either case).
std::optional<std::uint64_t> parseHash(const std::string &text) {
  std::uint64_t value = 0;
  if (text.size() != 16)
    return std::nullopt;
  // Sixteen digits fill 64 bits exactly, so the value cannot overflow. Parsing stops at the first
  // character that is no digit, which the comparison with the end turns into a refusal.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

std::uint64_t hashBits(const std::string &hash) { return parseHash(hash).value_or(0); }

} // namespace

service::Response handleScreenshot(const service::Command &command) {
  const service::Request &request = command.request;
  if (!screenReadable(command.desktop))
    return errorResponse("screen_recording_denied");
  const auto asked = askedRegion(request);
  if (!asked)
    return errorResponse("bad_region");
  const std::string format = request.format.value_or("png");
  if ((format != "png" && format != "jpeg") || (request.quality && (*request.quality < 1 || *request.quality > 100)) ||
      (request.maxW && *request.maxW < 1) || (request.maxH && *request.maxH < 1))
    return errorResponse("bad_format");
  const auto region = regionOf(command, *asked);
  if (!region)
    return errorResponse("region_off_screen");
  // Kept from call to call: a fresh full-screen buffer costs more in page faults than its copy.
  thread_local platform::Capture kept;
  thread_local platform::RgbImage scaled;
  thread_local std::vector<std::uint8_t> bytes;
  // This thread's buffer, also where the capture runs on the main thread.
  platform::Capture &shot = kept;
  const bool cursor = request.cursor.value_or(false);
  platform::ScreenCapture &screen = *command.desktop.capture;
  bool captured = false;
  if (request.overlays.value_or(true)) {
    captured = screen.capture(*region, shot, cursor);
  } else {
    // The arrow and the frame leave the screen for the capture, which makes them flicker (why
    // they stay by default: docs/screenshots.md). On the main thread: no overlay step runs
    // between taking them off and putting them back.
    bool hidden = false;
    command.desktop.mainThread->runSync([&] {
      hidden = screen.hideOwnWindows(true);
      if (hidden) {
        // The lambda must use the reference `shot`: naming the thread_local `kept` in here would
        // mean the main thread's own object, and the caller would see no picture.
        captured = screen.capture(*region, shot, cursor);
        // Runs whether or not the capture succeeded, so a failed one still puts the windows back.
        screen.hideOwnWindows(false);
      }
    });
    if (!hidden)
      return errorResponse("overlays_unavailable");
  }
  if (!captured)
    return errorResponse("screenshot_failed");
  // Drawn only if the capture has not done so already, and before shrinking, because drawPointer
  // places it by the scale of the full-size picture.
  if (cursor && !shot.pointerDrawn)
    if (const auto pointer = screen.pointer())
      drawPointer(shot, *pointer);
  const Size size = fitSize({shot.image.width, shot.image.height}, request.maxW, request.maxH);
  const platform::RgbImage *image = &shot.image;
  if (size != Size{shot.image.width, shot.image.height}) {
    shrink(shot.image, size, scaled);
    image = &scaled;
  }
  const bool encoded = format == "png"
                           ? encodePng(*image, bytes)
                           : encodeJpeg(*image, static_cast<int>(request.quality.value_or(kDefaultJpegQuality)), bytes);
  if (!encoded)
    return errorResponse("screenshot_failed");
  if (request.path && !writeWhole(*request.path, bytes))
    return errorResponse("write_failed");
  service::Response r = service::okResponse();
  r["w"] = image->width;
  r["h"] = image->height;
  r["x"] = shot.region.x;
  r["y"] = shot.region.y;
  r["dx"] = shot.region.w;
  r["dy"] = shot.region.h;
  // Pixels per point of the returned picture, after shrinking: 2880 pixels captured from 1440
  // points give 2, and with a width limit of 720 the answer is 0.5.
  r["scale"] = image->width / shot.region.w;
  r["format"] = format;
  if (request.path)
    r["path"] = *request.path;
  else
    r["data"] = base64(bytes);
  return r;
}

service::Response handleWaitSettled(const service::Command &command) {
  const service::Request &request = command.request;
  platform::Desktop &desktop = command.desktop;
  if (!screenReadable(desktop))
    return errorResponse("screen_recording_denied");
  const auto asked = askedRegion(request);
  if (!asked)
    return errorResponse("bad_region");
  if (request.hash && !parseHash(*request.hash))
    return errorResponse("bad_hash");
  const auto region = regionOf(command, *asked);
  if (!region)
    return errorResponse("region_off_screen");

  const Clock::time_point start = Clock::now();
  // A negative time counts as 0, and the upper bound keeps a huge one from overflowing the clock
  // arithmetic.
  const auto quiet =
      std::chrono::milliseconds(std::clamp<std::int64_t>(request.quietMs.value_or(kDefaultQuietMs), 0, kMaxTimeoutMs));
  const Clock::time_point deadline = start + std::chrono::milliseconds(std::clamp<std::int64_t>(
                                                 request.timeoutMs.value_or(kDefaultTimeoutMs), 0, kMaxTimeoutMs));
  platform::ScreenCapture &screen = *desktop.capture;
  // The watch comes before the first picture, so that no change between them goes unseen.
  if (!screen.watch(*region))
    return errorResponse("wait_failed");
  // Ends the watch on every return below. It is set up only once watch() has succeeded.
  struct Unwatch {
    platform::ScreenCapture &screen;
    ~Unwatch() { screen.unwatch(); }
  } unwatch{screen};
  platform::Capture now;
  const auto picture = [&] { return screen.capture(*region, now, false); };
  if (!picture())
    return errorResponse("wait_failed");
  // The image is a parameter because the two phases report different ones: the last capture, or
  // the tracker's latest.
  const auto answer = [&](bool settled, bool changed, const platform::RgbImage &image) {
    service::Response r = service::okResponse();
    r["settled"] = settled;
    r["changed"] = changed;
    r["waited_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    r["hash"] = imageHash(image);
    return r;
  };

  // First the change from the host's picture, when it names one.
  if (request.hash) {
    const std::uint64_t from = hashBits(*request.hash);
    // At 0 the loop would end without any change, and above 64 it never could, since the hashes
    // have 64 bits.
    const auto needed = std::clamp<std::int64_t>(request.bits.value_or(1), 1, 64);
    // Counts differing bits, so hashes ending in 0f and 0c, otherwise equal, are 2 apart. The
    // comparison is with the request's hash each time, not the previous picture, so slow changes
    // add up.
    while (std::popcount(hashBits(imageHash(now.image)) ^ from) < needed) {
      // Gives up only when nothing was reported and the time is over; a change reported right at
      // the deadline still gets its picture compared.
      if (screen.changes(deadline).empty() && Clock::now() >= deadline)
        return answer(false, false, now.image);
      if (!picture())
        return errorResponse("wait_failed");
    }
  }

  // The tracker starts at the present time, but the deadline still counts from `start`, so both
  // phases share one timeout.
  SettleTracker tracker(now.image, now.scale, Clock::now());
  for (;;) {
    const Clock::time_point settleAt = tracker.lastChange() + quiet;
    // Tested before the deadline, so settling wins when both are due. With a quiet time of 500 ms
    // and a timeout of 2000, a last change at 1500 settles at 2000, while one at 1600 times out.
    if (Clock::now() >= settleAt)
      return answer(true, true, tracker.latest());
    if (Clock::now() >= deadline)
      return answer(false, true, tracker.latest());
    // Sleeps no longer than the nearer of the two times. With no change reported there is nothing
    // new to capture, and the tests above decide again.
    if (screen.changes(std::min(settleAt, deadline)).empty())
      continue;
    if (!picture())
      return errorResponse("wait_failed");
    // A reported change does not restart the quiet time by itself; settleAt moves only if the
    // tracker's lastChange() does.
    tracker.observe(now.image, Clock::now());
  }
}

} // namespace quillmar::capture
