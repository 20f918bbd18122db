// curl through decrypted tunnels: the filtered page arrives over a chain our CA signed, the
// server's certificate is checked and put to the user, and bad input ends one tunnel only.
#include "ssl_e2e_fixture.h"

#include "support/raw_http.h"
#include "transport/ssl_handles.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <filesystem>

namespace sievo::test {
namespace {

bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
}

TEST_F(SslTunnelFixture, FilteredPageArrivesOverOurChain) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        std::string body;
        CmdResult r = Curl(Url("good", host), OurCa(), &body);
        EXPECT_EQ(r.code, 0) << host << ": " << r.out;
        EXPECT_TRUE(Contains(r.out, "code=200 verify=0")) << r.out;
        EXPECT_EQ(body.size(), TestPage().size()) << host;
        EXPECT_FALSE(Contains(body, kMarker)) << host;
        EXPECT_TRUE(Contains(body, "<p id='end'>FILTERED end</p>")) << host;
    }
    // Each host got its own leaf, kept in certs/ with a private key file.
    for (const char* file : {"certs/127.0.0.1.pem", "certs/localhost.pem"}) {
        std::string path = home.slash() + file;
        ASSERT_TRUE(std::filesystem::exists(path)) << file;
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    // The origin's certificate alone does not do: what curl sees is ours.
    CmdResult r = Curl(Url("good"), web.path() + "/good.crt", nullptr);
    EXPECT_NE(r.code, 0) << r.out;
    EXPECT_TRUE(log->CountPrefix("GSSL cipher TLSv1.3 ") > 0) << log->All();
    EXPECT_TRUE(log->CountPrefix("YSSL cipher TLSv1.") > 0) << log->All();
    EXPECT_TRUE(ui.Boxes().empty());
}

TEST_F(SslTunnelFixture, OnlyHttp11InsideTheTunnelAndPooledServerConnections) {
    // Two requests of one curl run share one tunnel; curl asks for h2 and gets HTTP/1.1.
    std::string url = Url("good", "127.0.0.1", "small.html");
    std::string body = web.path() + "/second-body";
    CmdResult r = RunCommand({"/usr/bin/curl", "-sS", "--max-time", "20", "--http2", "--proxy", ProxyUrl(),
                              "--cacert", OurCa(), "-w", "code=%{http_code} http=%{http_version}\n", "-o",
                              "/dev/null", url, "-o", body, url});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.out, "code=200 http=1.1\ncode=200 http=1.1\n");
    EXPECT_EQ(ReadFile(body), "<p>FILTERED small</p>\n");
    // Both requests share one tunnel; the second takes the pooled server connection.
    EXPECT_EQ(log->CountPrefix("wConnection Reused: "), 1) << log->All();
}

TEST_F(SslTunnelFixture, CertificateProblemsAreLoggedAndPutToTheUser) {
    struct Case {
        const char* origin;
        const char* problem; // in the log (verify) or the prompt (host name)
        bool inLog;
        const char* reason; // on the page
    } cases[] = {
        {"expired", "RSSL Verify: [0:10] certificate has expired", true,
         "<li>The certificate has expired: it was valid until "},
        {"self", "RSSL Verify: [0:18] self-signed certificate", true,
         "<li>The certificate is self-signed: no known authority vouches for it. (OpenSSL 18: self-signed "
         "certificate)</li>"},
        {"wrong", "Certificate's host name (CN) doesn't match the site's", false,
         "<li>The certificate was issued for another host name (wrong.example), not for 127.0.0.1.</li>"},
        {"stranger", "RSSL Verify: [0:20] unable to get local issuer certificate", true,
         "<li>The certificate was issued by an unknown authority (Stranger Test CA). (OpenSSL 20: "},
    };
    for (const Case& c : cases) {
        ui.ClearBoxes();
        std::string body;
        CmdResult r = Curl(Url(c.origin), OurCa(), &body);
        EXPECT_TRUE(Contains(r.out, "code=502")) << c.origin << ": " << r.out;
        EXPECT_TRUE(Contains(body, "SSL Error connecting to site")) << c.origin;
        EXPECT_TRUE(Contains(body, c.reason)) << c.origin << "\n" << body;
        // The page lives in the https site: its style and picture come with it.
        EXPECT_TRUE(Contains(body, "<style>\n/* The pages the proxy writes itself")) << body;
        EXPECT_TRUE(Contains(body, "<img src=\"data:image/jpeg;base64,/9j/")) << body;
        EXPECT_FALSE(Contains(body, "Errors.css")) << body;
        EXPECT_FALSE(Contains(body, "http://")) << body;
        EXPECT_TRUE(log->Has("RFailed to establish SSL connection")) << c.origin;
        auto boxes = ui.Boxes();
        ASSERT_EQ(boxes.size(), 1u) << c.origin;
        EXPECT_EQ(boxes[0].title, "Sievomat SSL certificate verification error");
        EXPECT_EQ(boxes[0].buttons[size_t(boxes[0].cautious)], "Deny");
        if (c.inLog) {
            EXPECT_TRUE(log->Has(c.problem)) << c.origin << "\n" << log->All();
        } else {
            EXPECT_TRUE(Contains(boxes[0].detail, c.problem)) << boxes[0].detail;
        }
    }
}

// A desktop whose user answers the certificate prompt with "Allow for Session".
struct AllowingUi : RecordingUi {
    int MessageBox(const UiPrompt& p) override {
        RecordingUi::MessageBox(p);
        return p.buttons.size() == 3 ? 2 : 0;
    }
};

TEST_F(SslTunnelFixture, AllowForSessionLetsTheSiteThroughWithoutAskingAgain) {
    AllowingUi allowing;
    UiScope s(&allowing);
    for (int round = 0; round < 2; round++) {
        std::string body;
        CmdResult r = Curl(Url("self"), OurCa(), &body);
        EXPECT_TRUE(Contains(r.out, "code=200 verify=0")) << r.out;
        EXPECT_TRUE(Contains(body, "FILTERED end"));
    }
    EXPECT_EQ(allowing.Boxes().size(), 1u);
}

TEST_F(SslTunnelFixture, BadInputEndsOneTunnelOnly) {
    // A host name that is none: refused, nothing issued.
    {
        auto b = proxy->Browser();
        b->Send("CONNECT bad!name.test:443 HTTP/1.1\r\nHost: bad!name.test:443\r\n\r\n");
        std::string reply = b->ReadAll(10000);
        EXPECT_TRUE(Contains(reply, "HTTP/1.1 403 Connection refused")) << reply;
    }
    // Plain text where the handshake belongs.
    {
        auto b = proxy->Browser();
        b->Send("CONNECT 127.0.0.1:" + std::to_string(nginx->Port("good")) + " HTTP/1.1\r\n\r\n");
        RawMessage m;
        ASSERT_TRUE(b->ReadResponse(&m, true));
        EXPECT_EQ(m.Status(), 200);
        b->Send("GET /page.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_TRUE(b->WaitClosed(10000));
    }
    // A handshake that stalls ends with ClientTimeout.
    {
        auto b = proxy->Browser();
        b->Send("CONNECT 127.0.0.1:" + std::to_string(nginx->Port("good")) + " HTTP/1.1\r\n\r\n");
        RawMessage m;
        ASSERT_TRUE(b->ReadResponse(&m, true));
        long long start = NowMs();
        EXPECT_TRUE(b->WaitClosed(15000));
        EXPECT_GE(NowMs() - start, 2000);
    }
    // A tunnel opened ahead of time that never carries a request ends with ClientTimeout too.
    {
        auto b = proxy->Browser();
        b->Send("CONNECT 127.0.0.1:" + std::to_string(nginx->Port("good")) + " HTTP/1.1\r\n\r\n");
        RawMessage m;
        ASSERT_TRUE(b->ReadResponse(&m, true));
        EXPECT_EQ(m.Status(), 200);
        SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
        SslPtr ssl(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), b->fd());
        ASSERT_EQ(SSL_connect(ssl.get()), 1);
        timeval bound{30, 0}; // only so that a failing test ends
        setsockopt(b->fd(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buf[64];
        EXPECT_LE(SSL_read(ssl.get(), buf, sizeof buf), 0);
        // The close_notify that ended the read may come a moment before the socket's end.
        EXPECT_TRUE(b->WaitClosed(10000)) << "the proxy did not close the tunnel";
    }
    // A CONNECT inside a decrypted tunnel, as its first request or a later one, is refused.
    for (bool later : {false, true}) {
        auto b = proxy->Browser();
        const std::string target = "127.0.0.1:" + std::to_string(nginx->Port("good"));
        b->Send("CONNECT " + target + " HTTP/1.1\r\n\r\n");
        RawMessage m;
        ASSERT_TRUE(b->ReadResponse(&m, true));
        SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
        SslPtr ssl(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), b->fd());
        ASSERT_EQ(SSL_connect(ssl.get()), 1);
        std::string inner = "CONNECT " + target + " HTTP/1.1\r\n\r\n";
        if (later) inner = "GET /small.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + inner;
        SSL_write(ssl.get(), inner.data(), int(inner.size()));
        std::string got;
        char buf[4096];
        for (int n; (n = SSL_read(ssl.get(), buf, sizeof buf)) > 0;)
            got.append(buf, size_t(n));
        EXPECT_TRUE(Contains(got, "HTTP/1.1 403 Connection refused\r\n")) << got;
        EXPECT_EQ(Contains(got, "FILTERED small"), later) << got;
    }
    // A server that hangs up during the handshake.
    {
        int lfd = ListenLoopback();
        std::thread hangup([lfd] {
            int c = accept(lfd, nullptr, nullptr);
            char buf[1024];
            (void)!read(c, buf, sizeof buf);
            close(c);
        });
        std::string body;
        CmdResult r = Curl("https://127.0.0.1:" + std::to_string(BoundPort(lfd)) + "/", OurCa(), &body);
        hangup.join();
        close(lfd);
        EXPECT_TRUE(Contains(r.out, "code=502")) << r.out;
        EXPECT_TRUE(Contains(body, "SSL Error connecting to site"));
        EXPECT_TRUE(ui.Boxes().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(home.slash() + "certs/bad!name.test.pem"));
    // The proxy serves on.
    std::string body;
    CmdResult r = Curl(Url("good"), OurCa(), &body);
    EXPECT_TRUE(Contains(r.out, "code=200 verify=0")) << r.out;
}

struct CorruptProxcert : SslTunnelFixture {
    void PrepareFolder() override {
        std::ofstream(home.slash() + "proxcert.pem")
            << "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    }
};

TEST_F(CorruptProxcert, BoxAndSecurePagesPassThroughUnfiltered) {
    // The origin's own chain arrives, so the origin's CA is what curl trusts.
    testpki::WritePem(web.path() + "/origin-ca.crt", originCa.cert.get(), nullptr);
    for (int round = 0; round < 2; round++) {
        std::string body;
        CmdResult r = Curl(Url("good"), web.path() + "/origin-ca.crt", &body);
        EXPECT_TRUE(Contains(r.out, "code=200 verify=0")) << r.out;
        EXPECT_TRUE(Contains(body, "ORIGINAL end"));
    }
    auto boxes = ui.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "SSLeay server initialization failed.\nCheck that you have a valid proxcert.pem\n"
              "file in the Sievomat folder.");
    EXPECT_FALSE(SettingsFlags & kSfUseSSLeay);
    EXPECT_TRUE(log->CountPrefix("GSSL Pass-Thru: CONNECT ") >= 1) << log->All();
}

} // namespace
} // namespace sievo::test
