// The presence overlay's placement and its two command blocks.
#include "main/overlays/presence_overlay.h"

#include <algorithm>
#include <cmath>

namespace quillmar::overlays {

Frame presenceFrame(const platform::GlobalSpace &space, const Region &region) {
  const double left = std::min(region.x, region.x + region.w);
  const double top = std::min(region.y, region.y + region.h);
  const double right = std::max(region.x, region.x + region.w);
  const double bottom = std::max(region.y, region.y + region.h);
  // Both corners go through the one conversion, so the frame's edges round like every other
  // coordinate does. X cannot map a window without area: an empty region keeps one pixel.
  const platform::RootPoint topLeft = space.toRoot(left, top);
  const platform::RootPoint bottomRight = space.toRoot(right, bottom);
  return {topLeft.x, topLeft.y, std::max(1, bottomRight.x - topLeft.x), std::max(1, bottomRight.y - topLeft.y),
          space.scale};
}

PresenceOverlay::PresenceOverlay(platform::ScreenSpace &screen, MakeWindow makeWindow)
    : screen_(screen), makeWindow_(std::move(makeWindow)) {}

void PresenceOverlay::show(const Region &region, const std::string &label) {
  if (!window)
    window = makeWindow_();
  window->setFrameAndLabel(presenceFrame(screen_.globalSpace(), region), label);
  window->orderFront();
}

void PresenceOverlay::prepare() {
  if (window)
    return;
  window = makeWindow_();
  window->prepare(std::string(kPresenceDefaultLabel));
}

void PresenceOverlay::hide() {
  if (window)
    window->orderOut();
}

service::Response handlePresenceShow(const service::Command &command) {
  const service::Request &r = command.request;
  if (!r.x || !r.y || !r.dx || !r.dy)
    return service::errorResponse(kPresenceShowNeeds);
  // After the display was lost there is no presence overlay: the frame is drawn nowhere.
  if (command.desktop.presence == nullptr)
    return service::okResponse();
  const std::string label = r.text ? *r.text : std::string(kPresenceDefaultLabel);
  command.desktop.presence->show({*r.x, *r.y, *r.dx, *r.dy}, label);
  return service::okResponse();
}

service::Response handlePresenceHide(const service::Command &command) {
  if (command.desktop.presence != nullptr)
    command.desktop.presence->hide();
  return service::okResponse();
}

} // namespace quillmar::overlays
