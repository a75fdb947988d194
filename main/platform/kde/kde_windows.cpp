// KWin scripts, written from fixed text, that take their order from the agent and report the
// windows and the pointer back over D-Bus.
#include "main/platform/kde/kde_windows.h"

#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <thread>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVirtualObject>
#include <QEventLoop>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "main/platform/gio/activating_launcher.h"
#include "main/platform/gio/desktop_entries.h"

namespace quillmar::platform::kde {

namespace {

// Reads KWin's windows and pointer, and activates windows, by running a short KWin script per
// query and waiting for it to call back over D-Bus. KdeWindows::run writes and loads the script,
// places the order in the Receiver and has parseReport turn the JSON that comes back into a
// KwinReport. The public queries each read such a report, with positions moved into global points.
// Windows get lasting numbers when they are listed, and focusWindow knows a window only by such a
// number. The one Receiver serves the runs in turn, its run field deciding which calls count.
constexpr const char *kPath = "/org/quillmar/KWinReport";
constexpr const char *kInterface = "org.quillmar.KWinReport";
// Applies to each step of a run, not to the whole: loadScript, start, the wait for the report and
// unloadScript may take 2 s each, so about 8 s together.
constexpr int kDeadlineMs = 2000;
constexpr std::chrono::milliseconds kFocusPoll{50};

// The script: %SERVICE% is replaced by the agent's checked unique name only. What to do, the
// client to activate and the run's number come as the answer to `order`, never in the text.
constexpr const char *kScript = R"JS((function () {
  var service = "%SERVICE%", path = "/org/quillmar/KWinReport", iface = "org.quillmar.KWinReport";
  function report(run) {
    var order = workspace.clientList().slice().sort(function (a, b) { return a.stackingOrder - b.stackingOrder; });
    var active = workspace.activeClient;
    var out = [];
    for (var i = order.length - 1; i >= 0; --i) {
      var c = order[i];
      if (!c.normalWindow && !c.dialog)
        continue;
      var g = c.frameGeometry;
      out.push({id: String(c.internalId), caption: String(c.caption), resourceClass: String(c.resourceClass),
                desktopFileName: String(c.desktopFileName), pid: c.pid, x: g.x, y: g.y, w: g.width, h: g.height,
                active: c === active, minimized: !!c.minimized});
    }
    var p = workspace.cursorPos;
    callDBus(service, path, iface, "report", String(run), JSON.stringify({clients: out, cursor: {x: p.x, y: p.y}}));
  }
  callDBus(service, path, iface, "order", function (action, target, run) {
    if (String(action) === "focus") {
      var all = workspace.clientList();
      for (var i = 0; i < all.length; ++i) {
        if (String(all[i].internalId) !== String(target))
          continue;
        if (all[i].minimized)
          all[i].minimized = false;
        workspace.activeClient = all[i];
      }
    }
    report(run);
  });
})();
)JS";

const std::regex &kwinId() {
  static const std::regex form(R"(\{[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}\})");
  return form;
}

// The search goes on behind the inserted value, so a value that itself contains the mark is not
// replaced again and the loop ends.
std::string replaced(std::string text, const std::string &mark, const std::string &value) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
    text.replace(at, mark.size(), value);
  return text;
}

// Without a desktop entry bundleId keeps its default, and the name falls back from the entry's
// name to the window's application id, then to its caption. The id is desktopFileName, or
// resourceClass when that is empty.
RunningApp applicationOf(const KwinReport::Client &c) {
  RunningApp app;
  const std::string appId = !c.desktopFileName.empty() ? c.desktopFileName : c.resourceClass;
  const auto entry = appId.empty() ? std::nullopt : gio::entryForWindow(appId, c.resourceClass, c.resourceClass);
  if (entry)
    app.bundleId = entry->id;
  app.name = entry && !entry->name.empty() ? entry->name : !appId.empty() ? appId : c.caption;
  app.pid = c.pid;
  return app;
}

// Only the position moves: with the main output's corner at (1920, 0), a frame at x 2000 comes out
// at x 80, its size unchanged.
Rect global(const Rect &frame, const GlobalPoint &corner) {
  return {frame.x - corner.x, frame.y - corner.y, frame.w, frame.h};
}

QDBusMessage scriptingCall(const char *method) {
  return QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                        QStringLiteral("org.kde.kwin.Scripting"), QLatin1String(method));
}

} // namespace

// The object the scripts call: answers `order` with the run's order and keeps its report.
class KdeWindows::Receiver final : public QDBusVirtualObject {
public:
  QString introspect(const QString &) const override {
    return QStringLiteral("<interface name=\"org.quillmar.KWinReport\">"
                          "<method name=\"order\"><arg name=\"action\" type=\"s\" direction=\"out\"/>"
                          "<arg name=\"target\" type=\"s\" direction=\"out\"/>"
                          "<arg name=\"run\" type=\"s\" direction=\"out\"/></method>"
                          "<method name=\"report\"><arg name=\"run\" type=\"s\" direction=\"in\"/>"
                          "<arg name=\"json\" type=\"s\" direction=\"in\"/></method></interface>");
  }
  // Returning false leaves a call to Qt as unhandled. The sender is compared by unique bus name,
  // which is why run() stores the owner of org.kde.KWin and not that well-known name.
  bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override {
    // Only KWin's calls count, and only while a run waits for them.
    if (message.interface() != QLatin1String(kInterface) || message.service() != kwin || run.isEmpty())
      return false;
    if (message.member() == QLatin1String("order") && message.arguments().isEmpty()) {
      connection.send(message.createReply(QVariantList{action, target, run}));
      return true;
    }
    if (message.member() != QLatin1String("report") || message.arguments().size() != 2)
      return false;
    // Acknowledged before the run is compared, so a late script also gets its reply though its
    // report is dropped.
    connection.send(message.createReply());
    if (message.arguments().at(0).toString() != run)
      return true; // a run that gave up before
    // Stored before the loop is told to quit, because run() looks at the report as soon as the
    // loop returns. The loop is null outside that wait; a report is then just kept.
    report = message.arguments().at(1).toString().toStdString();
    if (loop != nullptr)
      loop->quit();
    return true;
  }
  // An empty run means that no run is in progress; run() sets these fields before the script
  // starts.
  QString kwin, action, target, run;
  std::optional<std::string> report;
  QEventLoop *loop = nullptr;
};

// Opening an application: a window of it activated through the scripts, else a launch.
std::optional<KwinReport> parseReport(const std::string &text) {
  // With exceptions off, text that does not parse gives a discarded value, which is no object and
  // so fails the next check.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("clients") || !doc["clients"].is_array())
    return std::nullopt;
  KwinReport report;
  for (const nlohmann::json &c : doc["clients"]) {
    if (!c.is_object())
      return std::nullopt;
    KwinReport::Client client;
    client.id = c.value("id", "");
    // One client with a malformed id rejects the whole report, not just that client, so an id
    // taken from a report always has KWin's form.
    if (!std::regex_match(client.id, kwinId()))
      return std::nullopt;
    client.caption = c.value("caption", "");
    client.resourceClass = c.value("resourceClass", "");
    client.desktopFileName = c.value("desktopFileName", "");
    client.pid = c.value("pid", 0);
    // The 0.0 defaults also make the values read as double; an integer default would cut a
    // fractional 10.5 to 10.
    client.frame = {c.value("x", 0.0), c.value("y", 0.0), c.value("w", 0.0), c.value("h", 0.0)};
    client.active = c.value("active", false);
    client.minimized = c.value("minimized", false);
    report.clients.push_back(std::move(client));
  }
  if (const auto cursor = doc.find("cursor"); cursor != doc.end() && cursor->is_object())
    report.cursor = {cursor->value("x", 0.0), cursor->value("y", 0.0)};
  else
    return std::nullopt;
  return report;
}

KdeWindows::KdeWindows(std::function<GlobalPoint()> origin)
    : origin_(std::move(origin)), receiver_(std::make_unique<Receiver>()),
      launcher_(
          std::make_unique<gio::ActivatingLauncher>([this](const std::string &application) -> std::optional<bool> {
            // A failed activation gives no answer rather than false, which leaves the launcher to
            // start the application. The lambda holds `this`, so the launcher must not be used
            // after this object is gone.
            if (activate(application))
              return true;
            return std::nullopt;
          })) {}

KdeWindows::~KdeWindows() {
  // The bus keeps a plain pointer to the receiver, so it is unregistered before the members are
  // destroyed.
  if (registered_)
    QDBusConnection::sessionBus().unregisterObject(QLatin1String(kPath));
}

// Hands out plain pointers: this object must outlive the use of `desktop`.
void KdeWindows::fill(Desktop &desktop) {
  desktop.windows = this;
  desktop.windowList = this;
  desktop.pointerLocator = this;
  desktop.launcher = launcher_.get();
}

std::optional<KwinReport> KdeWindows::run(const std::string &action, const std::string &target) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected())
    return std::nullopt;
  // Registered on first use, once the toolkit's event loop exists to deliver the calls.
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

  char path[] = "/tmp/quillmar-kwin-script-XXXXXX.js";
  // The 3 is the length of ".js", which stays in place while the X's before it are replaced.
  const int fd = mkstemps(path, 3);
  if (fd < 0)
    return std::nullopt;
  const std::string text = replaced(kScript, "%SERVICE%", service);
  // A short write counts as a failure, so a truncated script is never loaded.
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // Counted even when the write failed, so no two runs of this object share a number. It serves
  // both as the run's mark and in the plugin name: process 4321's third script is
  // "quillmar-4321-3".
  ++scripts_;
  const QString plugin = QStringLiteral("quillmar-%1-%2").arg(getpid()).arg(scripts_);
  std::optional<KwinReport> report;
  if (written) {
    QDBusMessage load = scriptingCall("loadScript");
    load << QString::fromLocal8Bit(path) << plugin;
    const QDBusReply<int> id = bus.call(load, QDBus::Block, kDeadlineMs);
    if (id.isValid() && id.value() >= 0) {
      // The order must be complete and the old report gone before `start`, since the script asks
      // for its order as soon as it runs.
      receiver_->kwin = owner.value();
      receiver_->action = QString::fromStdString(action);
      receiver_->target = QString::fromStdString(target);
      receiver_->run = QString::number(scripts_);
      receiver_->report.reset();
      bus.call(scriptingCall("start"), QDBus::Block, kDeadlineMs);
      if (!receiver_->report) {
        QEventLoop loop;
        // The loop is the timer's context, so a report that ends the wait early also cancels the
        // timer when the loop is destroyed.
        QTimer::singleShot(kDeadlineMs, &loop, &QEventLoop::quit);
        receiver_->loop = &loop;
        loop.exec();
        // The loop is a local of this block; a pointer left behind would dangle at the next
        // report.
        receiver_->loop = nullptr;
      }
      // From here the receiver refuses calls, so a script that answers too late cannot change the
      // result.
      receiver_->run.clear();
      if (receiver_->report)
        report = parseReport(*receiver_->report);
    }
    // Also done when loading gave no valid id, which covers a script that KWin loaded but whose
    // reply came too late.
    QDBusMessage unload = scriptingCall("unloadScript");
    unload << plugin;
    bus.call(unload, QDBus::Block, kDeadlineMs);
  }
  std::remove(path);
  return report;
}

// Gives nothing as well when the active client is neither a normal window nor a dialog, since the
// script leaves such clients out.
std::optional<RunningApp> KdeWindows::frontmostApplication() {
  const auto report = run();
  if (!report)
    return std::nullopt;
  for (const KwinReport::Client &c : report->clients)
    if (c.active)
      return applicationOf(c);
  return std::nullopt;
}

// No value means that KWin did not report; an empty list means that it did, and the process has no
// unminimized window.
std::optional<std::vector<WindowInfo>> KdeWindows::onScreenWindows(std::int32_t pid) {
  const auto report = run();
  if (!report)
    return std::nullopt;
  const GlobalPoint corner = origin_();
  std::vector<WindowInfo> windows;
  for (const KwinReport::Client &c : report->clients)
    if (!c.minimized && c.pid == pid)
      windows.push_back({c.pid, global(c.frame, corner)});
  return windows;
}

std::vector<ListedWindow> KdeWindows::listed(const KwinReport &report, const GlobalPoint &corner) {
  std::vector<ListedWindow> list;
  for (const KwinReport::Client &c : report.clients) {
    // A known id keeps its number and only a new one uses up the next: after 1 and 2, a relisted
    // window stays 2 and a new one gets 3. Entries stay when windows close, so an old number
    // cannot come to mean another window.
    auto [at, added] = numbers_.try_emplace(c.id, lastNumber_ + 1);
    if (added)
      ++lastNumber_;
    ListedWindow window;
    window.id = at->second;
    window.app = applicationOf(c);
    window.title = c.caption;
    window.frame = global(c.frame, corner);
    window.focused = c.active;
    window.minimized = c.minimized;
    list.push_back(std::move(window));
  }
  return list;
}

std::vector<ListedWindow> KdeWindows::listWindows() {
  const auto report = run();
  if (!report)
    return {};
  return listed(*report, origin_());
}

// The map is keyed by KWin's id, hence the search by value. A number that listed() never gave out
// is refused without running a script.
FocusOutcome KdeWindows::focusWindow(std::int64_t id, std::chrono::milliseconds wait) {
  const auto known = std::find_if(numbers_.begin(), numbers_.end(), [&](const auto &n) { return n.second == id; });
  if (known == numbers_.end())
    return FocusOutcome::UnknownWindow;
  const std::string target = known->first;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Activation is ordered once; the later runs only list, so the polling does not pull focus back
  // if the user moves on.
  std::optional<KwinReport> report = run("focus", target);
  for (;;) {
    if (!report)
      return FocusOutcome::Refused;
    const auto client = std::find_if(report->clients.begin(), report->clients.end(),
                                     [&](const KwinReport::Client &c) { return c.id == target; });
    if (client == report->clients.end())
      return FocusOutcome::UnknownWindow; // closed
    if (client->active)
      return FocusOutcome::Focused;
    // Gives up when another pause would pass the deadline: with a wait of 120 ms and instant
    // reports it looks at 0, 50 and 100 ms, then stops as 150 is over. A wait of 0 still gets one
    // look.
    if (std::chrono::steady_clock::now() + kFocusPoll > deadline)
      return FocusOutcome::TimedOut;
    // A local event loop instead of a sleep keeps the toolkit's events flowing on the main thread.
    QEventLoop pause;
    QTimer::singleShot(kFocusPoll, &pause, &QEventLoop::quit);
    pause.exec();
    report = run();
  }
}

std::optional<GlobalPoint> KdeWindows::pointerPosition() {
  const auto report = run();
  if (!report)
    return std::nullopt;
  const GlobalPoint corner = origin_();
  return GlobalPoint{report->cursor.x - corner.x, report->cursor.y - corner.y};
}

bool KdeWindows::activate(const std::string &application) {
  const auto report = run();
  if (!report)
    return false;
  // Listing also numbers the windows, which the call of focusWindow below relies on.
  const std::vector<ListedWindow> list = listed(*report, origin_());
  const ListedWindow *pick = nullptr;
  // The list runs front to back, so the first match stays unless a later one has the focus. If the
  // second and fourth windows match and the fourth is focused, the fourth is picked.
  for (const ListedWindow &w : list)
    if (w.app.bundleId == application && (pick == nullptr || (w.focused && !pick->focused)))
      pick = &w;
  if (pick == nullptr)
    return false;
  return focusWindow(pick->id, std::chrono::milliseconds(kDeadlineMs)) == FocusOutcome::Focused;
}

} // namespace quillmar::platform::kde
