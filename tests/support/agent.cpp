// The agent as a child process.
#include "tests/support/agent.h"

#include "tests/support/xserver.h"

namespace quillmar::testing {

Agent::Agent(const std::string &display) : Agent(display, {}) {}

Agent::Agent(const std::string &display, std::map<std::string, std::string> env, const std::string &stderrFile)
    : Agent(display, std::move(env), std::vector<std::string>{}, stderrFile) {}

Agent::Agent(const std::string &display, std::map<std::string, std::string> env, const std::vector<std::string> &runAs,
             const std::string &stderrFile) {
  Process::Options options;
  // A compositor of the session running the tests would be chosen over the test's display; a
  // test names its own compositor in `env`.
  options.unsetEnv = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
  if (display.empty())
    options.unsetEnv.push_back("DISPLAY");
  else
    env["DISPLAY"] = display;
  options.setEnv = std::move(env);
  options.quietStderr = true;
  options.stderrFile = stderrFile;
  std::vector<std::string> argv = runAs;
  argv.push_back(agentBinary());
  process_ = std::make_unique<Process>(argv, options);
}

std::optional<std::string> Agent::request(const std::string &line, std::chrono::milliseconds timeout) {
  process_->write(line + "\n");
  return process_->readLine(timeout);
}

nlohmann::json Agent::call(const std::string &line, std::chrono::milliseconds timeout) {
  const auto response = request(line, timeout);
  if (!response)
    return nullptr;
  return nlohmann::json::parse(*response, nullptr, false);
}

} // namespace quillmar::testing
