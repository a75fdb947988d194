// Program entry of the agent.
#include "main/main/agent.h"
#include "main/main/command_line.h"

int main(int argc, char **argv) {
  if (const auto status = quillmar::handleCommandLine(argc, argv))
    return *status;
  return quillmar::runAgent();
}
