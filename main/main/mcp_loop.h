// Serving MCP on standard input and output: messages in, one at a time, through the line protocol.
#pragma once

#include <string>
#include <string_view>

#include "main/main/line_reader.h"
#include "main/main/reader_loop.h"
#include "main/mcp/server.h"
#include "main/platform/main_thread.h"
#include "main/service/response.h"

namespace quillmar {

// Keeps the last line the dispatcher wrote, for the MCP server to read the answer back.
class CapturedLine final : public service::LineSink {
public:
  void writeLine(std::string_view line) override { line_.assign(line); }
  std::string take() { return std::move(line_); }

private:
  std::string line_;
};

// Runs one request of the line protocol through `dispatcher` (on the thread the command table
// names, as the reader loop does) and returns its answer line from `captured`, the
// dispatcher's sink.
mcp::RunCommand lineProtocolRunner(const CurrentDispatcher &dispatcher, platform::MainThread &mainThread,
                                   CapturedLine &captured);

// Serves MCP until the end of input, then asks the main thread to end the process. A thread of
// its own reads `reader` and takes each "notifications/cancelled" as it arrives; this thread
// handles every other message in order and writes each answer to `out`. At the end of input the
// messages already read are still served, a wait in progress or still to come ends at once
// without an answer, and the presence frame goes.
void runMcpLoop(LineReader &reader, mcp::Server &server, service::LineSink &out, platform::MainThread &mainThread);

} // namespace quillmar
