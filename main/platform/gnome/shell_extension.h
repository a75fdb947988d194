// The agent's GNOME Shell extension, as the agent reaches it on the session bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "main/platform/rect.h"

#include "main/platform/gnome/gnome_bus.h"

namespace quillmar::platform::gnome {

// One application window as the extension lists it. Texts are valid UTF-8 (the bus checks it).
struct ShellWindow {
  std::uint64_t id = 0; // mutter's id for the window, stable for its life
  std::string appId;    // its desktop entry without ".desktop", "" without one
  std::string appName;  // "" when the shell knows none
  std::int32_t pid = 0; // 0 when unknown
  std::string title;
  Rect frame; // the outer frame in mutter's layout, logical pixels
  bool focused = false;
  bool minimized = false;
};

// A PNG the extension wrote of an area of the stage, and the area it shows (the layout's logical
// pixels).
struct ShellShot {
  std::vector<std::uint8_t> png;
  int x = 0, y = 0, width = 0, height = 0;
};

// org.quillmar.Shell (extension/quillmar-agent@quillmar): text committed through the shell's
// input method into the focused text-input client, the application windows, activation, the
// pointer's place and the stage's pixels. Any thread.
class ShellExtension {
public:
  static constexpr const char *kName = "org.quillmar.Shell";
  // The longest text one commit takes, in UTF-16 units (the extension refuses longer ones).
  static constexpr std::size_t kMaxCommit = 4096;

  explicit ShellExtension(Bus &bus) : bus_(bus) {}

  // Whether the extension is enabled in the running shell now.
  bool present() { return bus_.hasOwner(kName); }

  // Whether a text field has the input method's focus (so that a commit reaches it); false also
  // when the extension is not there.
  bool canCommit();

  // Commits `utf8` (no control characters, at most kMaxCommit UTF-16 units); false when the
  // extension is gone or refused it (no text field had the input method's focus).
  bool commit(const std::string &utf8);

  // The application windows front to back; nothing when the extension is not there or its
  // answer does not parse.
  std::optional<std::vector<ShellWindow>> windows();

  // Asks the shell to activate window `id`; false when the extension is not there or lists no
  // such window.
  bool activate(std::uint64_t id);

  // Where the pointer is, in the layout's logical pixels; nothing without the extension.
  std::optional<std::pair<int, int>> pointer();

  // A PNG of the stage's area (the layout's logical pixels, lying on the stage), or of the whole
  // stage with the pointer drawn in when `withPointer`; nothing when the extension is not there or
  // refused. The extension writes into a memory file the agent made and passes over the bus, and
  // opens nothing by name.
  std::optional<ShellShot> screenshot(int x, int y, int width, int height, bool withPointer);

  // Takes this connection's sprites (the arrow, the frame) off the stage, or puts them back;
  // false when the extension is not there.
  bool hideSprites(bool hidden);

private:
  Bus &bus_;
};

// `c` in UTF-8, appended to `out`.
void appendUtf8(char32_t c, std::string &out);

} // namespace quillmar::platform::gnome
