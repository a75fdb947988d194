// Choosing KWin's fake input for the Wayland backend, and KWin's own interfaces beside it.
#include "main/platform/kde/kde_backend.h"

#include "main/platform/kde/kde_fake_input.h"

namespace quillmar::platform::kde {

std::unique_ptr<wayland::WaylandBackend> connect() { return wayland::WaylandBackend::connect(fakeInput); }

std::unique_ptr<KdeDesktop> KdeDesktop::open() {
  // One connection for both (KWin takes a while over each new client): the capture's outputs.
  auto capture = KdeCapture::open();
  if (!capture)
    return nullptr;
  auto windows = std::make_unique<KdeWindows>([screen = capture.get()] { return screen->origin(); });
  return std::unique_ptr<KdeDesktop>(new KdeDesktop(std::move(windows), std::move(capture)));
}

void KdeDesktop::fill(Desktop &desktop) {
  windows_->fill(desktop);
  desktop.capture = capture_.get();
  permissions_ = std::make_unique<KdePermissions>(*desktop.permissions, capture_.get());
  desktop.permissions = permissions_.get();
}

} // namespace quillmar::platform::kde
