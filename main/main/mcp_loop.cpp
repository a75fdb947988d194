// The MCP loop: a reading thread that queues messages and notes cancellations, and the server.
#include "main/main/mcp_loop.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace quillmar {

namespace {

// What the reading thread hands the serving one.
struct Inbox {
  // Guards every other member; both threads take it for each access.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  // The ids are compared as JSON text, so the number 1 and the string "1" stay different. Entries
  // are not removed while the loop runs.
  std::set<std::string> cancelled; // request ids as compact JSON
  bool ended = false;
};

// Runs on its own thread, so a cancellation is recorded even while the serving thread is inside
// server.handle; it skips the queue for that reason.
void readMessages(LineReader &reader, Inbox &inbox) {
  while (std::optional<std::string> raw = reader.next()) {
    // An over-long line comes back empty; it is answered as the parse error it is.
    std::string text = reader.overlong() ? std::string("overlong line") : std::move(*raw);
    std::optional<std::string> cancelled = mcp::Server::cancelledRequest(text);
    const std::lock_guard lock(inbox.mutex);
    if (cancelled)
      inbox.cancelled.insert(std::move(*cancelled));
    else
      inbox.lines.push_back(std::move(text));
    inbox.changed.notify_all();
  }
  const std::lock_guard lock(inbox.mutex);
  inbox.ended = true;
  inbox.changed.notify_all();
}

} // namespace

mcp::RunCommand lineProtocolRunner(const CurrentDispatcher &dispatcher, platform::MainThread &mainThread,
                                   CapturedLine &captured) {
  // The runner holds references only: the dispatcher, main thread and captured line must outlive
  // it.
  return [&dispatcher, &mainThread, &captured](const mcp::Json &request) {
    mcp::Json line = request;
    line["id"] = 1;
    // Indent -1 keeps the request on one line, and invalid UTF-8 is replaced where dump would
    // otherwise throw.
    serveLine(line.dump(-1, ' ', false, mcp::Json::error_handler_t::replace), dispatcher, mainThread);
    return captured.take();
  };
}

void runMcpLoop(LineReader &reader, mcp::Server &server, service::LineSink &out, platform::MainThread &mainThread) {
  Inbox inbox;
  std::thread reading(readMessages, std::ref(reader), std::ref(inbox));
  const mcp::IsCancelled clientCancelled = [&inbox](const mcp::Json &id) {
    const std::lock_guard lock(inbox.mutex);
    return inbox.cancelled.contains(id.dump());
  };
  const std::function<bool()> inputEnded = [&inbox] {
    const std::lock_guard lock(inbox.mutex);
    return inbox.ended;
  };
  while (true) {
    std::unique_lock lock(inbox.mutex);
    // Read anew on each round, since handling a message or hiding the presence may change it.
    const auto deadline = server.presenceDeadline();
    const auto waiting = [&] { return !inbox.lines.empty() || inbox.ended; };
    if (deadline) {
      // The result is the predicate's, so a message that is already queued when the deadline
      // passes is served first.
      if (!inbox.changed.wait_until(lock, *deadline, waiting)) {
        lock.unlock();
        server.hidePresence();
        continue;
      }
    } else {
      inbox.changed.wait(lock, waiting);
    }
    if (inbox.lines.empty())
      break;
    const std::string text = std::move(inbox.lines.front());
    inbox.lines.pop_front();
    // The two callbacks given to handle lock this same mutex, which is not recursive; holding it
    // here would deadlock.
    lock.unlock();
    if (std::optional<std::string> answer = server.handle(text, clientCancelled, inputEnded))
      out.writeLine(*answer);
  }
  // The reading thread uses the inbox on this stack, so it must finish before the function
  // returns.
  reading.join();
  server.hidePresence();
  platform::MainThread *main = &mainThread;
  // Captures the pointer by value, because the posted work may run after this function's locals
  // are gone.
  main->post([main] { main->quit(); });
}

} // namespace quillmar
