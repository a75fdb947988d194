// Program entry of the agent.
#include "main/main/agent.h"

int main() { return quillmar::runAgent(); }
