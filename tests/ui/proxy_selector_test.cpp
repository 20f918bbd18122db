// The external proxy selector: Cancel puts the list back exactly, the new-proxy dialog's lines
// arrive in their order, and the options dialog keeps the login out of the configuration.
#include "ui_fixture.h"

#include "config/config_file.h"
#include "e2e/upstream_peers.h"
#include "support/free_port.h"
#include "ui/proxy_selector.h"
#include "upstream/proxy_auth.h"
#include "upstream/proxy_auth_store.h"
#include "upstream/proxy_list.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace sievo::test {
namespace {

// Drives the proxy selector and its two modal dialogs against the process-wide proxy list, options
// and rotate count, which each test resets around itself. Dialog edits reach that shared state at
// once, so the tests compare the list before and after closing with Cancel or with the applying
// button. Modal dialogs block the caller, so their answers are queued through WhenOpen before the
// call that opens them. The tester tests reuse the fixture with an empty list and real loopback
// peers, and sample the status text while a test runs.
class ProxySelectorTest : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        // Points the login store at the test's own folder, so that no login is read from or
        // written to anywhere else.
        SetProxyAuthStoreFolder(home.slash());
        ProxyStateReset();
        for (const char* text : {"alpha.example:3128", "beta.example:8080 office", "gamma.example:80/pre/"}) {
            ProxyRef added;
            ASSERT_EQ(ProxyListAdd(ParseProxyEntry(text), &added), ProxyAddResult::Added);
            // The middle entry is current, so a dialog that simply falls back to the first or last
            // entry is noticed.
            if (std::string(text).starts_with("beta")) SetCurrentProxy(added);
        }
        SetProxyOptions(ProxyOption::Rotate);
        SetRotateCount(7);
    }
    void TearDown() override {
        ProxyStateReset();
        QtFixture::TearDown();
    }
    // Lists the entries in order as text, with "!" after those whose marks are not zero. A new
    // entry reads "three.example:3!" until its mark is cleared.
    static std::vector<std::string> Texts() {
        std::vector<std::string> out;
        for (const ProxyRef& e : ProxyListSnapshot()->entries)
            out.push_back(FormatProxyEntry(*e) + (e->marks.load() ? "!" : ""));
        return out;
    }
    // Answers the dialog that is about to open modally on this thread.
    template <class D> static void WhenOpen(std::function<void(D*)> act) {
        // The timer fires only once an event loop runs, which is the one of the modal dialog
        // opened next. If no visible dialog of type D turns up in time, act is not called.
        QTimer::singleShot(0, [act] {
            D* found = nullptr;
            WaitUntil([&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* d = dynamic_cast<D*>(w); d && d->isVisible()) found = d;
                return found != nullptr;
            });
            if (found) act(found);
        });
    }
};

TEST_F(ProxySelectorTest, CancelRestoresEveryEntry) {
    // Taken before the dialog exists, since its edits change the live list.
    const std::vector<std::string> before = Texts();
    const ProxyRef current = CurrentProxy();
    ProxySelector d;
    d.show();
    EXPECT_EQ(d.Entries()->currentText(), "beta.example:8080 office");
    d.AddLines("delta.example:1\nepsilon.example:2");
    d.Entries()->setCurrentIndex(0);
    // Removes alpha, which moves beta up to index 0; the edit that follows therefore hits beta,
    // the current proxy. Cancel has to undo additions, a removal and a change of the current entry
    // together.
    d.Remove();
    d.Entries()->setCurrentIndex(0);
    d.Entries()->setEditText("beta.example:9999");
    d.EditSelected();
    EXPECT_EQ(d.Status()->text(), "Proxy item changed...");
    WhenOpen<ProxyOptionsDialog>([](ProxyOptionsDialog* o) {
        o->findChild<QCheckBox*>("c1085")->setChecked(false);
        o->findChild<QLineEdit*>("c1096")->setText("2");
        o->accept();
    });
    d.Options();
    // The options are already in force while the selector is still open, so Cancel has to put back
    // 7 and not merely drop a pending 2.
    EXPECT_EQ(RotateCount(), 2);
    d.findChild<QPushButton*>("c1502")->click();
    EXPECT_FALSE(d.isVisible());
    // The texts include the marks, so an entry restored with a leftover mark would fail as well.
    EXPECT_EQ(Texts(), before);
    // Compares the references and not the texts, so the current proxy must be the entry it was
    // before.
    EXPECT_EQ(CurrentProxy(), current);
    EXPECT_EQ(ProxyOptions(), ProxyOption::Rotate);
    EXPECT_EQ(RotateCount(), 7);
}

TEST_F(ProxySelectorTest, ThreeLinesArriveLastFirstAndApplyKeepsThem) {
    ProxySelector d;
    d.show();
    // Has to be queued before the click below, which does not return until the new-proxy dialog
    // closes.
    WhenOpen<NewProxyDialog>([](NewProxyDialog* n) {
        EXPECT_EQ(n->windowTitle(), "Enter New Proxy server");
        n->Text()->setPlainText("one.example:1\ntwo.example:2\n\nthree.example:3\n");
        n->findChild<QPushButton*>("c1")->click();
    });
    d.findChild<QPushButton*>("c1503")->click();
    EXPECT_EQ(d.Status()->text(), "Proxy item added...");
    // The three lines are appended after the existing entries in reverse, and the empty line adds
    // nothing. An entry with a path is formatted with a blank after it even when no note follows,
    // hence "gamma.example:80/pre/ " next to plain "alpha.example:3128".
    EXPECT_EQ(Texts(), (std::vector<std::string>{"alpha.example:3128", "beta.example:8080 office",
                                                 "gamma.example:80/pre/ ", "three.example:3!",
                                                 "two.example:2!", "one.example:1!"}));
    // A line already in the list is reported and leaves the rest.
    d.AddLines("alpha.example:3128");
    EXPECT_EQ(d.Status()->text(), "Proxy already in list");
    d.findChild<QPushButton*>("c1501")->click();
    EXPECT_FALSE(d.isVisible());
    // Three entries from SetUp plus three new ones; the duplicate did not add a seventh.
    EXPECT_EQ(Texts().size(), 6u);
    EXPECT_EQ(Texts()[5], "one.example:1"); // new marks cleared
    // The entry added last has become the current proxy, in place of beta.
    EXPECT_EQ(FormatProxyEntry(*CurrentProxy()), "one.example:1");
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
}

TEST_F(ProxySelectorTest, LoginGoesToTheStoreNotTheConfiguration) {
    ProxyOptionsDialog o;
    EXPECT_FALSE(o.findChild<QLineEdit*>("c1151")->isEnabled());
    // The login fields can be edited only while this box is checked.
    o.findChild<QCheckBox*>("c1150")->setChecked(true);
    ASSERT_TRUE(o.findChild<QLineEdit*>("c1151")->isEnabled());
    EXPECT_EQ(o.findChild<QLineEdit*>("c1152")->echoMode(), QLineEdit::Password);
    o.findChild<QLineEdit*>("c1151")->setText("walter");
    o.findChild<QLineEdit*>("c1152")->setText("s3cr3t-pw");
    o.accept();
    EXPECT_TRUE(ProxyOptions() & ProxyOption::ProxyAuth);
    std::string user, password;
    ASSERT_EQ(ProxyLogin(&user, &password), 1);
    EXPECT_EQ(user, "walter");
    EXPECT_EQ(password, "s3cr3t-pw");

    // Reads the written file back as plain text, so a password under any setting name would be
    // found.
    std::string cfg = home.slash() + "saved.cfg";
    ASSERT_EQ(WriteConfig(cfg), 1);
    std::stringstream text;
    text << std::ifstream(cfg).rdbuf();
    EXPECT_EQ(text.str().find("s3cr3t"), std::string::npos);
    EXPECT_EQ(text.str().find("czNjcjN0"), std::string::npos); // nor any Base64 of it
    // The configuration holds only a key reference where the login would stand.
    EXPECT_NE(text.str().find("ProxyAuth = \"+key-"), std::string::npos) << text.str();
}

} // namespace
} // namespace sievo::test

namespace sievo::test {
namespace {

// The tester's window side against real peers on loopback, with a test port of its own.
class ProxyTesterWindow : public ProxySelectorTest {
protected:
    void SetUp() override {
        ProxySelectorTest::SetUp();
        // Drops the three entries of the base fixture, so the entries a test adds sit at indexes 0
        // and 1.
        ProxyStateReset();
    }
    static ProxyRef Add(const std::string& text) {
        ProxyRef added;
        // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_EQ(ProxyListAdd(ParseProxyEntry(text), &added), ProxyAddResult::Added) << text;
        return added;
    }
    static QPushButton* TestButton(ProxySelector& d) { return d.findChild<QPushButton*>("c1506"); }
    // Every status text the strip showed, in order.
    static void Record(ProxySelector& d, QStringList* seen) {
        auto* timer = new QTimer(&d);
        QObject::connect(timer, &QTimer::timeout, [&d, seen] {
            // Samples the label about every millisecond and keeps a text only when it differs from
            // the last one. A text replaced between two ticks is not recorded.
            if (seen->isEmpty() || seen->last() != d.Status()->text()) seen->append(d.Status()->text());
        });
        timer->start(1);
    }
    int test_port = FreePort();
};

TEST_F(ProxyTesterWindow, SucceedsThroughTinyproxyAndChainsToTheNextEntry) {
    TinyProxy tiny;
    ASSERT_TRUE(tiny.Start());
    SetCurrentProxy(Add("127.0.0.1:" + std::to_string(tiny.port)));
    // The same tinyproxy under a second name: the list accepts it as another entry, and the final
    // status shows which of the two was tested last.
    Add("localhost:" + std::to_string(tiny.port));
    SetProxyOptions(ProxyOption::TestNextOnSuccess);
    ProxySelector d;
    d.SetTestPort(test_port);
    d.show();
    QStringList seen;
    Record(d, &seen);
    TestButton(d)->click();
    EXPECT_EQ(TestButton(d)->text(), "Abort");
    EXPECT_FALSE(d.findChild<QPushButton*>("c1501")->isEnabled());
    d.reject(); // cancel does not close while a test runs
    EXPECT_TRUE(d.isVisible());
    // Both conditions are needed: the index reaches 1 when the second test begins, and Testing()
    // turns false only when it ends.
    ASSERT_TRUE(WaitUntil([&] { return d.Entries()->currentIndex() == 1 && !d.Testing(); }, 20000));
    EXPECT_EQ(TestButton(d)->text(), "Test");
    EXPECT_TRUE(d.findChild<QPushButton*>("c1501")->isEnabled());
    // Both entries were tested: tinyproxy fetched the test page twice.
    EXPECT_TRUE(WaitUntil([&] {
        std::string log = tiny.Log();
        // The second search starts one past the first hit, so a single request cannot count twice.
        size_t first = log.find("GET http://127.0.0.1:" + std::to_string(test_port));
        return first != std::string::npos &&
               log.find("GET http://127.0.0.1:" + std::to_string(test_port), first + 1) != std::string::npos;
    })) << tiny.Log();
    // The test ends with the test server naming the proxy that reached it.
    EXPECT_EQ(d.Status()->text(), "localhost") << seen.join("|").toStdString();
    EXPECT_FALSE(seen.contains("*** Test Aborted ***"));
}

TEST_F(ProxyTesterWindow, AbortWhileWaitingShowsTheAbortTextOnly) {
    int silent = ListenLoopback(); // takes the connection into its backlog and never answers
    ASSERT_GE(silent, 0);
    SetCurrentProxy(Add("127.0.0.1:" + std::to_string(BoundPort(silent))));
    // An entry for the chain to move on to. With TestNextOnFailure set, an abort treated as a
    // failure would select it.
    Add("127.0.0.2:1");
    SetProxyOptions(ProxyOption::TestNextOnFailure);
    ProxySelector d;
    d.SetTestPort(test_port);
    d.show();
    QStringList seen;
    Record(d, &seen);
    TestButton(d)->click();
    ASSERT_TRUE(WaitListening(test_port)); // the test server is up: the tester waits for the reply
    // Leaves time for the tester to connect and send, so that the abort arrives during the wait
    // for the reply.
    QTest::qWait(100);
    TestButton(d)->click(); // "Abort"
    ASSERT_TRUE(WaitUntil([&] { return !d.Testing(); }));
    // Gives a late failure text the chance to overwrite the abort text before the checks.
    QTest::qWait(200);
    EXPECT_EQ(d.Status()->text(), "*** Test Aborted ***");
    EXPECT_EQ(d.Entries()->currentIndex(), 0); // no chaining after an abort
    for (const char* late :
         {"No reply from remote proxy", "Send of test data failed", "Failed to connect to proxy"})
        EXPECT_FALSE(seen.contains(late)) << late << ": " << seen.join("|").toStdString();
    EXPECT_EQ(TestButton(d)->text(), "Test");
    // Stays open until here, since closing it earlier would end the connection and turn the wait
    // into a failure.
    close(silent);
}

} // namespace
} // namespace sievo::test
