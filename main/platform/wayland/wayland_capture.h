// The screen's pixels on wlroots compositors: zwlr_screencopy_manager_v1 copies of each output
// a region lies on, into shared-memory buffers, and its damage for the wait for changes.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "main/platform/screen_capture.h"
#include "main/platform/wayland/wayland_connection.h"
#include "main/platform/wayland/wayland_outputs.h"

struct wl_shm;
struct zwlr_screencopy_manager_v1;

namespace quillmar::platform::wayland {

// A point is a logical pixel, the global origin at the main output's corner; each output's
// pixels are its buffer's, so an output at scale 2 gives two pixels a point. A region on outputs
// of different scales is captured at the largest of them (the others' pixels repeated). On a
// connection of its own, under a lock: displays() from the main thread, the rest from the reader.
class WaylandCapture final : public ScreenCapture {
public:
  // Null without the compositor, wl_shm or zwlr_screencopy_manager_v1.
  static std::unique_ptr<WaylandCapture> open();
  ~WaylandCapture() override;

  std::vector<CaptureDisplay> displays() override;
  bool capture(const Rect &region, Capture &out, bool pointer) override;
  // The compositor draws its pointer into a copy when asked (capture's `pointer`): nothing here.
  std::optional<PointerImage> pointer() override { return std::nullopt; }
  bool watch(const Rect &region) override;
  std::vector<Rect> changes(std::chrono::steady_clock::time_point deadline) override;
  void unwatch() override;

  struct Frame; // one copy in progress

private:
  explicit WaylandCapture(std::unique_ptr<Connection> connection);
  // Starts a copy of `local` (logical pixels of the output's own) on `output`.
  std::unique_ptr<Frame> startFrame(const OutputInfo &output, int x, int y, int width, int height, bool withDamage,
                                    bool pointer = false);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Outputs> outputs_;
  wl_shm *shm_ = nullptr;
  zwlr_screencopy_manager_v1 *manager_ = nullptr;
  // The watched region's part on each output, with the copy that waits for its damage.
  struct Watch {
    OutputInfo output;
    int x = 0, y = 0, width = 0, height = 0; // the output's own logical pixels
    double originX = 0, originY = 0;         // the part's corner in global points
    std::unique_ptr<Frame> frame;
  };
  std::vector<Watch> watches_;
};

} // namespace quillmar::platform::wayland
