// Start-up of the agent process.
#pragma once

namespace quillmar {

// Starts the agent: connects to the desktop (or runs without one), starts the reader thread
// and runs the event loop. Returns the process status (0) when the loop ends.
int runAgent();

} // namespace quillmar
