// Keeps the toolkit from rebuilding its keymap after every keymap change.
#pragma once

namespace quillmar::platform::qt {

// Installs, on the running application, a filter that drops the keymap notifications of the
// toolkit's X connection before the toolkit handles them: the core mapping notification and the
// XKB keymap, new keyboard and state notifications. The toolkit rebuilds its whole keymap on
// each (a dozen round trips on the main thread), and typing text makes a keymap change every few
// dozen characters; the agent's windows take no keyboard input, so the toolkit needs none of
// them. Once, on the main thread, after the application was created; nothing on a platform
// other than X11.
void ignoreKeymapNotifications();

} // namespace quillmar::platform::qt
