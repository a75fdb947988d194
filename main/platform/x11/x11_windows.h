// The frontmost application and the window list on X11 (EWMH), over a connection of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "main/platform/windows.h"
#include "main/platform/x11/connection.h"

struct xcb_connection_t;

namespace quillmar::platform::x11 {

// Reads the window manager's EWMH properties over its own XCB connection, which the main thread
// alone uses: replies and errors come back to the caller, and the requests for all windows go
// out together. The shared connection serves only the global space, under its lock.
class X11Windows final : public WindowSource {
public:
  // Connects to the display named by the environment; null when it cannot.
  static std::unique_ptr<X11Windows> open(Connection &shared);
  ~X11Windows() override;
  X11Windows(const X11Windows &) = delete;
  X11Windows &operator=(const X11Windows &) = delete;

  // The application of the window in `_NET_ACTIVE_WINDOW`; nothing when it is 0 or gone.
  std::optional<RunningApp> frontmostApplication() override;

  // `_NET_CLIENT_LIST_STACKING` front to back: viewable, not hidden, not desktop or dock.
  std::optional<std::vector<WindowInfo>> onScreenWindows() override;

  // A managed window of the application with desktop id `id` (no ".desktop"), preferring
  // viewable ones, then the one further in front; 0 when it has none.
  std::uint32_t windowOfApplication(const std::string &id);

  // Asks the window manager to activate `window` as a pager would (source 2, which passes
  // focus-stealing prevention). True once the server has taken the request.
  bool activate(std::uint32_t window);

  struct Atoms;

private:
  X11Windows(Connection &shared, xcb_connection_t *connection, std::uint32_t root, std::unique_ptr<Atoms> atoms);

  Connection &shared_;
  xcb_connection_t *connection_;
  std::uint32_t root_;
  std::unique_ptr<Atoms> atoms_;
};

} // namespace quillmar::platform::x11
