// A native event filter for the toolkit's X connection.
#include "main/platform/qt/qt_keymap_filter.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <xcb/xcb.h>

namespace quillmar::platform::qt {

namespace {

// The XKB event codes (XCB_XKB_NEW_KEYBOARD_NOTIFY, _MAP_NOTIFY, _STATE_NOTIFY), carried in the
// second byte of every XKB event.
constexpr std::uint8_t kXkbNewKeyboardNotify = 0;
constexpr std::uint8_t kXkbMapNotify = 1;
constexpr std::uint8_t kXkbStateNotify = 2;

class KeymapFilter final : public QAbstractNativeEventFilter {
public:
  explicit KeymapFilter(int xkbEventBase) : xkbEventBase_(xkbEventBase) {}

  bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr * /*result*/) override {
    if (eventType != "xcb_generic_event_t" || message == nullptr)
      return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    const int type = event->response_type & 0x7F;
    if (type == XCB_MAPPING_NOTIFY)
      return reinterpret_cast<const xcb_mapping_notify_event_t *>(event)->request != XCB_MAPPING_POINTER;
    if (xkbEventBase_ >= 0 && type == xkbEventBase_) {
      // All XKB events share the first bytes: response type, then the XKB event code.
      const std::uint8_t code = event->pad0;
      return code == kXkbNewKeyboardNotify || code == kXkbMapNotify || code == kXkbStateNotify;
    }
    return false;
  }

private:
  int xkbEventBase_;
};

} // namespace

void ignoreKeymapNotifications() {
  auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
  if (app == nullptr)
    return;
  auto *native = app->nativeInterface<QNativeInterface::QX11Application>();
  if (native == nullptr || native->connection() == nullptr)
    return;
  xcb_connection_t *connection = native->connection();
  constexpr char kXkb[] = "XKEYBOARD";
  int xkbEventBase = -1;
  xcb_query_extension_reply_t *reply =
      xcb_query_extension_reply(connection, xcb_query_extension(connection, sizeof kXkb - 1, kXkb), nullptr);
  if (reply != nullptr) {
    if (reply->present != 0)
      xkbEventBase = reply->first_event;
    std::free(reply);
  }
  // Lives as long as the application that holds it.
  static KeymapFilter filter(xkbEventBase);
  app->installNativeEventFilter(&filter);
}

} // namespace quillmar::platform::qt
