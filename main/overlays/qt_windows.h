// The two overlay windows on Qt, each with its content view.
#pragma once

#include <string>

#include "main/overlays/qt_overlay_window.h"

namespace quillmar::overlays {

class CursorView;
class PresenceView;

class QtCursorWindow final : public QtWindow<CursorWindow> {
public:
  explicit QtCursorWindow(platform::ScreenSpace &screen);
  void pulse() override;
  CursorView *view; // owned by the window
};

class QtPresenceWindow final : public QtWindow<PresenceWindow> {
public:
  explicit QtPresenceWindow(platform::ScreenSpace &screen);
  void setLabel(const std::string &label) override;
  PresenceView *view; // owned by the window
};

} // namespace quillmar::overlays
