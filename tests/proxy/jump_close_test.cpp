// A redirect the proxy writes itself with "Connection: close" ends the browser connection.

#include "core/app_state.h"
#include "core/session.h"
#include "core/settings_flags.h"
#include "proxy/proxy_hooks.h"
#include "proxy/url_parse.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"

#include <gtest/gtest.h>

namespace sievo {
namespace {

int JumpAway(Conn&, Session& s, int which) {
    if (which == kFilterRequestHeaders) (void)RewriteRequest(s, "http://elsewhere.test/", true);
    return 0;
}

TEST(JumpClose, TheRedirectThatSaysCloseClosesTheConnection) {
    const ProxyHooks saved = gProxyHooks;
    SettingsFlags = kSfEnable | kSfFilterHeadersOut;
    gApp.ClientTimeout = 10;
    gProxyHooks.FilterHeaders = JumpAway;
    {
        test::InProcessProxy proxy;
        auto b = proxy.Browser();
        // A second request right behind the first must not be read on this connection.
        ASSERT_TRUE(b->Send(test::ProxyGet(9, "/a") + test::ProxyGet(9, "/b")));
        test::RawMessage m;
        ASSERT_TRUE(b->ReadResponse(&m));
        EXPECT_EQ(m.Status(), 302);
        EXPECT_EQ(m.Header("Connection"), "close");
        EXPECT_EQ(m.Header("Location"), "http://elsewhere.test/");
        EXPECT_EQ(b->ReadAll(10000), "");
        EXPECT_TRUE(b->WaitClosed(10000));
    }
    gProxyHooks = saved;
    SettingsFlags = 0;
}

} // namespace
} // namespace sievo
