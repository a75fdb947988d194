// The compositor's outputs in the layout (wl_output and xdg-output), and the display list on them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/platform/displays.h"
#include "main/platform/wayland/wayland_connection.h"

struct wl_output;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;

namespace quillmar::platform::wayland {

// One output as the compositor describes it: its place and size in the layout (logical
// pixels, the compositor's global space) and how many buffer pixels it has per logical pixel.
struct OutputInfo {
  DisplayId id = 0; // the output's global name, stable while it exists
  std::string name; // the connector, e.g. "HEADLESS-1"; "" before the compositor said
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
  bool operator==(const OutputInfo &) const = default;
};

// The main output: the one whose corner is at the layout origin, else the first. Null for none.
const OutputInfo *mainOutput(const std::vector<OutputInfo> &outputs);

// Follows the outputs on one connection. An output counts once the compositor has given its
// logical place and size.
class Outputs {
public:
  // Binds xdg-output and the outputs known so far; the caller makes a round trip before reading.
  explicit Outputs(Connection &connection);
  ~Outputs();
  Outputs(const Outputs &) = delete;
  Outputs &operator=(const Outputs &) = delete;

  // The outputs after a round trip, in the order the compositor announced them; empty when the
  // connection is lost.
  std::vector<OutputInfo> read();

  // The outputs as the last read left them, without asking the compositor.
  std::vector<OutputInfo> known() const;

  // The wl_output of `id`, for requests that name one; null when it is gone.
  wl_output *output(DisplayId id) const;

  struct Output; // one output's proxies and what they reported

private:
  void add(const Connection::Global &global);

  Connection &connection_;
  zxdg_output_manager_v1 *manager_ = nullptr;
  std::map<DisplayId, std::unique_ptr<Output>> outputs_;
  std::vector<DisplayId> order_;
};

// The display list on its own connection: every call asks the compositor afresh. Any thread.
class WaylandDisplays final : public DisplaySource {
public:
  explicit WaylandDisplays(std::unique_ptr<Connection> connection);
  ~WaylandDisplays() override;

  std::uint32_t activeDisplayCount() override;
  std::uint32_t activeDisplays(std::span<DisplayId> out) override;
  DisplayId mainDisplay() override;
  Rect bounds(DisplayId display) override;
  std::vector<ScreenScale> screens() override;

  // The outputs now, read afresh.
  std::vector<OutputInfo> outputs();

private:
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<Outputs> outputs_;
};

} // namespace quillmar::platform::wayland
