// The sentence a failed listen gives: its cause, what to do, and the system's own words.

#include "proxy/listen_failure.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace sievo {
namespace {

// The strings hold the C library's own wording for each error number, so they match only where it
// words them this way. Port 70000 comes with error 0, as no system call failed, and its sentence
// therefore ends without the bracketed address and system message that the other three carry.
TEST(ListenFailure, EachCauseSaysWhatToDo) {
    const struct {
        int port;
        int err;
        const char* text;
    } cases[] = {
        {8080, EADDRINUSE,
         "port 8080 is in use by another program; start with --port N or change Port (127.0.0.1:8080: "
         "Address "
         "already in use)"},
        {80, EACCES,
         "port 80 needs privileges this user does not have; start with --port N (1024 or above) or change "
         "Port "
         "(127.0.0.1:80: Permission denied)"},
        {70000, 0, "port 70000 is outside 1 to 65535; start with --port N or change Port"},
        {8080, ENOBUFS,
         "cannot listen on port 8080; start with --port N or change Port (127.0.0.1:8080: No buffer space "
         "available)"},
    };
    // The address is built from the same port as the sentence.
    for (const auto& c : cases)
        EXPECT_EQ(ListenFailureText(c.port, "127.0.0.1:" + std::to_string(c.port), c.err), c.text);
}

} // namespace
} // namespace sievo
