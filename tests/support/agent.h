// The real agent binary as a child process, spoken to over its pipes.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process.h"

namespace quillmar::testing {

class Agent {
public:
  // Starts build/quillmar against `display`, or with no DISPLAY at all when it is empty.
  explicit Agent(const std::string &display);
  // The same with extra environment for the toolkit and libraries (the agent reads none itself),
  // and its stderr into `stderrFile` when one is named (else nowhere).
  Agent(const std::string &display, std::map<std::string, std::string> env, const std::string &stderrFile = "");
  // The same started through `runAs` (a switch to another user: `setpriv ...`).
  Agent(const std::string &display, std::map<std::string, std::string> env, const std::vector<std::string> &runAs,
        const std::string &stderrFile = "");

  // Sends one line (LF added) and returns the next response line, or nothing on timeout.
  std::optional<std::string> request(const std::string &line,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same, parsed; a null value when no line came.
  nlohmann::json call(const std::string &line, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  Process &process() { return *process_; }

private:
  std::unique_ptr<Process> process_;
};

} // namespace quillmar::testing
