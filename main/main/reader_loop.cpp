// The reader loop and the routing of requests between the reader and the main thread.
#include "main/main/reader_loop.h"

#include "main/service/request.h"
#include "main/service/text.h"

namespace quillmar {

// Takes input lines one at a time from the reader through the checks and the decoding to the
// dispatcher, finishing each before the next is read, so answers keep the order of the requests.
// The overloads taking a plain Dispatcher wrap it in a function and share the same path.
void serveLine(std::string_view raw, const CurrentDispatcher &dispatcher, platform::MainThread &mainThread,
               std::chrono::steady_clock::time_point arrived) {
  // JSON text never holds a raw NUL; a decoder that stopped there would take a prefix for the line.
  if (raw.find('\0') != std::string_view::npos) {
    dispatcher().sink().writeLine(service::kBadRequestLine);
    return;
  }
  const std::string text = service::repairUtf8(raw);
  const std::string_view line = service::trimLine(text);
  if (line.empty())
    return;
  std::optional<service::Request> request = service::decodeRequest(line);
  if (!request) {
    dispatcher().sink().writeLine(service::kBadRequestLine);
    return;
  }
  if (dispatcher().threadFor(request->cmd) == service::Thread::Main) {
    // Capturing by reference holds because runSync waits. The dispatcher is asked for again
    // inside, so a switch made since threadFor is respected.
    mainThread.runSync([&] { dispatcher().handle(*request, arrived); });
  } else {
    dispatcher().handle(*request, arrived);
  }
}

void serveLine(std::string_view raw, service::Dispatcher &dispatcher, platform::MainThread &mainThread,
               std::chrono::steady_clock::time_point arrived) {
  serveLine(raw, CurrentDispatcher([&]() -> service::Dispatcher & { return dispatcher; }), mainThread, arrived);
}

void runReaderLoop(LineReader &reader, const CurrentDispatcher &dispatcher, platform::MainThread &mainThread) {
  while (std::optional<std::string> raw = reader.next()) {
    // An over-long line comes back empty, and serveLine would drop it as blank without an answer.
    if (reader.overlong())
      dispatcher().sink().writeLine(service::kBadRequestLine);
    else
      serveLine(*raw, dispatcher, mainThread, reader.arrived());
  }
  // The posted step may run after this function has returned, so it copies a pointer; mainThread
  // itself must live on until then.
  platform::MainThread *main = &mainThread;
  main->post([main] { main->quit(); });
}

void runReaderLoop(LineReader &reader, service::Dispatcher &dispatcher, platform::MainThread &mainThread) {
  runReaderLoop(reader, CurrentDispatcher([&]() -> service::Dispatcher & { return dispatcher; }), mainThread);
}

} // namespace quillmar
