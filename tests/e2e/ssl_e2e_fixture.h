// Decrypted tunnels end to end: the proxy of this process with the SSL layer on, nginx serving
// HTTPS with certificates of a test CA (one good, one expired, one for another name, one
// self-signed), and curl or Chromium as the browser.
#pragma once

#include "core/app_state.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_install.h"
#include "proxy/ssl_install.h"
#include "support/child_process.h"
#include "support/free_port.h"
#include "support/log_capture.h"
#include "support/marker_filter.h"
#include "support/proxy_in_process.h"
#include "support/raw_http.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"
#include "support/tools.h"
#include "transport/ssl_handles.h"
#include "transport/ssl_lib.h"
#include "transport/ssl_make_ca.h"
#include "transport/ssl_test_pki.h"
#include "transport/stage.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sievo::test {

// The page holds the marker; the test's web filter is MarkerFilter.
inline constexpr size_t kPageSize = 100 * 1024;

// The text "ORIGINAL" stands at the start, in the title and at the end, so a test can see whether
// the filter reached all of the page. A 69-byte head, 1598 lines of 64 bytes and a 43-byte tail
// give 102384 bytes, just under kPageSize.
inline std::string TestPage() {
    std::string page = "<html><head><title>ORIGINAL</title></head><body><p>ORIGINAL text</p>\n";
    while (page.size() < kPageSize - 64)
        page += "<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p>\n";
    return page + "<p id='end'>ORIGINAL end</p></body></html>\n";
}

struct CmdResult {
    // Stays -1 unless a command's exit code is stored.
    int code = -1;
    std::string out;
};

inline CmdResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                            int timeout_ms = 30000) {
    ToolResult t = RunTool(argv, timeout_ms, env);
    return {t.exit, t.output};
}

// Reads until the text holds `until` (or exactly n bytes when until is empty).
inline std::string SslReadUntil(SSL* ssl, const std::string& until, size_t n = 0) {
    std::string got;
    char buf[4096];
    // Counting by n can also read to the end: a caller passes a huge n such as 1 << 20 and the
    // loop stops when SSL_read fails.
    while (until.empty() ? got.size() < n : got.find(until) == std::string::npos) {
        // One byte at a time while looking for a marker, so nothing behind it is taken: a later
        // read on the same session starts at the first byte after it.
        const int want = until.empty() ? static_cast<int>(std::min(sizeof buf, n - got.size())) : 1;
        const int r = SSL_read(ssl, buf, want);
        // An end, an error or a time-out all give a short result without a sign of which; callers
        // check the text itself.
        if (r <= 0) break;
        got.append(buf, size_t(r));
    }
    return got;
}

// How a TLS read ended: 1 at close_notify, 0 at a bare end of the socket, -1 while the socket
// is still open (a time-out) or on another failure.
inline int SslReadToEnd(SSL* ssl, std::string* got) {
    char buf[4096];
    for (;;) {
        const int r = SSL_read(ssl, buf, sizeof buf);
        if (r > 0) {
            // Appended, not replaced: the caller passes an empty string if it wants only this
            // read.
            got->append(buf, size_t(r));
            continue;
        }
        if (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN) return 1;
        char peek;
        // The peek neither waits nor consumes. recv gives 0 only when the peer has ended the
        // socket; an open, quiet socket gives -1 and unread bytes give 1, and both become -1 here.
        return recv(SSL_get_fd(ssl), &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0 ? 0 : -1;
    }
}

inline bool SslSend(SSL* ssl, const std::string& s) {
    // With OpenSSL's default mode and a blocking socket, SSL_write returns success only after the
    // whole string was written, so no loop is needed.
    return SSL_write(ssl, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size());
}

// A TLS server context with the certificate and key of pki.
inline SslCtxPtr ServerCtx(const testpki::Pki& pki) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    // A certificate or key that is refused gives a null context, as a failed SSL_CTX_new does.
    if (ctx && (SSL_CTX_use_certificate(ctx.get(), pki.cert.get()) != 1 ||
                SSL_CTX_use_PrivateKey(ctx.get(), pki.key.get()) != 1))
        ctx.reset();
    return ctx;
}

struct Origin {
    std::string name;
    int port = 0;
};

// Everything nginx reads (keys, certificates, configuration, pages) is written in the constructor
// before the process starts. The TempDir must outlive this object, since nginx serves from it.
class TlsNginx {
public:
    // One HTTPS server per certificate, all serving www/.
    TlsNginx(const TempDir& dir, const std::vector<std::pair<std::string, const testpki::Pki*>>& servers) {
        // With master_process off here and "daemon off" on the command line, nginx stays one
        // foreground process, so the child started below is the server itself.
        std::string conf = "worker_processes 1;\nmaster_process off;\nerror_log " + dir.path() +
                           "/nginx-error.log;\nevents { worker_connections 256; }\nhttp {\n"
                           "  access_log off;\n  default_type text/html;\n  tcp_nopush off;\n"
                           "  keepalive_requests 10000;\n";
        // The name serves both as file name and as the key for Port(), so names must be unique: a
        // second "good" would overwrite the first one's files and never be found.
        for (auto& [name, pki] : servers) {
            int port = FreePort();
            std::string crt = dir.path() + "/" + name + ".crt", key = dir.path() + "/" + name + ".key";
            testpki::WritePem(crt, pki->cert.get(), nullptr);
            BioPtr bio(BIO_new_file(key.c_str(), "w"));
            PEM_write_bio_PrivateKey(bio.get(), pki->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
            // Closes the file, which flushes the key to disk before nginx opens it.
            bio.reset();
            conf += "  server {\n    listen " + std::to_string(port) + " ssl;\n    ssl_certificate " + crt +
                    ";\n    ssl_certificate_key " + key + ";\n    root " + dir.path() + "/www;\n  }\n";
            origins_.push_back({name, port});
        }
        conf += "}\n";
        dir.Write("nginx.conf", conf);
        dir.Write("www/page.html", TestPage());
        dir.Write("www/small.html", "<p>ORIGINAL small</p>\n");
        proc_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path(), "-c", dir.path() + "/nginx.conf",
                                     "-g", "daemon off; pid " + dir.path() + "/nginx.pid;"});
        // The process exists before its sockets listen, so each port is waited for before a test
        // can connect.
        for (auto& o : origins_)
            WaitListening(o.port);
    }
    bool started() const { return proc_ && proc_->started(); }
    int Port(const std::string& name) const {
        for (auto& o : origins_)
            if (o.name == name) return o.port;
        // Port 0 marks an unknown name.
        return 0;
    }

private:
    std::vector<Origin> origins_;
    std::unique_ptr<ChildProcess> proc_;
};

// Program folder with a CA made by --make-ca, trusting the origins' test CA; the proxy of this
// process with Enable, UseSSLeay and FilterHTML on, and the marker filter as web filter.
class SslTunnelFixture : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so both folders outlive nginx, the log and the proxy
    // declared below them.
    TempDir home, web;
    RecordingUi ui;
    std::unique_ptr<UiScope> scope;
    // Must stay above the leaves it signs, because members are initialised in the order of
    // declaration.
    testpki::Pki originCa = testpki::TestCa("Origin Test CA");
    testpki::Pki good = testpki::TestLeaf("localhost", "DNS:localhost,IP:127.0.0.1", &originCa);
    // Valid from three days ago until one day ago, in seconds; its name and issuer are fine, so
    // only the date can fail.
    testpki::Pki expired =
        testpki::TestLeaf("localhost", "DNS:localhost,IP:127.0.0.1", &originCa, -3 * 86400, -86400);
    testpki::Pki wrongName = testpki::TestLeaf("wrong.example", "DNS:wrong.example", &originCa);
    testpki::Pki selfSigned = testpki::TestLeaf("localhost", "DNS:localhost,IP:127.0.0.1", nullptr);
    // Never written to certs.pem, so its leaf has a proper chain and name but an unknown
    // authority.
    testpki::Pki strangerCa = testpki::TestCa("Stranger Test CA");
    testpki::Pki strangersLeaf = testpki::TestLeaf("localhost", "DNS:localhost,IP:127.0.0.1", &strangerCa);
    std::unique_ptr<TlsNginx> nginx;
    std::unique_ptr<LogCapture> log;
    std::unique_ptr<InProcessProxy> proxy;

    void SetUp() override {
        // A write to a socket the peer has closed would otherwise kill the whole test process
        // instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        scope = std::make_unique<UiScope>(&ui);
        std::FILE* devnull = std::fopen("/dev/null", "w");
        ASSERT_EQ(MakeCa(home.path(), devnull, devnull), 1);
        std::fclose(devnull);
        testpki::WritePem(home.slash() + "certs.pem", originCa.cert.get(), nullptr);
        nginx = std::make_unique<TlsNginx>(
            web, std::vector<std::pair<std::string, const testpki::Pki*>>{{"good", &good},
                                                                          {"expired", &expired},
                                                                          {"wrong", &wrongName},
                                                                          {"self", &selfSigned},
                                                                          {"stranger", &strangersLeaf}});
        // A fatal failure here skips the test body, yet gtest still calls TearDown, which
        // therefore copes with log and proxy being null.
        ASSERT_TRUE(nginx->started()) << "nginx is needed (package nginx)";
        // Runs when the CA and certs.pem exist but before the SSL layer is given the folder, so a
        // subclass can still change the files.
        PrepareFolder();
        SslSetFolder(home.slash());
        gApp.ClientTimeout = 3;
        SettingsFlags = kSfEnable | kSfUseSSLeay | kSfFilterHTML;
        InstallProxyService();
        InstallSslLayer();
        gProxyHooks.FilterPage = MarkerFilter<>;
        log = std::make_unique<LogCapture>();
        // Created last, so that folder, flags, hooks and log are in place for its first
        // connection.
        proxy = std::make_unique<InProcessProxy>();
    }
    void TearDown() override {
        // The proxy goes first, before the hook, SSL layer and settings it works with are taken
        // away. These are globals that outlive the fixture, so they are put back for the next
        // test.
        proxy.reset();
        log.reset();
        gProxyHooks.FilterPage = nullptr;
        SSLeayShutdown();
        SslSetFolder("");
        SettingsFlags = 0;
        scope.reset();
    }
    virtual void PrepareFolder() {}

    std::string ProxyUrl() const { return "http://127.0.0.1:" + std::to_string(proxy->port()); }
    std::string Url(const std::string& origin, const std::string& host = "127.0.0.1",
                    const std::string& file = "page.html") const {
        return "https://" + host + ":" + std::to_string(nginx->Port(origin)) + "/" + file;
    }

    // curl through the proxy, trusting cacert; the body lands in body.
    CmdResult Curl(const std::string& url, const std::string& cacert, std::string* body,
                   std::vector<std::string> extra = {}) {
        std::string out = web.path() + "/curl-body";
        // Without this, a curl that fails before writing would leave the previous call's body to
        // be read as its own.
        std::remove(out.c_str());
        std::vector<std::string> argv = {
            "/usr/bin/curl",
            "-sS",
            "--max-time",
            "20",
            "--proxy",
            ProxyUrl(),
            "--cacert",
            cacert,
            "-o",
            out,
            "-w",
            "code=%{http_code} verify=%{ssl_verify_result} http=%{http_version}\n"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(url);
        CmdResult r = RunCommand(argv, {"NO_PROXY=", "no_proxy="});
        if (body) *body = ReadFile(out);
        return r;
    }
    std::string OurCa() const { return home.slash() + "proxcert.crt"; }

    // A tunnel opened with CONNECT, with its 200 read.
    std::unique_ptr<RawConn> OpenTunnel(int port) {
        // The checks are EXPECT because ASSERT cannot be used in a function that returns a value;
        // the connection is returned even when they fail.
        auto b = proxy->Browser();
        const std::string target = "127.0.0.1:" + std::to_string(port);
        EXPECT_TRUE(b->Send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
        RawMessage established;
        EXPECT_TRUE(b->ReadResponse(&established, true));
        EXPECT_EQ(established.Status(), 200);
        return b;
    }
    // The browser's TLS inside the tunnel b, checked against our CA; null when it failed.
    SslPtr Decrypted(RawConn& b) {
        if (SSL_CTX_load_verify_locations(client_ctx.get(), OurCa().c_str(), nullptr) != 1) return nullptr;
        // The handshake fails unless the certificate chains to our CA, so success shows that the
        // proxy, not the origin, ended the TLS.
        SSL_CTX_set_verify(client_ctx.get(), SSL_VERIFY_PEER, nullptr);
        SslPtr ssl(SSL_new(client_ctx.get()));
        // The session only borrows the socket: b must stay alive while the session is used.
        SSL_set_fd(ssl.get(), b.fd());
        return SSL_connect(ssl.get()) == 1 ? std::move(ssl) : nullptr;
    }
    SslCtxPtr client_ctx{SSL_CTX_new(TLS_client_method())};

    // A new NSS database in user_home, where Chromium looks for the authorities it trusts;
    // with import_ca it trusts our CA.
    void MakeNssDb(const TempDir& user_home, bool import_ca) {
        // The "sql:" prefix selects the SQLite form of the NSS database.
        const std::string db = "sql:" + user_home.path() + "/.pki/nssdb";
        std::filesystem::create_directories(user_home.path() + "/.pki/nssdb");
        CmdResult r = RunCommand({"/usr/bin/certutil", "-d", db, "-N", "--empty-password"});
        ASSERT_EQ(r.code, 0) << "certutil is needed (package libnss3-tools): " << r.out;
        if (import_ca) {
            // "C,," trusts the CA for TLS servers only, leaving the mail and code-signing fields
            // empty.
            r = RunCommand(
                {"/usr/bin/certutil", "-d", db, "-A", "-t", "C,,", "-n", "Sievomat Test CA", "-i", OurCa()});
            ASSERT_EQ(r.code, 0) << r.out;
        }
    }
};

} // namespace sievo::test
