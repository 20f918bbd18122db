/*
 * Turns a bind or listen error into a sentence with a remedy, and keeps the latest such sentence
 * for other threads. Building the text touches none of the stored state; the mutex guards just the
 * kept string, which readers receive as a copy.
 */
#include "proxy/listen_failure.h"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace sievo {

namespace {

std::mutex gFailureMutex;
std::string gFailure;

} // namespace

std::string ListenFailureText(int port, const std::string& address, int err) {
    const std::string p = std::to_string(port);
    const std::string remedy = "start with --port N or change Port";
    // This has to come before the detail is built: with err 0 there is no system error for
    // strerror to describe.
    if (err == 0) return "port " + p + " is outside 1 to 65535; " + remedy;
    const std::string detail = " (" + address + ": " + std::strerror(err) + ")";
    switch (err) {
    case EADDRINUSE:
        return "port " + p + " is in use by another program; " + remedy + detail;
    case EACCES:
        return "port " + p +
               " needs privileges this user does not have; start with --port N (1024 or above) "
               "or change Port" +
               detail;
    case EADDRNOTAVAIL:
        return "the address of " + address + " is not on this machine; " + remedy + detail;
    default:
        return "cannot listen on port " + p + "; " + remedy + detail;
    }
}

std::string LastListenFailure() {
    std::lock_guard<std::mutex> g(gFailureMutex);
    return gFailure;
}

void SetListenFailure(const std::string& text) {
    std::lock_guard<std::mutex> g(gFailureMutex);
    gFailure = text;
}

} // namespace sievo
