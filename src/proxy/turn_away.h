#pragma once
// Browser connections the proxy has no room for: past the cap on client threads, when no
// thread can start, or when the process is out of descriptors. They get a short 503 and are
// closed at once by the listener, which never waits on them.

namespace sievo {

// The reply a turned-away browser gets.
inline constexpr char kBusyReply[] = "HTTP/1.1 503 Service Unavailable\r\n"
                                     "Content-type: text/html\r\nConnection: close\r\nRetry-After: 1\r\n"
                                     "Content-Length: 62\r\n\r\n"
                                     "<html><body>Sievomat is too busy, try again.</body></html>\r\n";
// How long the listener rests when a shortage leaves it nothing to do but try again.
inline constexpr unsigned kShortagePauseMs = 100;
// A turned-away connection is read for at most this many bytes, so that the close does not
// reset the connection over an unread request and destroy the 503 on its way.
inline constexpr int kTurnAwayDrain = 65536;

// Reads what already arrived and sends kBusyReply, without waiting; the caller closes fd.
void SendBusy(int fd);
// SendBusy, then closes fd (a socket not registered).
void TurnAway(int fd);

// The listener's spare descriptor: with the process out of descriptors it is given up for
// a moment so that the next pending connection can be accepted and turned away.
struct SpareFd {
    int fd = -1;
    SpareFd();
    ~SpareFd();
    SpareFd(const SpareFd&) = delete;
    SpareFd& operator=(const SpareFd&) = delete;
    // Accepts one pending connection of listen_fd on the spare's room and turns it away.
    // 1 when one was turned away, 0 when there was no room even so.
    [[nodiscard]] int TurnAwayPending(int listen_fd);
};

} // namespace sievo
