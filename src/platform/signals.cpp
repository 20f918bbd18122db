/*
 * Turns SIGINT and SIGTERM into bytes on a pipe: OnSignal writes the signal's number, and
 * SignalPipeTake reads it back outside the handler, one number a call.
 */
#include "platform/signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>

namespace sievo {
namespace {

int gPipe[2] = {-1, -1};

extern "C" void OnSignal(int sig) {
    // The handler may interrupt code between a failed call and its look at errno, so errno is put
    // back.
    int saved = errno;
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = write(gPipe[1], &b, 1);
    errno = saved;
}

} // namespace

int SignalPipeOpen() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The pipe has to exist before the handlers that write to it, and is non-blocking so that
        // a full pipe cannot hang a handler.
        if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            gPipe[0] = gPipe[1] = -1;
            return;
        }
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        signal(SIGPIPE, SIG_IGN);
    });
    return gPipe[0];
}

void IgnoreSigpipe() {
    signal(SIGPIPE, SIG_IGN);
}

int SignalPipeTake() {
    if (gPipe[0] < 0) return 0;
    unsigned char b;
    ssize_t n = read(gPipe[0], &b, 1);
    return n == 1 ? b : 0;
}

} // namespace sievo
