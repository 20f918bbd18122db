#include "upstream/proxy_forward.h"

#include <arpa/inet.h>

#include "core/header_node.h"
#include "core/session.h"
#include "match/command_hooks.h"
#include "proxy/proxy_hooks.h"
#include "proxy_state_fixture.h"
#include "transport/sock_addr.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_select.h"

namespace sievo {
namespace {

using ProxyForwardTest = ProxyStateTest;

TEST_F(ProxyForwardTest, ResolveMarksEveryHopThatFailsAndTheChain) {
    struct Case {
        const char* entry;
        const char* first_address; // "" when it does not resolve
        bool first_bad;
        bool hop_bad;
    };
    const Case cases[] = {
        {"127.0.0.1:3128", "127.0.0.1", false, false},
        {"127.0.0.1:3128:C->10.0.0.7:80", "127.0.0.1", false, false},
        {"127.0.0.1:3128:C->gone.invalid:80", "127.0.0.1", true, true},
        {"gone.invalid:3128", "", true, false},
        {"[::1]:3128", "::1", false, false},
        {"[2001:db8::7]:3128:C->[::1]:80", "2001:db8::7", false, false},
        {"[::1]:3128:C->gone.invalid:80", "::1", true, true},
    };
    for (const Case& c : cases) {
        ProxyRef entry(ParseProxyEntry(c.entry));
        ASSERT_TRUE(entry);
        Session s;
        s.req.proxy = entry.get();
        s.remote.request = &s.req;
        PeerAddr peer{};
        const bool resolves = *c.first_address != 0;
        EXPECT_EQ(ProxyResolve(s.remote, nullptr, &peer), resolves ? 1 : 0) << c.entry;
        if (resolves) {
            char text[kAddrTextSize];
            PeerAddrText(peer, text, sizeof text);
            EXPECT_STREQ(text, c.first_address) << c.entry;
            EXPECT_EQ(ntohs(peer.v4.sin_port), 3128) << c.entry;
        }
        EXPECT_EQ(entry->Has(ProxyMarks::Bad), c.first_bad) << c.entry;
        if (entry->next_hop) {
            EXPECT_EQ(entry->next_hop->Has(ProxyMarks::Bad), c.hop_bad) << c.entry;
        }
    }
}

TEST_F(ProxyForwardTest, ConnectFailureMarksTheProxyAndRotationMovesOn) {
    auto list = MakeList({"127.0.0.1:1", "127.0.0.1:2"});
    SetCurrentProxy(list[0]);
    SetProxyOptions(ProxyOption::Rotate);
    Session s;
    s.req.proxy = SelectProxyForRequest(1);
    s.remote.request = &s.req;
    EXPECT_STREQ(ProxyConnectFailed(s.remote), "127.0.0.1");
    EXPECT_TRUE(list[0]->Has(ProxyMarks::Bad));
    // The first proxy is now marked Bad, so rotation gives the second.
    EXPECT_EQ(SelectProxyForRequest(2), list[1].get());
}

TEST_F(ProxyForwardTest, AuthorizationHeaderReplacesTheBrowsersOwn) {
    Session s;
    EXPECT_TRUE(HeaderAppend(s.client.headers, "Host", "example.org"));
    EXPECT_TRUE(HeaderAppend(s.client.headers, "proxy-authorization", "Basic YnJvd3Nlcjp4"));
    // A 0 means that no header was added. Both a credential and the ProxyAuth option are needed,
    // and the two calls that return 0 each lack one of them.
    EXPECT_EQ(AddProxyAuth(s), 0); // no credential yet
    std::string why;
    ASSERT_EQ(SetProxyLogin("user", "pass", &why), 1) << why;
    EXPECT_EQ(AddProxyAuth(s), 0); // ProxyAuth off
    SetProxyOptions(ProxyOption::ProxyAuth);
    EXPECT_EQ(AddProxyAuth(s), 1);
    int count = 0;
    // Walks the whole header list, since the browser's header, spelled in lower case, must be gone
    // and not merely followed by a second one.
    for (HeaderNode* n = s.client.headers.first; n; n = n->next)
        if (HeaderNameEq(n->name, "Proxy-Authorization")) {
            ++count;
            EXPECT_EQ(n->value.view(), "Basic dXNlcjpwYXNz");
        }
    EXPECT_EQ(count, 1);
}

TEST_F(ProxyForwardTest, HooksReachSelectionAndLookup) {
    auto list = MakeList({"a.example:1", "b.example:2"});
    SetCurrentProxy(list[0]);
    InstallUpstreamHooks();
    ASSERT_NE(gProxyHooks.SelectProxy, nullptr);
    EXPECT_EQ(gProxyHooks.SelectProxy(1), list[0].get());
    // The host is matched without regard to case and by a part of its name, here the beginning,
    // but the port has to be equal: 3 finds nothing.
    EXPECT_EQ(HookFindProxy("B.EX", 2), list[1].get());
    EXPECT_EQ(HookFindProxy("b.example", 3), nullptr);
}

} // namespace
} // namespace sievo
