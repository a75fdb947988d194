// Keyboard input: the "key" and "type" commands and the events they post.
#include "main/input/keyboard.h"

#include <QString>
#include <QStringDecoder>

#include "main/input/key_names.h"
#include "main/permissions/permissions.h"

namespace quillmar::input {

using platform::EventType;
using platform::InputEvent;

namespace {

// Sets only the type and code; flags and text keep InputEvent's defaults until the caller fills
// them in.
InputEvent keyEvent(EventType type, std::uint16_t code) {
  InputEvent e;
  e.type = type;
  e.keyCode = code;
  return e;
}

} // namespace

bool postKey(platform::EventPoster &poster, std::string_view name, std::uint64_t flags) {
  const std::optional<std::uint16_t> code = resolveKey(name);
  if (!code)
    return false;
  InputEvent down = keyEvent(EventType::KeyDown, *code);
  InputEvent up = keyEvent(EventType::KeyUp, *code);
  down.flags = flags;
  up.flags = flags;
  // Both events are made before either is posted, so a failure on the key-up cannot leave the key
  // pressed.
  if (!poster.create(down) || !poster.create(up))
    return false;
  poster.post(down);
  poster.pause(kKeyHoldMicros);
  poster.post(up);
  return true;
}

bool postText(platform::EventPoster &poster, std::u16string_view text) {
  poster.expectText(text);
  // 45 units give chunks starting at 0, 20 and 40; substr shortens the last one to 5. Empty text
  // never enters the loop.
  for (std::size_t start = 0; start < text.size(); start += kTextChunkUnits) {
    // The cut falls every kTextChunkUnits units, even inside a surrogate pair: the poster rejoins it.
    const std::u16string chunk(text.substr(start, kTextChunkUnits));
    // No flags: typing sets none, whatever the request's modifiers.
    InputEvent down = keyEvent(EventType::KeyDown, 0);
    InputEvent up = keyEvent(EventType::KeyUp, 0);
    down.text = chunk;
    up.text = chunk;
    // Making the pair first means a failure here never leaves this chunk's key-down without its
    // key-up.
    if (!poster.create(down) || !poster.create(up))
      return false;
    poster.post(down);
    poster.pause(kChunkHoldMicros);
    poster.post(up);
    // The gap follows the last chunk too, so three chunks ask for 3 * (6000 + 20000) = 78000
    // microseconds of pauses.
    poster.pause(kChunkGapMicros);
  }
  return true;
}

std::u16string utf16(std::string_view utf8) {
  // A byte order mark at the start is a character of the text (U+FEFF), not a mark to skip.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  const QString text = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
  return text.toStdU16String();
}

bool hasNoncharacter(std::u16string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE)
      return true;
  }
  return false;
}

service::Response handleKey(const service::Command &command) {
  if (auto denied = permissions::accessibilityGate(command))
    return *denied;
  const std::optional<std::string> &key = command.request.key;
  // An empty key name is treated like an absent one, unlike empty text in handleType.
  if (!key || key->empty())
    return service::errorResponse("missing_key");
  platform::EventPoster &poster = *command.desktop.events;
  const bool posted = postKey(poster, *key, command.flags);
  if (!posted)
    return service::errorResponse("unknown_key:" + *key);
  return service::okResponse();
}

service::Response handleType(const service::Command &command) {
  if (auto denied = permissions::accessibilityGate(command))
    return *denied;
  if (!command.request.text)
    return service::errorResponse("missing_text");
  const std::u16string text = utf16(*command.request.text);
  // A noncharacter has no key anywhere: the text is refused whole rather than typed without it.
  if (hasNoncharacter(text))
    return service::errorResponse("type_failed");
  platform::EventPoster &poster = *command.desktop.events;
  const bool posted = postText(poster, text);
  if (!posted)
    return service::errorResponse("type_failed");
  return service::okResponse();
}

} // namespace quillmar::input
