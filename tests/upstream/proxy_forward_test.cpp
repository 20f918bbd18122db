#include "upstream/proxy_forward.h"

#include "proxy/header_node.h"
#include "proxy/session.h"
#include "proxy_state_fixture.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_select.h"

namespace sievo {
namespace {

using ProxyForwardTest = ProxyStateTest;

TEST_F(ProxyForwardTest, AuthorizationHeaderReplacesTheBrowsersOwn) {
    Session s;
    HeaderAppend(s.client.headers, "Host", "example.org");
    HeaderAppend(s.client.headers, "proxy-authorization", "Basic YnJvd3Nlcjp4");
    EXPECT_EQ(AddProxyAuth(s), 0); // no credential yet
    std::string why;
    ASSERT_EQ(SetProxyLogin("user", "pass", &why), 1) << why;
    EXPECT_EQ(AddProxyAuth(s), 0); // ProxyAuth off
    SetProxyOptions(ProxyOption::ProxyAuth);
    EXPECT_EQ(AddProxyAuth(s), 1);
    int count = 0;
    for (HeaderNode *n = s.client.headers.first; n; n = n->next)
        if (HeaderNameEq(n->name, "Proxy-Authorization")) {
            ++count;
            EXPECT_EQ(n->value.view(), "Basic dXNlcjpwYXNz");
        }
    EXPECT_EQ(count, 1);
}

} // namespace
} // namespace sievo
