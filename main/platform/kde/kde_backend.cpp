// Choosing KWin's fake input for the Wayland backend.
#include "main/platform/kde/kde_backend.h"

#include "main/platform/kde/kde_fake_input.h"

namespace quillmar::platform::kde {

std::unique_ptr<wayland::WaylandBackend> connect() { return wayland::WaylandBackend::connect(fakeInput); }

} // namespace quillmar::platform::kde
