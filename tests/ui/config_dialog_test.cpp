// The configuration dialog: the SSL switch without SSL, Cancel, the field rules and OK staying
// open on a bad bypass expression or listen address.
#include "ui_fixture.h"

#include "config/global_section.h"
#include "startup/run_command.h"
#include "transport/ssl_lib.h"
#include "ui/config_dialog.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>

namespace sievo::test {
namespace {

// Operates the settings dialog over known global settings and compares those globals afterwards.
// The tests build the dialog directly and reach its controls by object name, c and a number, or by
// the settings flag a switch stands for. OK applies values in steps, with the switches ahead of
// the bypass expression and the listen address, so a refused field leaves the dialog open with the
// switches already in force. The settings are globals shared by the whole process, which is why
// the fixture sets start values and puts some of them back.
class ConfigDialogTest : public QtFixture {
protected:
    void SetUp() override {
        QtFixture::SetUp();
        Port = 3128;
        gApp.ClientTimeout = 25;
        // A non-empty entry keeps the AutoRun switch enabled until FieldRules clears the field.
        gApp.AutoRun = "/usr/bin/true";
        ASSERT_EQ(SetBypassURL("*.example.com/"), 1);
        gApp.UCPrefix = "px.";
    }
    void TearDown() override {
        // Does nothing when the test has already removed the variable.
        unsetenv(kSslMissingEnv);
        Port = kDefaultPort;
        gApp.ListenAddress.clear();
        QtFixture::TearDown();
    }
    // Null when the dialog has no line edit of that number.
    static QLineEdit* Field(ConfigDialog& d, int id) {
        return d.findChild<QLineEdit*>(QString("c%1").arg(id));
    }
};

TEST_F(ConfigDialogTest, PagesInOrderAndConfigButtonOpensIt) {
    ConfigDialog d;
    EXPECT_EQ(d.windowTitle(), "Preference Settings");
    ASSERT_EQ(d.Tabs()->count(), 5);
    const char* tabs[] = {"Visuals", "Startup", "Access", "Blockfile", "HTTP"};
    const char* titles[] = {"Program Visuals", "Startup and Autorun Settings", "Security and Access",
                            "Block List Configuration", "Proxy Protocol Settings"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(d.Tabs()->tabText(i), tabs[i]);
        // Searched from the page and not from the dialog: each page has its own c1116, and a
        // search of the whole dialog would return just one of them.
        EXPECT_EQ(d.Tabs()->widget(i)->findChild<QLabel*>("c1116")->text(), titles[i]);
    }
    EXPECT_EQ(d.Tabs()->currentIndex(), 0);

    ASSERT_EQ(ui.CreateMainWindow(), 1);
    QAbstractButton* config = ui.Main()->Control(kCmdConfigDialog);
    ASSERT_TRUE(config->isEnabled());
    // Queued before the click, which returns only once the opened dialog is closed. The visibility
    // test skips d, which is never shown.
    QTimer::singleShot(0, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* c = dynamic_cast<ConfigDialog*>(w); c && c->isVisible()) c->reject();
    });
    config->click();
}

TEST_F(ConfigDialogTest, SslSwitchOffAndGreyedWithoutSsl) {
    // With the flag on, the unticked switch can only come from SSL being missing.
    SettingsFlags |= kSfUseSSLeay;
    setenv(kSslMissingEnv, "1", 1);
    ConfigDialog d;
    QAbstractButton* ssl = d.Switch(kSfUseSSLeay);
    EXPECT_EQ(ssl->text(), "Use SSLeay/OpenSSL to filter secure pages");
    EXPECT_FALSE(ssl->isChecked());
    EXPECT_FALSE(ssl->isEnabled());
    EXPECT_FALSE(d.Gather().checked & kSfUseSSLeay);

    unsetenv(kSslMissingEnv);
    // A second dialog, built without the variable, shows the tick again: the first one left the
    // flag itself alone.
    ConfigDialog with;
    EXPECT_TRUE(with.Switch(kSfUseSSLeay)->isEnabled());
    EXPECT_TRUE(with.Switch(kSfUseSSLeay)->isChecked());
}

TEST_F(ConfigDialogTest, CancelChangesNothing) {
    // The whole word of flags is kept, so a change to any bit shows up, not just to the three
    // switches clicked.
    const uint32_t flags = SettingsFlags.load();
    ConfigDialog d;
    d.show();
    d.Switch(kSfLowHTTP)->click();
    d.Switch(kSfNoTextures)->click();
    d.Switch(kSfCloseLocal)->click();
    Field(d, 1068)->setText("1234");
    QTest::keyClicks(Field(d, 1143), "x");
    QTest::keyClicks(Field(d, 1159), "y");
    QTest::keyClicks(Field(d, 1083), "z");
    d.findChild<QPushButton*>("c2")->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(SettingsFlags.load(), flags);
    EXPECT_EQ(Port.load(), 3128);
    EXPECT_EQ(gApp.ClientTimeout, 25);
    EXPECT_EQ(gApp.AutoRun, "/usr/bin/true");
    EXPECT_EQ(gApp.BypassURL, "*.example.com/");
    EXPECT_EQ(gApp.UCPrefix, "px.");
}

TEST_F(ConfigDialogTest, FieldRules) {
    ConfigDialog d;
    d.show();
    d.Tabs()->setCurrentIndex(2);
    auto* range = d.findChild<QRadioButton*>("c1121");
    EXPECT_FALSE(Field(d, 1118)->isEnabled()); // only this PC
    range->click();
    ASSERT_TRUE(Field(d, 1118)->isEnabled());
    // Typed key by key, so the field can refuse single characters: the a, the blank and the minus
    // are dropped, which leaves 10.0.1.
    QTest::keyClicks(Field(d, 1118), "10.a0 .1-");
    EXPECT_EQ(Field(d, 1118)->text(), "10.0.1");

    // The seconds follow "Local connections persist for:".
    d.Tabs()->setCurrentIndex(4);
    EXPECT_TRUE(Field(d, 1163)->isEnabled());
    // This click unticks the switch; with no persistence there are no seconds to set, and the
    // field goes grey.
    d.Switch(kSfCloseLocal)->click();
    EXPECT_FALSE(Field(d, 1163)->isEnabled());
    EXPECT_FALSE(d.Gather().checked & kSfCloseLocal); // unticked: CloseLocal goes on
    // The x is dropped and the 8 lands behind the 3128 from SetUp.
    QTest::keyClicks(Field(d, 1068), "x8");
    EXPECT_EQ(Field(d, 1068)->text(), "31288");

    // The AutoRun switch only while there is an entry.
    EXPECT_TRUE(d.Switch(kSfEnableAutoRun)->isEnabled());
    Field(d, 1083)->clear();
    EXPECT_FALSE(d.Switch(kSfEnableAutoRun)->isEnabled());

    // No blanks in a list name.
    d.Tabs()->setCurrentIndex(3);
    // Adding a file makes its row current and opens an editor on the name at once, which is the
    // cListName found below.
    d.AddBlockList(QString::fromStdString(home.slash() + "ads.txt"));
    QTreeWidgetItem* row = d.BlockLists()->currentItem();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->text(0), kNewBlockListName);
    EXPECT_EQ(row->text(1), "..\\ads.txt");
    auto* editor = d.BlockLists()->findChild<QLineEdit*>("cListName");
    ASSERT_TRUE(editor);
    // Selecting first makes the typing replace the default name instead of adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, "my ads");
    EXPECT_EQ(editor->text(), "myads");
}

TEST_F(ConfigDialogTest, BadBypassKeepsTheDialogOpen) {
    ConfigDialog d;
    d.show();
    d.Switch(kSfLowHTTP)->click();
    QLineEdit* bypass = Field(d, 1143);
    bypass->selectAll();
    QTest::keyClicks(bypass, "(unbalanced");
    // Arranged before OK is clicked, because the message box opens inside that click and holds it
    // until answered.
    ClickWhenOpen("Syntax Error", "OK");
    d.findChild<QPushButton*>("c1")->click();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(SettingsFlags & kSfLowHTTP); // steps before the bypass are in force
    EXPECT_EQ(gApp.BypassURL, "*.example.com/");

    // The same dialog goes on after the refusal: correcting the field and pressing OK again
    // completes the change.
    bypass->selectAll();
    QTest::keyClicks(bypass, "*.example.org/");
    d.findChild<QPushButton*>("c1")->click();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(gApp.BypassURL, "*.example.org/");
    EXPECT_TRUE(SettingsFlags & kSfConfigChanged);
}

TEST_F(ConfigDialogTest, ListenAddressTakesIPv6AndABadOneTakesTheFocus) {
    ConfigDialog d;
    d.show();
    QLineEdit* listen = Field(d, 1170);
    ASSERT_TRUE(listen);
    EXPECT_TRUE(d.Tabs()->widget(4)->isAncestorOf(listen)); // beside the port
    // An empty ListenAddress is shown as the loopback address; the setting itself is still empty
    // when checked below.
    EXPECT_EQ(listen->text(), "127.0.0.1");
    d.Tabs()->setCurrentIndex(4);
    listen->selectAll();
    // Hex digits, colons and brackets pass; the G, the blank, the % and the x are dropped.
    QTest::keyClicks(listen, "[fe80::G1 %x]");
    EXPECT_EQ(listen->text(), "[fe80::1]");

    listen->selectAll();
    // Each character is allowed, but an IPv6 address may hold :: only once, so the refusal comes
    // from OK and not from the typing.
    QTest::keyClicks(listen, "1::2::3");
    d.Switch(kSfLowHTTP)->click();
    d.Tabs()->setCurrentIndex(0); // OK pressed while another page shows
    ClickWhenOpen(kListenAddressErrorTitle, "OK");
    d.findChild<QPushButton*>("c1")->click();
    EXPECT_TRUE(d.isVisible());
    // The refusal brings the field's own page forward, since the focus would be no help on a
    // hidden page.
    EXPECT_EQ(d.Tabs()->currentIndex(), 4);
    EXPECT_EQ(d.focusWidget(), listen);
    EXPECT_TRUE(SettingsFlags & kSfLowHTTP); // the switches come before the address
    EXPECT_EQ(gApp.ListenAddress, "");

    listen->selectAll();
    QTest::keyClicks(listen, "[::1]");
    d.findChild<QPushButton*>("c1")->click();
    EXPECT_FALSE(d.isVisible());
    // The brackets are accepted in the field but not stored.
    EXPECT_EQ(gApp.ListenAddress, "::1");
}

} // namespace
} // namespace sievo::test
