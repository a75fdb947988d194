// The agent's command line: with no argument it serves requests; --help and --version print.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace quillmar {

// What the command line asks for before any request is served.
struct CommandLine {
  bool serve = true; // no argument: serve requests on standard input
  int status = 0;    // the exit status when not serving: 0, or 2 for a usage error
  std::string out;   // what goes to standard output
  std::string err;   // what goes to standard error
};

// Reads the arguments after the program name. Every argument is checked first: one that is
// neither -h/--help nor --version is a usage error (status 2, usage on stderr). Otherwise help
// wins over the version.
CommandLine readCommandLine(std::span<const char *const> args);

// The version of this build, e.g. "0.1.0".
const char *agentVersion();

// Runs the command line at the very start of the program: prints what it asks for and returns
// the exit status, or nothing when the agent is to serve standard input.
std::optional<int> handleCommandLine(int argc, const char *const *argv);

} // namespace quillmar
