// sway's IPC socket (SWAYSOCK): the views it shows, with their processes and frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmar::platform::wayland {

// One view (a client's toplevel) as sway's tree describes it.
struct SwayView {
  std::int64_t pid = 0;
  std::string appId;
  std::int32_t x = 0, y = 0, width = 0, height = 0; // its frame, borders included, layout pixels
  bool focused = false;
  std::string title; // the view's name in the tree
  bool operator==(const SwayView &) const = default;
};

// The views on a visible workspace, front to back: the focused one, the floating ones (the top
// one first), then the tiled ones. Nothing when SWAYSOCK names no socket that answers within 2 s.
std::optional<std::vector<SwayView>> swayViews();

// The views of a get_tree reply `tree` (JSON text), in the order swayViews gives them; nothing
// when it is not a tree.
std::optional<std::vector<SwayView>> viewsOfTree(const std::string &tree);

} // namespace quillmar::platform::wayland
