#include "upstream/proxies_section.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "proxy_state_fixture.h"
#include "support/text_stream.h"
#include "text/config_lines.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_select.h"

namespace sievo {
namespace {

// Load() resets the state before it reads, while Merge() reads on top of what is there. Both
// expect the text without its "[Proxies]" line, but Write() returns it with that line, so the
// tests cut it off before reading a written section again.
class ProxiesSectionTest : public ProxyStateTest {
protected:
    // Full load of a section body (the text after the "[Proxies]" line).
    int Load(const std::string& body) {
        ProxyStateReset();
        return Merge(body);
    }
    // The temporary stream lives until the end of the full expression, so it is still open while
    // the section is being read.
    int Merge(const std::string& body) { return ReadProxiesSection(test::TextStream(body).get()); }
    std::string Write() { return test::Written(WriteProxiesSection); }
    // Gives an empty string when the store file cannot be opened.
    std::string StoreText() {
        std::ifstream in(ProxyAuthStorePath());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(ProxiesSectionTest, WrittenSectionReadsBackByteForByte) {
    const std::string section = "[Proxies]\n"
                                " Rotate = TRUE\n"
                                " Random = TRUE\n"
                                " OpenLog = TRUE\n"
                                " Count = 3\n"
                                "\n"
                                " first.example:3128 office proxy\n"
                                ">10.0.0.2:8080:C->second.example:80/cgi/nph-proxy  comment\n"
                                " gw:80/pre->hop:8000\n"
                                " \xE9t\xE9:1\n"
                                " http://[::1]:3128:C->[2001:db8::7]:80 lab\n"
                                "\n";
    Load(section.substr(std::string("[Proxies]\n").size()));
    EXPECT_EQ(ProxyListSnapshot()->entries.size(), 4u); // the host with high bytes is dropped
    EXPECT_EQ(FormatProxyEntry(*ProxyListSnapshot()->entries[3]), "[::1]:3128:C->[2001:db8::7]:80 lab");
    EXPECT_EQ(CurrentProxy()->host, "10.0.0.2");
    std::string once = Write();
    Load(once.substr(std::string("[Proxies]\n").size()));
    EXPECT_EQ(Write(), once);
    std::string expected = section;
    expected.erase(expected.find(" \xE9t\xE9:1\n"), std::string(" \xE9t\xE9:1\n").size());
    EXPECT_EQ(once, expected);
}

TEST_F(ProxiesSectionTest, ReadingRules) {
    // Comment lines are skipped even when they contain a colon, control characters before an entry
    // are ignored, and key names match in any case. The repeated a:1 is not added again, and
    // "[Global]" ends the section before d:4, so only a:1 and b:2 remain.
    Load("\t# comment: with colon\n"
         "; another: one\n"
         "\x01\x02 a:1\n"
         "Rotate = no\n"
         "random = yes\n"
         "COUNT = -2\n"
         "   >b:2\n"
         "a:1 repeated\n"
         "c\n" // no ":": a key line, and no key
         "[Global]\n"
         "d:4\n");
    auto entries = ProxyListSnapshot()->entries;
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->host, "a");
    EXPECT_EQ(CurrentProxy(), entries[1]);
    EXPECT_EQ(ProxyOptions(), ProxyOption::Random);
    EXPECT_EQ(RotateCount(), -2); // kept as written, used as 1
    EXPECT_EQ(RotateCountInUse(), 1);
    // The count is written although Rotate is off, because it differs from the default.
    EXPECT_NE(Write().find(" Count = -2\n"), std::string::npos);
}

TEST_F(ProxiesSectionTest, FullLoadResetsAndMergeAdds) {
    Load(" Rotate = TRUE\n Count = 7\n\n>a:1\n");
    // The merged text has no Rotate or Count line, so both keep their loaded values. Its a:1 is
    // already in the list and stays the current proxy, although it has no ">" here.
    Merge(" OpenLog = TRUE\n\n a:1\n b:2\n");
    EXPECT_EQ(ProxyListSnapshot()->entries.size(), 2u);
    EXPECT_EQ(ProxyOptions(), ProxyOption::Rotate | ProxyOption::OpenLog);
    EXPECT_EQ(RotateCount(), 7);
    EXPECT_EQ(CurrentProxy()->host, "a");

    // Nothing but an entry is given, so each option, the count and the current proxy must fall
    // back to their defaults.
    Load("\n c:3\n");
    EXPECT_EQ(ProxyListSnapshot()->entries.size(), 1u);
    EXPECT_EQ(ProxyOptions(), 0u);
    EXPECT_EQ(RotateCount(), DefaultRotateCount);
    EXPECT_EQ(CurrentProxy(), nullptr);
    EXPECT_EQ(Write(), "[Proxies]\n\n c:3\n\n"); // a count of 5 is never written
}

TEST_F(ProxiesSectionTest, CredentialInTheFileMovesIntoTheStore) {
    // "dXNlcjpwYXNz" is user:pass.
    Load(" ProxyAuth = \"+dXNlcjpwYXNz\"\n\n>proxy:3128\n");
    EXPECT_TRUE(HasProxyCredential());
    std::string value;
    ASSERT_TRUE(ProxyAuthHeaderValue(&value));
    EXPECT_EQ(value, "Basic dXNlcjpwYXNz");

    // From here on the section must carry the key in place of the login, so that a copied
    // configuration file does not give the login away.
    std::string written = Write();
    EXPECT_EQ(written.find("dXNlcjpwYXNz"), std::string::npos);
    std::string reference = ProxyCredentialReference();
    EXPECT_TRUE(IsProxyAuthKey(reference));
    EXPECT_NE(written.find(" ProxyAuth = \"+" + reference + "\"\n"), std::string::npos);

    struct stat st;
    ASSERT_EQ(stat(ProxyAuthStorePath().c_str(), &st), 0);
    // The mask leaves only the permission bits: read and write for the owner, nothing for anybody
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A line in the store is the key, a space and the encoded login.
    EXPECT_NE(StoreText().find(reference + " dXNlcjpwYXNz\n"), std::string::npos);

    // The written file finds the credential again through its key, byte for byte.
    Load(written.substr(std::string("[Proxies]\n").size()));
    ASSERT_TRUE(ProxyAuthHeaderValue(&value));
    EXPECT_EQ(value, "Basic dXNlcjpwYXNz");
    // The key stays the same after a reload, so saving again does not alter the file.
    EXPECT_EQ(Write(), written);

    // "-" keeps the credential but sends nothing.
    Load(" ProxyAuth = \"-" + reference + "\"\n\n");
    EXPECT_TRUE(HasProxyCredential());
    EXPECT_FALSE(ProxyAuthHeaderValue(&value));
    EXPECT_NE(Write().find(" ProxyAuth = \"-" + reference + "\"\n"), std::string::npos);
}

TEST_F(ProxiesSectionTest, StoreThatOthersCanReadIsRefused) {
    std::string why;
    ASSERT_EQ(SetProxyLogin("alice", "s3cret", &why), 1);
    std::string reference = ProxyCredentialReference();
    // Taken while the store is still readable. The same text is loaded twice below, once with the
    // store refused and once with it accepted.
    std::string section = Write().substr(std::string("[Proxies]\n").size());
    ASSERT_EQ(chmod(ProxyAuthStorePath().c_str(), 0644), 0);

    Load(section);
    EXPECT_FALSE(HasProxyCredential());
    std::string credential;
    // -1 reports that the store itself was refused, and the reason is left in why.
    EXPECT_EQ(ProxyAuthStoreGet(reference, &credential, &why), -1);
    EXPECT_NE(why.find("mode 0644"), std::string::npos) << why;
    EXPECT_NE(why.find("chmod 600"), std::string::npos) << why;
    EXPECT_TRUE(credential.empty());
    // The reference stays, so that saving does not lose it while the store is being fixed.
    EXPECT_EQ(Write().substr(std::string("[Proxies]\n").size()), section);
    // Nor is anything stored into such a file.
    std::string key;
    EXPECT_EQ(ProxyAuthStorePut("Og==", &key, &why), 0);

    ASSERT_EQ(chmod(ProxyAuthStorePath().c_str(), 0600), 0);
    // With the mode put right the unchanged section finds its login again, so the refusal did no
    // harm to the store's contents.
    Load(section);
    std::string user, password;
    ASSERT_EQ(ProxyLogin(&user, &password), 1);
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(password, "s3cret");
}

TEST_F(ProxiesSectionTest, UnknownKeysAndJunkGiveNoCredential) {
    // The key is well formed but not in the store. The option stays on even though there is no
    // credential to send.
    Load(" ProxyAuth = \"+key-00000000000000aa\"\n\n");
    EXPECT_FALSE(HasProxyCredential());
    EXPECT_TRUE(ProxyOptions() & ProxyOption::ProxyAuth);
    // This text is neither a key nor valid Base64, so no reference is kept and the section is
    // written without a ProxyAuth line.
    Load(" ProxyAuth = \"+not base64!\"\n\n");
    EXPECT_FALSE(HasProxyCredential());
    EXPECT_EQ(ProxyCredentialReference(), "");
    EXPECT_EQ(Write(), "[Proxies]\n\n\n");
}

TEST_F(ProxiesSectionTest, LoginIsCutAndAnEmptyOneStillStored) {
    std::string why;
    // Both parts are 60 characters long, more than is kept, and each is cut to ProxyLoginPartMax
    // without an error.
    ASSERT_EQ(SetProxyLogin(std::string(60, 'u'), std::string(60, 'p'), &why), 1);
    std::string user, password;
    ASSERT_EQ(ProxyLogin(&user, &password), 1);
    EXPECT_EQ(user.size(), ProxyLoginPartMax);
    EXPECT_EQ(password.size(), ProxyLoginPartMax);

    // An empty login is still the text ":", which encodes to "Og==", so it counts as a credential
    // and gives a header value.
    ASSERT_EQ(SetProxyLogin("", "", &why), 1);
    // Without this option no header value is given, even when a credential is set.
    SetProxyOptions(ProxyOption::ProxyAuth);
    std::string value;
    ASSERT_TRUE(ProxyAuthHeaderValue(&value));
    EXPECT_EQ(value, "Basic Og==");
    // Equal credentials share one key.
    std::string first = ProxyCredentialReference();
    ASSERT_EQ(SetProxyCredential("Og==", &why), 1);
    EXPECT_EQ(ProxyCredentialReference(), first);
}

} // namespace
} // namespace sievo
