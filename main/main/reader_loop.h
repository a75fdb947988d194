// The reader loop: line in, request decoded and routed to its thread, one answer out.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "main/main/line_reader.h"
#include "main/platform/main_thread.h"
#include "main/service/dispatcher.h"

namespace quillmar {

// The dispatcher in force when a request is served: the agent switches to a stand-in without
// a display when its display is lost. Asked again on the thread that serves each request.
using CurrentDispatcher = std::function<service::Dispatcher &()>;

// Serves one raw line: answers the bad-request line when it holds a NUL byte, repairs its UTF-8,
// trims it, ignores it when blank, answers the bad-request line when it does not decode, else
// runs the dispatcher on the thread the command table names: on the main thread (waiting for
// it) or right here. `arrived` is when the line was there to be served.
void serveLine(std::string_view raw, const CurrentDispatcher &dispatcher, platform::MainThread &mainThread,
               std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());
void serveLine(std::string_view raw, service::Dispatcher &dispatcher, platform::MainThread &mainThread,
               std::chrono::steady_clock::time_point arrived = std::chrono::steady_clock::now());

// Serves every line until the end of input (an over-long line is answered as a bad request),
// then asks the main thread to end the process.
void runReaderLoop(LineReader &reader, const CurrentDispatcher &dispatcher, platform::MainThread &mainThread);
void runReaderLoop(LineReader &reader, service::Dispatcher &dispatcher, platform::MainThread &mainThread);

} // namespace quillmar
