// The agent's command line: usage, version, and the usage error for anything else.
#include "main/main/command_line.h"

#include <cstdio>
#include <string_view>
#include <utility>

#include "main/service/dispatcher.h"

namespace quillmar {

namespace {

constexpr std::string_view kUsageLine = "Usage: quillmar [-h | --help | --version]\n";

constexpr std::string_view kHelpBody =
    "\n"
    "Drives this desktop for another program. The host starts quillmar as a child process,\n"
    "writes one JSON request per line on its standard input and reads exactly one JSON answer\n"
    "per request from its standard output, in order:\n"
    "\n"
    "  {\"id\":1,\"cmd\":\"ping\"}                   (the host writes)\n"
    "  {\"ok\":true,\"version\":1,\"id\":1}          (quillmar answers)\n"
    "\n"
    "Commands: ping, preflight, request_access, displays, frontmost, open_app, mouse, drag,\n"
    "scroll, key, type, presence_show, presence_hide, dhash. quillmar ends, with status 0,\n"
    "when its standard input is closed.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "The commands, their fields and errors: man quillmar\n";

CommandLine printAndExit(int status, std::string out, std::string err) {
  CommandLine line;
  line.serve = false;
  line.status = status;
  line.out = std::move(out);
  line.err = std::move(err);
  return line;
}

} // namespace

const char *agentVersion() { return QUILLMAR_VERSION; }

CommandLine readCommandLine(std::span<const char *const> args) {
  bool help = false;
  bool version = false;
  for (const char *arg : args) {
    const std::string_view a(arg);
    if (a == "-h" || a == "--help")
      help = true;
    else if (a == "--version")
      version = true;
    else
      return printAndExit(2, "",
                          "quillmar: unknown argument '" + std::string(a) + "'\n" + std::string(kUsageLine) +
                              "Try 'quillmar --help' for more information.\n");
  }
  if (help)
    return printAndExit(0, std::string(kUsageLine) + std::string(kHelpBody), "");
  if (version)
    return printAndExit(0,
                        "quillmar " + std::string(agentVersion()) + " (protocol version " +
                            std::to_string(service::kProtocolVersion) + ")\n",
                        "");
  return {};
}

std::optional<int> handleCommandLine(int argc, const char *const *argv) {
  const CommandLine line =
      readCommandLine(argc > 1 ? std::span<const char *const>(argv + 1, static_cast<std::size_t>(argc - 1))
                               : std::span<const char *const>());
  if (line.serve)
    return std::nullopt;
  std::fwrite(line.out.data(), 1, line.out.size(), stdout);
  std::fwrite(line.err.data(), 1, line.err.size(), stderr);
  // A failed write of the help (a closed pipe, a full disk) is a failure, not a success.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
    return line.status == 0 ? 1 : line.status;
  return line.status;
}

} // namespace quillmar
