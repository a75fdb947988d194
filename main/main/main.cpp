// Program entry of the agent, and the process's exit, which the toolkit may call.
#include <cstdlib>
#include <dlfcn.h>

#include "main/main/agent.h"
#include "main/main/command_line.h"

int main(int argc, char **argv) {
  bool mcp = false;
  if (const auto status = quillmar::handleCommandLine(argc, argv, mcp))
    return *status;
  return quillmar::runAgent(mcp);
}

// The toolkit ends the whole process with exit(1) when its display connection breaks, even
// while the reader is in the middle of a request. This definition takes the place of the C
// library's for the shared libraries (the executable exports it): while the agent serves, an
// exit called on the main thread turns into serving on without a display; any other exit is
// passed on.
extern "C" void exit(int status) noexcept {
  quillmar::toolkitExit(status);
  using Exit = void (*)(int);
  static const auto libraryExit = reinterpret_cast<Exit>(dlsym(RTLD_NEXT, "exit"));
  if (libraryExit != nullptr)
    libraryExit(status);
  std::_Exit(status);
}
