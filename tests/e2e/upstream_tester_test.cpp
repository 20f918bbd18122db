// The proxy tester as a command: "sievomat --test-proxy ENTRY --test-port N" against real
// proxies.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "e2e/upstream_peers.h"

namespace sievo {
namespace {

using namespace test;

// alice:s3cret
constexpr const char* kCredential = "YWpsD1J7wwRnmtZ1";

// Runs the program as a one-shot command that tests a single proxy entry, and judges it by exit
// code and printed text: 0 for a working proxy, 1 for a failed test, 2 for bad usage. Googletest
// builds a new fixture for each test, so each has its own home folder and test port. A test that
// needs a login writes its files into home before calling Run, which also checks every output for
// sanitizer reports and leaked credentials.
class UpstreamTester : public ::testing::Test {
protected:
    // Runs the command; its exit code, with its output in out.
    int Run(const std::vector<std::string>& args, std::string* out) {
        // The caller's arguments follow --test-proxy directly, so the first is taken as the entry,
        // and an empty list leaves the option without a value.
        std::vector<std::string> argv{kSievomat, "--home", home.path(), "--test-proxy"};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p(argv, {"XDG_RUNTIME_DIR=" + home.path(), "HOME=" + home.path()});
        int code = p.Wait(30000);
        *out = p.output();
        EXPECT_TRUE(Quiet(*out)) << *out;
        // Both the encoded and the clear form are searched for, on failing runs as well.
        EXPECT_EQ(out->find(kCredential), std::string::npos) << *out;
        EXPECT_EQ(out->find("s3cret"), std::string::npos) << *out;
        return code;
    }
    std::string Port() { return std::to_string(test_port); }

    TempDir home;
    int test_port = FreePort();
};

TEST_F(UpstreamTester, SucceedsThroughTinyproxyWithItsLogin) {
    TinyProxy tiny;
    // Once ConnectPort is given, tinyproxy refuses CONNECT to other ports, so the test port has to
    // be listed.
    ASSERT_TRUE(tiny.Start("alice s3cret", {test_port}));
    home.Write("default.cfg", "[Proxies]\n ProxyAuth = \"+" + std::string(kCredential) + "\"\n\n");
    std::string entry = "127.0.0.1:" + std::to_string(tiny.port);
    // The same proxy is tried as a plain entry and with ":C".
    for (const std::string& form : {entry, entry + ":C"}) {
        std::string out;
        EXPECT_EQ(Run({form, "--test-port", Port()}, &out), 0) << out;
        // The newline ends the match, so the plain entry is not satisfied by a line for the ":C"
        // form.
        EXPECT_NE(out.find("Testing " + form + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Proxy IP = 127.0.0.1\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  >GET / HTTP/1.0\n"), std::string::npos) << out;
        EXPECT_NE(out.find("  >User-Agent: Mozilla/2.0 (Macintosh; I; PPC)\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Waiting for remote proxy's reply\n"), std::string::npos) << out;
        // The test starts no server on test_port; the command itself answers there, so this line
        // shows that the request went out through the proxy and came back.
        EXPECT_NE(out.find("  >HTTP/1.0 200 Proxy test OK\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Ending proxy test\n"), std::string::npos) << out;
    }
    EXPECT_NE(tiny.Log().find("CONNECT 127.0.0.1:" + Port() + " HTTP/1.0"), std::string::npos) << tiny.Log();
}

TEST_F(UpstreamTester, FailsWithTheStatusOfASquidThatDenies) {
    Squid squid;
    // True writes "http_access deny all", so squid answers 403 itself.
    ASSERT_TRUE(squid.Start(true));
    std::string out;
    EXPECT_EQ(Run({"127.0.0.1:" + std::to_string(squid.port), "--test-port", Port()}, &out), 1) << out;
    EXPECT_NE(out.find("Proxy test Failed!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  >HTTP/1.1 403 Forbidden\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Ending proxy test\n"), std::string::npos) << out;
}

TEST_F(UpstreamTester, CredentialStoreThatOthersCanReadIsRefused) {
    TinyProxy tiny;
    ASSERT_TRUE(tiny.Start("alice s3cret"));
    // One line of the store is a key, a space and the credential; default.cfg below names only the
    // key, after a "+".
    std::string store =
        home.Write("proxy-credentials", "key-0123456789abcdef " + std::string(kCredential) + "\n");
    // Set explicitly, so the result does not depend on the umask or on how the file was created.
    chmod(store.c_str(), 0644);
    home.Write("default.cfg", "[Proxies]\n ProxyAuth = \"+key-0123456789abcdef\"\n\n");
    std::string out;
    EXPECT_EQ(Run({"127.0.0.1:" + std::to_string(tiny.port), "--test-port", Port()}, &out), 1) << out;
    EXPECT_NE(out.find("mode 0644"), std::string::npos) << out;
    EXPECT_NE(out.find("chmod 600 " + store), std::string::npos) << out;
    // With the store refused no login is sent, and the proxy asks for one with 407.
    EXPECT_NE(out.find("407"), std::string::npos) << out;

    // Only the mode changes between the two runs, so success now shows that it alone caused the
    // failure.
    chmod(store.c_str(), 0600);
    EXPECT_EQ(Run({"127.0.0.1:" + std::to_string(tiny.port), "--test-port", Port()}, &out), 0) << out;
}

TEST_F(UpstreamTester, FailuresAndBadUsage) {
    std::string out;
    EXPECT_EQ(Run({"no-such-proxy.invalid:3128", "--test-port", Port()}, &out), 1) << out;
    EXPECT_NE(out.find("Lookup of proxy's hostname failed\n"), std::string::npos) << out;

    EXPECT_EQ(Run({"127.0.0.1:" + std::to_string(FreePort()), "--test-port", Port()}, &out), 1) << out;
    EXPECT_NE(out.find("Failed to connect to proxy\n"), std::string::npos) << out;

    // Another program holds the test port: the test ends instead of waiting for ever.
    TinyProxy tiny;
    // The running tinyproxy is both the proxy under test and the holder of the port the command
    // needs.
    ASSERT_TRUE(tiny.Start());
    EXPECT_EQ(Run({"127.0.0.1:" + std::to_string(tiny.port), "--test-port", std::to_string(tiny.port)}, &out),
              1)
        << out;
    EXPECT_NE(out.find("Error binding to port " + std::to_string(tiny.port) + "\n"), std::string::npos)
        << out;

    // In turn: no entry, port 0, two entries, an option without its value, and a port above 65535.
    for (std::vector<std::string> bad : {std::vector<std::string>{},
                                         {"host:0"},
                                         {"a:1", "b:2"},
                                         {"a:1", "--test-port"},
                                         {"a:1", "--test-port", "70000"}}) {
        EXPECT_EQ(Run(bad, &out), 2) << out;
        EXPECT_NE(out.find("usage: sievomat --test-proxy"), std::string::npos) << out;
    }
}

} // namespace
} // namespace sievo
