// RelayBody tells a body that went out whole from one whose read or write failed.

#include "proxy/reply.h"
#include "support/script_conn.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::ScriptConn;

TEST(RelayBody, TellsAWholeBodyFromAFailedReadOrWrite) {
    const std::string body(3 * kRelayStep + 5, 'b');
    constexpr size_t kPiece = 100;
    struct Case {
        const char* what;
        int reads_before_failure; // -1: the body ends
        bool write_fails;
        int result;
        size_t written;
    };
    const Case cases[] = {
        {"whole body", -1, false, 1, body.size()},
        {"empty body", -1, false, 1, 0},
        {"read fails after the first piece", 1, false, 0, kPiece},
        {"write fails", -1, true, -1, 0},
    };
    for (const Case& c : cases) {
        ScriptConn remote, browser;
        if (c.written != 0 || c.write_fails) remote.Feed(body, kPiece);
        remote.fail_after = c.reads_before_failure;
        browser.write_fails = c.write_fails;
        EXPECT_EQ(RelayBody(remote, browser), c.result) << c.what;
        EXPECT_EQ(browser.written.size(), c.written) << c.what;
    }
}

} // namespace
} // namespace sievo
