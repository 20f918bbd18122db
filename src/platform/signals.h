#pragma once

namespace sievo {

// SIGINT and SIGTERM are turned into bytes on a self-pipe so that the UI loop handles them
// in its own thread; SIGPIPE is ignored (a browser that hangs up must not end the process).
// Returns the pipe's reading end (non-blocking, watch it for POLLIN), or -1. Installing twice
// returns the same pipe.
[[nodiscard]] int SignalPipeOpen();
// Only ignores SIGPIPE (for tool commands, which keep the default SIGINT and SIGTERM).
void IgnoreSigpipe();
// Takes one signal number from the pipe, 0 when none is waiting.
int SignalPipeTake();

} // namespace sievo
