// The reader loop: line in, request decoded and routed to its thread, one answer out.
#pragma once

#include <string_view>

#include "main/main/line_reader.h"
#include "main/platform/main_thread.h"
#include "main/service/dispatcher.h"

namespace quillmar {

// Serves one raw line: repairs its UTF-8, trims it, ignores it when blank, answers the
// bad-request line when it does not decode, else runs the dispatcher on the thread the command
// table names: on the main thread (waiting for it) or right here.
void serveLine(std::string_view raw, service::Dispatcher &dispatcher, platform::MainThread &mainThread);

// Serves every line until the end of input, then asks the main thread to end the process.
void runReaderLoop(LineReader &reader, service::Dispatcher &dispatcher, platform::MainThread &mainThread);

} // namespace quillmar
