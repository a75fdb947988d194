// KWin scripts, written from fixed text, that report the windows back over D-Bus.
#include "main/platform/kde/kde_windows.h"

#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "main/platform/gio/desktop_entries.h"

namespace quillmar::platform::kde {

namespace {

constexpr const char *kPath = "/org/quillmar/KWinReport";
constexpr const char *kInterface = "org.quillmar.KWinReport";
constexpr int kDeadlineMs = 2000;

// The script: %SERVICE% is replaced by the agent's checked unique name only.
constexpr const char *kScript = R"JS((function () {
  var order = workspace.clientList().slice().sort(function (a, b) { return a.stackingOrder - b.stackingOrder; });
  var active = workspace.activeClient;
  var out = [];
  for (var i = order.length - 1; i >= 0; --i) {
    var c = order[i];
    if (!c.normalWindow && !c.dialog)
      continue;
    var g = c.frameGeometry;
    out.push({caption: String(c.caption), resourceClass: String(c.resourceClass),
              desktopFileName: String(c.desktopFileName), pid: c.pid, x: g.x, y: g.y, w: g.width, h: g.height,
              active: c === active, minimized: !!c.minimized});
  }
  callDBus("%SERVICE%", "/org/quillmar/KWinReport", "org.quillmar.KWinReport", "report", JSON.stringify(out));
})();
)JS";

std::string replaced(std::string text, const std::string &mark, const std::string &value) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

RunningApp applicationOf(const KdeWindows::Client &c) {
  RunningApp app;
  const std::string appId = !c.desktopFileName.empty() ? c.desktopFileName : c.resourceClass;
  const auto entry = appId.empty() ? std::nullopt : gio::entryForWindow(appId, c.resourceClass, c.resourceClass);
  if (entry)
    app.bundleId = entry->id;
  app.name = entry && !entry->name.empty() ? entry->name : !appId.empty() ? appId : c.caption;
  app.pid = c.pid;
  return app;
}

} // namespace

// The object the scripts call back: keeps the last report.
class KdeWindows::Receiver final : public QDBusVirtualObject {
public:
  QString introspect(const QString &) const override {
    return QStringLiteral("<interface name=\"org.quillmar.KWinReport\"><method name=\"report\">"
                          "<arg name=\"json\" type=\"s\" direction=\"in\"/></method></interface>");
  }
  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    if (message.interface() != QLatin1String(kInterface) || message.member() != QLatin1String("report") ||
        message.arguments().size() != 1)
      return false;
    // Only KWin's reports count.
    if (message.service() != kwin_)
      return false;
    report = message.arguments().at(0).toString().toStdString();
    connection.send(message.createReply());
    if (loop != nullptr)
      loop->quit();
    return true;
  }
  QString kwin_;
  std::optional<std::string> report;
  QEventLoop *loop = nullptr;
};

std::optional<std::vector<KdeWindows::Client>> parseReport(const std::string &text) {
  const nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (!list.is_array())
    return std::nullopt;
  std::vector<KdeWindows::Client> clients;
  for (const nlohmann::json &c : list) {
    if (!c.is_object())
      return std::nullopt;
    KdeWindows::Client client;
    client.caption = c.value("caption", "");
    client.resourceClass = c.value("resourceClass", "");
    client.desktopFileName = c.value("desktopFileName", "");
    client.pid = c.value("pid", 0);
    client.frame = {c.value("x", 0.0), c.value("y", 0.0), c.value("w", 0.0), c.value("h", 0.0)};
    client.active = c.value("active", false);
    client.minimized = c.value("minimized", false);
    clients.push_back(std::move(client));
  }
  return clients;
}

KdeWindows::KdeWindows() : receiver_(std::make_unique<Receiver>()) {}

KdeWindows::~KdeWindows() {
  if (registered_)
    QDBusConnection::sessionBus().unregisterObject(QLatin1String(kPath));
}

std::optional<std::vector<KdeWindows::Client>> KdeWindows::run() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return std::nullopt;
  // Registered on first use, once the toolkit's event loop exists to deliver the reports.
  if (!registered_)
    registered_ = bus.registerVirtualObject(QLatin1String(kPath), receiver_.get());
  if (!registered_)
    return std::nullopt;
  // The one value of the bus put into the script: a unique name is ':' and dotted numbers.
  const std::string service = bus.baseService().toStdString();
  static const std::regex uniqueName(R"(:[0-9]+\.[0-9]+)");
  if (!std::regex_match(service, uniqueName))
    return std::nullopt;
  const QDBusReply<QString> owner = bus.interface()->serviceOwner(QStringLiteral("org.kde.KWin"));
  if (!owner.isValid())
    return std::nullopt;
  receiver_->kwin_ = owner.value();

  char path[] = "/tmp/quillmar-kwin-script-XXXXXX.js";
  const int fd = mkstemps(path, 3);
  if (fd < 0)
    return std::nullopt;
  const std::string text = replaced(kScript, "%SERVICE%", service);
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const QString plugin = QStringLiteral("quillmar-%1-%2").arg(getpid()).arg(++scripts_);
  std::optional<std::vector<Client>> clients;
  if (written) {
    QDBusMessage load =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                       QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"));
    load << QString::fromLocal8Bit(path) << plugin;
    const QDBusReply<int> id = bus.call(load, QDBus::Block, kDeadlineMs);
    if (id.isValid() && id.value() >= 0) {
      receiver_->report.reset();
      const QDBusMessage start =
          QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                         QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("start"));
      bus.call(start, QDBus::Block, kDeadlineMs);
      if (!receiver_->report) {
        QEventLoop loop;
        QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
        receiver_->loop = &loop;
        loop.exec();
        receiver_->loop = nullptr;
      }
      if (receiver_->report)
        clients = parseReport(*receiver_->report);
    }
    QDBusMessage unload =
        QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                       QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("unloadScript"));
    unload << plugin;
    bus.call(unload, QDBus::Block, kDeadlineMs);
  }
  std::remove(path);
  return clients;
}

std::optional<RunningApp> KdeWindows::frontmostApplication() {
  const auto clients = run();
  if (!clients)
    return std::nullopt;
  for (const Client &c : *clients)
    if (c.active)
      return applicationOf(c);
  return std::nullopt;
}

std::optional<std::vector<WindowInfo>> KdeWindows::onScreenWindows(std::int32_t pid) {
  const auto clients = run();
  if (!clients)
    return std::nullopt;
  std::vector<WindowInfo> windows;
  for (const Client &c : *clients)
    if (!c.minimized && c.pid == pid)
      windows.push_back({c.pid, c.frame});
  return windows;
}

} // namespace quillmar::platform::kde
