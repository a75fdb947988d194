// The reader loop and the routing of requests between the reader and the main thread.
#include "main/main/reader_loop.h"

#include "main/service/request.h"
#include "main/service/text.h"

namespace quillmar {

void serveLine(std::string_view raw, service::Dispatcher &dispatcher, platform::MainThread &mainThread) {
  const std::string text = service::repairUtf8(raw);
  const std::string_view line = service::trimLine(text);
  if (line.empty())
    return;
  std::optional<service::Request> request = service::decodeRequest(line);
  if (!request) {
    dispatcher.sink().writeLine(service::kBadRequestLine);
    return;
  }
  if (dispatcher.threadFor(request->cmd) == service::Thread::Main) {
    mainThread.runSync([&] { dispatcher.handle(*request); });
  } else {
    dispatcher.handle(*request);
  }
}

void runReaderLoop(LineReader &reader, service::Dispatcher &dispatcher, platform::MainThread &mainThread) {
  while (std::optional<std::string> raw = reader.next())
    serveLine(*raw, dispatcher, mainThread);
  platform::MainThread *main = &mainThread;
  main->post([main] { main->quit(); });
}

} // namespace quillmar
