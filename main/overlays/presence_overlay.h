// The presence overlay: a labelled blue frame around a screen region, and its two commands.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "main/overlays/overlay_window.h"
#include "main/platform/presenters.h"
#include "main/platform/screen_space.h"
#include "main/service/dispatcher.h"

namespace quillmar::overlays {

inline constexpr std::string_view kPresenceDefaultLabel = "Quillmar is controlling this computer";
inline constexpr std::string_view kPresenceShowNeeds = "presence_show needs x, y, dx (width), dy (height)";

// A region in global coordinates: left, top, width, height; width and height may be negative.
using Region = platform::Rect;

// The window frame that covers `region` exactly, normalised so that a negative width or height
// extends the region to the left of x or above y.
Frame presenceFrame(const platform::GlobalSpace &space, const Region &region);

// The window controller. One per process in the agent (see QtOverlays); tests build their own.
class PresenceOverlay final : public platform::PresencePresenter {
public:
  using MakeWindow = std::function<std::unique_ptr<PresenceWindow>()>;

  PresenceOverlay(platform::ScreenSpace &screen, MakeWindow makeWindow);

  // Frames `region` and shows `label` in the pill; moves and relabels the one window when it is
  // already up. Never fails.
  void show(const Region &region, const std::string &label) override;

  // Orders the window out when there is one.
  void hide() override;

  // Makes the window before its first show, drawn for a frame over the primary screen with the
  // default label. Nothing once it is made.
  void prepare();

  std::unique_ptr<PresenceWindow> window; // absent until the first show, then reused

private:
  platform::ScreenSpace &screen_;
  MakeWindow makeWindow_;
};

// "presence_show": x, y, dx, dy required (in this order), "text" optional.
service::Response handlePresenceShow(const service::Command &command);

// "presence_hide": never fails.
service::Response handlePresenceHide(const service::Command &command);

} // namespace quillmar::overlays
