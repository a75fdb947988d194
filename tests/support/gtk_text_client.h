// The GTK text client of the integration tests (tests/integration/gtk_text_client.c), started
// on a display and waited for until it has the keyboard focus.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace quillmar::testing {

// Starts `binary` on `display`, writing its text to `textFile`; nothing when it did not take
// the focus within the usual wait. The client ends with the returned process.
inline std::unique_ptr<Process> startGtkTextClient(const std::string &binary, const std::string &display,
                                                   const std::string &textFile) {
  Process::Options options;
  options.setEnv = {{"DISPLAY", display}};
  options.pipeStdin = false;
  options.pipeStdout = false;
  options.quietStderr = true;
  auto client = std::make_unique<Process>(std::vector<std::string>{binary, textFile}, options);
  if (!waitFor([&] { return std::filesystem::exists(textFile); }))
    return nullptr;
  return client;
}

} // namespace quillmar::testing
