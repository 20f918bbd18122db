// HTTPS requests per second on loopback, in one run: a 100 KB page straight from nginx, through
// Sievomat (decrypting, filtering with a marker filter, encrypting again) and through mitmdump
// (with the same replacement) when it is installed; and a first tunnel to a new host (leaf
// issue) against a repeat one.
// Run: build/release/bin/bench_ssl_https [--benchmark_filter=...]
#include "core/app_state.h"
#include "https_client.h"
#include "proxy/listener.h"
#include "proxy/proxy_hooks.h"
#include "proxy/proxy_install.h"
#include "proxy/ssl_install.h"
#include "support/free_port.h"
#include "support/marker_filter.h"
#include "transport/ssl_lib.h"
#include "transport/ssl_make_ca.h"
#include "transport/stage.h"

#include <benchmark/benchmark.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Compares the cost of HTTPS routes to one local nginx. main makes a temporary folder, starts
// nginx and then the proxy inside this process, and tries mitmdump as an optional third route, all
// before the benchmarks run. The start functions leave ports and CA files in globals, which the
// benchmark threads then only read. Each benchmark opens a Client, directly or through a proxy
// port, with the CA behind the certificates of that route. At the end main closes connections,
// stops the child processes and removes the folder.
extern char** environ;

namespace {

using namespace sievo;
namespace fs = std::filesystem;

// Serves as the last octet of 127.0.1.N, so it must stay within 255. The origin's certificate
// names, nginx's listen lines and the iteration count of BM_FirstRequestOfTunnel all follow from
// it and have to agree.
constexpr int kNewHostAddresses = 250; // 127.0.1.1 ... for first tunnels to new hosts
constexpr size_t kPageSize = 100 * 1024;

std::string gDir;
// CA files a Client must trust: the origin's own for direct requests, the proxy's own when a proxy
// stands between.
std::string gOriginCa, gSievoCa, gMitmCa;
// gMitmPort at zero means there is no mitmdump to measure; PageRequests then skips.
int gNginxPort = 0, gSievoPort = 0, gMitmPort = 0;
// Processes that main has to end and reap before it removes gDir.
std::vector<pid_t> gChildren;

using bench::Client;
using test::FreePort;
using test::WaitListening;

// Starts argv[0], which must be a path since PATH is not searched, and records the process for
// main to stop. Returns -1 when the spawn fails; the callers find out by waiting for the port.
pid_t Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv's strings, which outlive the spawn call.
    for (auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, (gDir + "/child.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    // File actions run in the order added, so descriptor 1 is already the log when it is copied to
    // 2.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (pid > 0) gChildren.push_back(pid);
    return pid;
}

// --- certificates of the origin ---

X509* NewCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, const char* san, bool ca) {
    X509* c = X509_new();
    // Extensions are only allowed in version 3 certificates.
    X509_set_version(c, X509_VERSION_3);
    // Certificates of one issuer need different serial numbers: the CA gets 1, the leaf 2.
    ASN1_INTEGER_set(X509_get_serialNumber(c), ca ? 1 : 2);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 30L * 86400);
    X509_set_pubkey(c, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer the certificate names itself, so the subject has to be filled in before
    // this.
    X509_set_issuer_name(c, X509_get_subject_name(issuer ? issuer : c));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The "hash" key identifier is computed from the public key of the subject given here, so the
    // key must be set already.
    X509V3_set_ctx(&ctx, issuer ? issuer : c, c, nullptr, nullptr, 0);
    auto add = [&](int nid, const char* v) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, v);
        // X509_add_ext stores a copy, which leaves e to be freed here.
        X509_add_ext(c, e, -1);
        X509_EXTENSION_free(e);
    };
    add(NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    add(NID_subject_key_identifier, "hash");
    if (san) add(NID_subject_alt_name, san);
    // The signature covers all fields and extensions, so nothing may change after it. The caller
    // owns the result.
    X509_sign(c, issuerKey, EVP_sha256());
    return c;
}

// Writes whichever of the two is given. The key has no passphrase, so nginx can load it without a
// prompt.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    BIO* b = BIO_new_file(path.c_str(), "w");
    if (cert) PEM_write_bio_X509(b, cert);
    if (key) PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(b);
}

bool StartNginx() {
    EVP_PKEY* caKey = EVP_EC_gen("P-256");
    X509* ca = NewCert(caKey, "Bench Origin CA", nullptr, caKey, nullptr, true);
    std::string san = "DNS:localhost,IP:127.0.0.1";
    for (int i = 1; i <= kNewHostAddresses; i++)
        san += ",IP:127.0.1." + std::to_string(i);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* leaf = NewCert(key, "localhost", ca, caKey, san.c_str(), false);
    gOriginCa = gDir + "/origin-ca.crt";
    WritePem(gOriginCa, ca, nullptr);
    WritePem(gDir + "/origin.crt", leaf, nullptr);
    WritePem(gDir + "/origin.key", nullptr, key);
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(key);

    // One port is shared by all addresses, so a benchmark picks a new host by changing the address
    // alone.
    gNginxPort = FreePort();
    std::string listen = "    listen 127.0.0.1:" + std::to_string(gNginxPort) + " ssl;\n";
    for (int i = 1; i <= kNewHostAddresses; i++)
        listen += "    listen 127.0.1." + std::to_string(i) + ":" + std::to_string(gNginxPort) + " ssl;\n";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before
    // nginx reads the file. The high keepalive_requests lets one connection carry a long run.
    std::ofstream(gDir + "/nginx.conf")
        << "worker_processes 1;\nmaster_process off;\nerror_log " << gDir
        << "/nginx-error.log;\nevents { worker_connections 1024; }\nhttp {\n"
        << "  access_log off;\n  default_type text/html;\n  tcp_nopush off;\n"
        << "  keepalive_requests 1000000;\n  server {\n"
        << listen << "    ssl_certificate " << gDir << "/origin.crt;\n"
        << "    ssl_certificate_key " << gDir << "/origin.key;\n    root " << gDir << "/www;\n  }\n}\n";
    fs::create_directories(gDir + "/www");
    std::string page = "<html><body><p>ORIGINAL</p>\n";
    // Starting at 28 bytes, 2132 lines of 48 bytes give 102364, the first size not below 102360.
    // The 34-byte ending makes 102398, just under kPageSize and above the 102336 that PageRequests
    // demands.
    while (page.size() < kPageSize - 40)
        page += "<p>Lorem ipsum dolor sit amet, consectetur.</p>\n";
    page += "<p>ORIGINAL end</p></body></html>\n";
    std::ofstream(gDir + "/www/page.html") << page;
    std::ofstream(gDir + "/www/small.html") << "<p>ORIGINAL small</p>\n";
    // With daemon and master process off, the spawned pid is the server itself, so main's SIGTERM
    // and waitpid reach it.
    Spawn({"/usr/sbin/nginx", "-p", gDir, "-c", gDir + "/nginx.conf", "-g",
           "daemon off; pid " + gDir + "/nginx.pid;"});
    return WaitListening(gNginxPort, 10000);
}

bool StartSievomat() {
    std::string home = gDir + "/sievomat/";
    fs::create_directories(home);
    std::FILE* devnull = std::fopen("/dev/null", "w");
    int made = MakeCa(home, devnull, devnull);
    std::fclose(devnull);
    if (!made) return false;
    // Needs the file StartNginx wrote; copy_file throws if it is missing.
    fs::copy_file(gOriginCa, home + "certs.pem");
    gSievoCa = home + "proxcert.crt";
    SslSetFolder(home);
    gApp.ClientTimeout = 30;
    // Settings and hooks are in place before ListenerStart, so no connection is served with half
    // of them.
    SettingsFlags = kSfEnable | kSfUseSSLeay | kSfFilterHTML;
    InstallProxyService();
    InstallSslLayer();
    // The web page filter of the comparison: the same replacement mitmdump is given.
    gProxyHooks.FilterPage = test::MarkerFilter<16384>;
    gSievoPort = FreePort();
    Port = gSievoPort;
    return ListenerStart(gSievoPort) && WaitListening(gSievoPort, 5000);
}

bool StartMitmdump() {
    if (access("/usr/bin/mitmdump", X_OK) != 0) return false;
    std::string conf = gDir + "/mitm";
    fs::create_directories(conf);
    gMitmPort = FreePort();
    Spawn({"/usr/bin/mitmdump", "-q", "--listen-host", "127.0.0.1", "--listen-port",
           std::to_string(gMitmPort), "--set", "confdir=" + conf, "--set",
           "ssl_verify_upstream_trusted_ca=" + gOriginCa, "--set", "connection_strategy=lazy",
           "--modify-body", "/~s/ORIGINAL/FILTERED"});
    // mitmdump creates this file itself in its new folder, so its existence is checked along with
    // the port.
    gMitmCa = conf + "/mitmproxy-ca-cert.pem";
    return WaitListening(gMitmPort, 30000) && fs::exists(gMitmCa);
}

enum Via { kDirect, kSievomat, kMitmdump };

void PageRequests(benchmark::State& state, Via via) {
    int proxyPort = via == kSievomat ? gSievoPort : via == kMitmdump ? gMitmPort : 0;
    const std::string& ca = via == kSievomat ? gSievoCa : via == kMitmdump ? gMitmCa : gOriginCa;
    if (via == kMitmdump && !gMitmPort) {
        state.SkipWithError("mitmdump is not installed");
        return;
    }
    Client c;
    if (!c.Open("127.0.0.1", gNginxPort, proxyPort, ca)) {
        state.SkipWithError("connection failed");
        return;
    }
    std::string body;
    for (auto _ : state) {
        if (!c.Get("/page.html", &body) || body.size() < kPageSize - 64) {
            state.SkipWithError("request failed");
            break;
        }
        // A proxy that passed the page through untouched would look faster than it is, so this
        // ends the run with an error.
        if (via != kDirect && body.find("ORIGINAL") != std::string::npos) {
            state.SkipWithError("page not filtered");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // Counts the nominal 102400 bytes per page, not the length received.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPageSize));
}

void BM_PageDirectHttps(benchmark::State& state) {
    PageRequests(state, kDirect);
}
void BM_PageThroughSievomat(benchmark::State& state) {
    PageRequests(state, kSievomat);
}
void BM_PageThroughMitmdump(benchmark::State& state) {
    PageRequests(state, kMitmdump);
}
// Wall time is used because the work happens largely outside the benchmark's own threads. Each
// thread opens its own Client, so Threads(4) means four connections at once.
BENCHMARK(BM_PageDirectHttps)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_PageThroughSievomat)->UseRealTime()->Threads(1)->Threads(4);
BENCHMARK(BM_PageThroughMitmdump)->UseRealTime()->Threads(1)->Threads(4);

// A new tunnel and one small request per iteration: to a host seen before, or to a new one
// (its leaf is issued and stored first).
void BM_FirstRequestOfTunnel(benchmark::State& state) {
    static int next = 1;
    bool newHost = state.range(0) != 0;
    std::string body;
    for (auto _ : state) {
        std::string ip = newHost ? "127.0.1." + std::to_string(next++) : "127.0.0.1";
        // Built inside the loop, so connecting and both handshakes are part of the time.
        Client c;
        if (!c.Open(ip, gNginxPort, gSievoPort, gSievoCa) || !c.Get("/small.html", &body)) {
            state.SkipWithError("tunnel failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FirstRequestOfTunnel)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("new_host")
    ->Iterations(kNewHostAddresses)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // A write to a connection the peer has closed must return an error instead of ending the
    // program.
    signal(SIGPIPE, SIG_IGN);
    std::string t = (fs::temp_directory_path() / "sslbench.XXXXXX").string();
    // mkdtemp replaces the X's in t itself and returns a pointer into it, or null on failure.
    gDir = mkdtemp(t.data());
    bool ok = StartNginx() && StartSievomat();
    if (!ok) std::fprintf(stderr, "setup failed; see %s\n", gDir.c_str());
    if (ok && !StartMitmdump()) {
        std::fprintf(stderr, "mitmdump not available: its rows are skipped\n");
        // StartMitmdump may have set the port before it failed; zero makes PageRequests skip.
        gMitmPort = 0;
    }
    if (ok) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    KillConnections(false);
    for (pid_t pid : gChildren) {
        kill(pid, SIGTERM);
        // Waits for the exit, as a child may still write to its logs in the folder removed next.
        waitpid(pid, nullptr, 0);
    }
    fs::remove_all(gDir);
    return ok ? 0 : 1;
}
