// The process's standard streams and signals, made safe before anything else runs.
#pragma once

namespace quillmar {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no file the
// agent opens later (the X connection, say) can take its place and receive the answers. A
// broken pipe on a write becomes the EPIPE error rather than the end of the process (through
// a handler that does nothing, which a launched application does not inherit).
void makeStandardStreamsSafe();

// Catches SIGTERM, SIGINT and SIGHUP and calls `onSignal` with the signal on a thread of its
// own (not in the handler), where it may take locks and talk to the server. `onSignal` must end
// the process.
void catchTerminationSignals(void (*onSignal)(int signal));

} // namespace quillmar
