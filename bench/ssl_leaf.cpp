// What the first tunnel to a new host costs against a repeat one: issuing its leaf certificate
// (in memory, and with the certs/ folder), and the browser-side handshake with a fresh or a
// cached leaf. Run: build/release/bin/bench_ssl_leaf
#include "transport/ssl_certs.h"
#include "transport/ssl_context.h"

#include <benchmark/benchmark.h>

#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

using namespace sievo;
namespace fs = std::filesystem;

// Times LeafCertFor and the handshake that depends on it, against a self-signed CA built here for
// each benchmark call. The CA's certsDir selects the variant: empty keeps leaves in memory only, a
// path also stores them in files. Numbered host names force a new leaf each time, while a fixed
// name, requested once before the loop, measures the repeat case. The handshake benchmark joins a
// client and a server through memory, so no socket cost is included.
std::unique_ptr<ProxCert> NewCa(const std::string& certsDir) {
    auto pc = std::make_unique<ProxCert>();
    pc->key.reset(EVP_EC_gen("P-256"));
    pc->cert.reset(X509_new());
    X509* c = pc->cert.get();
    X509_set_version(c, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(c), 1);
    X509_gmtime_adj(X509_getm_notBefore(c), -3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 3650L * 86400);
    X509_set_pubkey(c, pc->key.get());
    X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Bench CA"), -1, -1, 0);
    X509_set_issuer_name(c, X509_get_subject_name(c));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, c, c, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(c, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(c, pc->key.get(), EVP_sha256());
    pc->isCa = true;
    pc->certsDir = certsDir;
    return pc;
}

std::string HostName(long n) {
    char name[64];
    std::snprintf(name, sizeof name, "h%ld.bench.test", n);
    return name;
}

std::string TempFolder() {
    std::string t = (fs::temp_directory_path() / "sslbench.XXXXXX").string();
    return mkdtemp(t.data());
}

void BM_LeafNewHostMemory(benchmark::State& state) {
    auto pc = NewCa("");
    // Names run h0.bench.test, h1.bench.test and so on. Starting at 0 again in each call is fine,
    // because the CA and its leaves are new too.
    long n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(LeafCertFor(*pc, HostName(n++)));
}
BENCHMARK(BM_LeafNewHostMemory);

void BM_LeafNewHostWithCertsFolder(benchmark::State& state) {
    std::string dir = TempFolder();
    auto pc = NewCa(dir + "/certs");
    long n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(LeafCertFor(*pc, HostName(n++)));
    fs::remove_all(dir);
}
BENCHMARK(BM_LeafNewHostWithCertsFolder);

void BM_LeafStoredInCertsFolder(benchmark::State& state) {
    std::string dir = TempFolder();
    auto pc = NewCa(dir + "/certs");
    // Issues and stores the leaf outside the timed loop, so that the loop only measures finding it
    // again.
    LeafCertFor(*pc, "stored.bench.test");
    for (auto _ : state) {
        pc->leaves.clear(); // a new run of the program: memory empty, the file there
        benchmark::DoNotOptimize(LeafCertFor(*pc, "stored.bench.test"));
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_LeafStoredInCertsFolder);

void BM_LeafRepeatHost(benchmark::State& state) {
    auto pc = NewCa("");
    LeafCertFor(*pc, "repeat.bench.test");
    for (auto _ : state)
        benchmark::DoNotOptimize(LeafCertFor(*pc, "repeat.bench.test"));
}
BENCHMARK(BM_LeafRepeatHost);

// One browser-side TLS 1.3 handshake in memory; arg 1 = a new host each time.
void BM_BrowserHandshake(benchmark::State& state) {
    auto pc = NewCa("");
    SslCtxPtr server = SslServerCtxNew(*pc);
    SslCtxPtr browser(SSL_CTX_new(TLS_client_method()));
    // The store takes its own reference, so pc keeps its certificate.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(browser.get()), pc->cert.get());
    // With this and the host name set below, the handshake succeeds only if the leaf chains to the
    // CA and names the host.
    SSL_CTX_set_verify(browser.get(), SSL_VERIFY_PEER, nullptr);
    long n = 0;
    for (auto _ : state) {
        // With arg 0 the first iteration still issues the leaf; later ones find it in pc.
        std::string host = state.range(0) ? HostName(n++) : std::string("same.bench.test");
        SslPtr c(SSL_new(browser.get())), s(SSL_new(server.get()));
        BIO *a = nullptr, *b = nullptr;
        // Size 0 selects OpenSSL's default buffer size. Each SSL then owns its end, used for both
        // reading and writing, and frees it.
        BIO_new_bio_pair(&a, 0, &b, 0);
        SSL_set_bio(c.get(), a, a);
        SSL_set_bio(s.get(), b, b);
        SSL_set_connect_state(c.get());
        SSL_set_accept_state(s.get());
        SSL_set1_host(c.get(), host.c_str());
        (void)SslServerPrepare(s.get(), *pc, host); // timed
        bool cd = false, sd = false;
        // Each call runs until it needs bytes from the other side, so the two take turns. Without
        // a retry, round one carries the client's hello and the server's answer, and round two
        // finishes both. The limit of 20 keeps a failed handshake from looping forever.
        for (int i = 0; i < 20 && !(cd && sd); i++) {
            if (!cd) cd = SSL_do_handshake(c.get()) == 1;
            if (!sd) sd = SSL_do_handshake(s.get()) == 1;
        }
        if (!cd || !sd) state.SkipWithError("handshake failed");
    }
}
BENCHMARK(BM_BrowserHandshake)->Arg(0)->Arg(1)->ArgName("new_host");

} // namespace

BENCHMARK_MAIN();
