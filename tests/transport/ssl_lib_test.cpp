/*
 * Checks how the SSL layer loads from a folder, how it reports a failed load, and how the user's
 * answer to a certificate prompt becomes a result code. The fixture points the layer at an empty
 * temporary folder and swaps in a recording desktop and log, but leaves SslInit to the test, which
 * must first put proxcert.pem in place. The loaded SslLib is shared state that TearDown drops
 * again, along with the folder, the log and the desktop.
 */
#include "core/settings_flags.h"
#include "ssl_test_pki.h"
#include "ssl_test_ui.h"
#include "support/temp_dir.h"
#include "transport/ssl_lib.h"
#include "transport/ssl_prompt.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sievo {
namespace {

using namespace testpki;
using namespace testui;
namespace fs = std::filesystem;

struct SslLibFixture : ::testing::Test {
    test::TempDir tmp;
    std::string dir = tmp.slash();
    RecordingUi ui;
    LineSink sink;
    void SetUp() override {
        SslSetFolder(dir);
        SetUi(&ui);
        LogResetForTest();
        EXPECT_TRUE(LogOpen(&sink));
        SettingsFlags |= kSfUseSSLeay;
    }
    void TearDown() override {
        SSLeayShutdown();
        LogClose();
        SetUi(nullptr);
        SslSetFolder("");
        // The variable belongs to the whole process, so one left set would make later tests find
        // the libraries missing.
        unsetenv(kSslMissingEnv);
    }
    std::vector<std::string> BoxTexts() {
        std::vector<std::string> t;
        for (auto& b : ui.boxes)
            t.push_back(b.text);
        return t;
    }
};

TEST_F(SslLibFixture, FailuresShowTheirBoxAndSwitchSslOff) {
    Pki ca = TestCa("Test CA");
    struct Case {
        const char* name;
        std::function<void()> prepare;
        const char* box;
    } cases[] = {
        {"libraries missing", [&] { setenv(kSslMissingEnv, "1", 1); }, kSslMissingText},
        {"no proxcert.pem", [&] { unsetenv(kSslMissingEnv); }, kSslServerInitText},
        {"corrupt proxcert.pem",
         [&] { std::ofstream(dir + "proxcert.pem") << "-----BEGIN CERTIFICATE-----\nAAAA\n"; },
         kSslServerInitText},
        {"key of another certificate",
         [&] {
             // The certificate is the leaf's but the key is the CA's, so both parse and only the
             // pairing is wrong.
             Pki other = TestLeaf("x.test", "DNS:x.test", &ca);
             WritePem(dir + "proxcert.pem", other.cert.get(), ca.key.get());
         },
         kSslServerInitText},
    };
    // The order of the cases matters, as they share one folder and one environment: the second
    // removes the variable the first has set, and the fourth overwrites the broken file of the
    // third. The first also lacks proxcert.pem, yet gets the box for missing libraries, so that
    // check comes first.
    for (Case& c : cases) {
        c.prepare();
        ui.ClearBoxes();
        // A failed SslInit clears this flag, so it is set anew to let the next case show the
        // clearing again.
        SettingsFlags |= kSfUseSSLeay;
        EXPECT_EQ(SslInit(), 0) << c.name;
        EXPECT_FALSE(SslLibGet()) << c.name;
        EXPECT_FALSE(SettingsFlags & kSfUseSSLeay) << c.name;
        ASSERT_EQ(ui.boxes.size(), 1u) << c.name;
        EXPECT_EQ(ui.boxes[0].text, c.box) << c.name;
        EXPECT_EQ(ui.boxes[0].title, kAppErrorTitle);
    }
}

TEST_F(SslLibFixture, LoadsOnceWithTheCaAndWritesTheBrowserCertificate) {
    Pki ca = TestCa("Test CA");
    WritePem(dir + "proxcert.pem", ca.cert.get(), ca.key.get());
    ASSERT_EQ(SslInit(), 1);
    auto lib = SslLibGet();
    ASSERT_TRUE(lib);
    EXPECT_TRUE(lib->prox->isCa);
    EXPECT_TRUE(sink.HasPrefix("WLoaded: OpenSSL 3"));
    EXPECT_EQ(X509_cmp(ReadCert(dir + "proxcert.crt").get(), ca.cert.get()), 0);
    EXPECT_TRUE(ui.boxes.empty());

    // With the file gone, a second load from disk would fail. Success and the same pointer show
    // that SslInit keeps what it has.
    fs::remove(dir + "proxcert.pem");
    EXPECT_EQ(SslInit(), 1);
    EXPECT_EQ(SslLibGet(), lib);
    EXPECT_TRUE(SettingsFlags & kSfUseSSLeay);
}

TEST_F(SslLibFixture, CertPromptAnswers) {
    Pki ca = TestCa("Test CA");
    WritePem(dir + "proxcert.pem", ca.cert.get(), ca.key.get());
    ASSERT_EQ(SslInit(), 1);
    SslLib& lib = *SslLibGet();
    Pki cert = TestLeaf("self.test", "DNS:self.test", nullptr);
    SslVerifyRecord rec;
    EXPECT_EQ(CertPrompt(lib, "self.test", rec, cert.cert.get()), 1); // nothing to ask
    EXPECT_TRUE(ui.boxes.empty());

    // A record with a problem, filled in by hand because no handshake runs here.
    rec.problems = 1;
    rec.problemText = "SSL Verify: [0:18] self-signed certificate\r\n";
    struct Case {
        int button;
        int result;
        bool remembered;
    } cases[] = {{0, 1, false}, {1, 0, false}, {-1, 0, false}, {2, 3, true}};
    // Allow gives 1, Deny and no button (-1) give 0, and Allow for Session gives 3. The session
    // answer comes last because it stays in lib.allowed and would spoil the checks that expect the
    // site to be absent.
    for (const Case& c : cases) {
        ui.answer = c.button;
        ui.ClearBoxes();
        EXPECT_EQ(CertPrompt(lib, "self.test", rec, cert.cert.get()), c.result) << c.button;
        // The prompt was given "self.test", so finding it as "SELF.test" shows that the lookup
        // ignores case.
        EXPECT_EQ(AllowedSitesHas(lib.allowed, "SELF.test"), c.remembered) << c.button;
        ASSERT_EQ(ui.boxes.size(), 1u);
        const UiPrompt& p = ui.boxes[0];
        EXPECT_EQ(p.title, "Sievomat SSL certificate verification error");
        EXPECT_EQ(p.buttons, (std::vector<std::string>{"Allow", "Deny", "Allow for Session"}));
        // The cautious index has to name Deny, so that the guarded choice refuses the connection.
        EXPECT_EQ(p.buttons[size_t(p.cautious)], "Deny");
        EXPECT_NE(p.text.find("Looks like SSL certificate for the site:\nself.test\r\nHas some problems..."),
                  std::string::npos);
        // The certificate goes into a field of its own, under the message.
        EXPECT_NE(p.detail.find("SSL Verify: [0:18] self-signed certificate"), std::string::npos);
        EXPECT_EQ(p.text.find("---- Certificate"), std::string::npos);
        EXPECT_NE(p.text.find("Allow or Deny this connection"), std::string::npos);
    }
}

} // namespace
} // namespace sievo
