// Where the pointer is.
#pragma once

#include <optional>

namespace quillmar::platform {

// A point in the global display space (points, origin at the main display's top-left corner).
struct GlobalPoint {
  double x = 0;
  double y = 0;
  bool operator==(const GlobalPoint &) const = default;
};

// Reads the pointer's position as the desktop reports it now, wherever it was moved from (the
// user's mouse too). Main thread only.
class PointerLocator {
public:
  virtual ~PointerLocator() = default;

  // The pointer in global points; nothing when the desktop does not tell clients where it is.
  virtual std::optional<GlobalPoint> pointerPosition() = 0;
};

} // namespace quillmar::platform
