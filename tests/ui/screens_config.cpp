// The configuration dialog's five pages for the screenshots.
#include "core/app_state.h"
#include "filters/blocklist.h"
#include "platform/program_folder.h"
#include "ui/config_dialog.h"
#include "ui/proxy_selector.h"
#include "upstream/proxy_list.h"

#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>

#include <arpa/inet.h>

#include <fstream>

namespace sievo::test {

// Fills gApp, SettingsFlags and the proxy list with sample values first, then opens each dialog
// with show(), which returns at once, so shot() can take the picture before reject() closes it.
void ConfigShots(void (*shot)(const char*)) {
    gApp.AutoRun = "/usr/bin/firefox";
    gApp.UCPrefix = "sievo.";
    // inet_pton stores the address in network byte order.
    inet_pton(AF_INET, "192.168.1.2", &gApp.AccessLow);
    inet_pton(AF_INET, "192.168.1.40", &gApp.AccessHigh);
    SettingsFlags |= kSfPromiscuous | kSfEnableAutoRun;
    // The path is joined without a separator, so ProgramFolder() has to end in a slash. The
    // temporary ofstream closes at the end of its statement, so the text is on disk before
    // LoadBlockList reads it.
    for (const char* name : {"ads", "trackers"}) {
        std::string path = ProgramFolder() + name + ".txt";
        std::ofstream(path) << name << ".example.com\n";
        (void)LoadBlockList(name, path.c_str()); // setup
    }
    ConfigDialog d;
    d.resize(460, 360);
    d.show();
    // The names follow the order of the tabs: index 2 is saved as "config-access".
    const char* names[] = {"config-visuals", "config-startup", "config-access", "config-blockfile",
                           "config-http"};
    for (int i = 0; i < 5; ++i) {
        d.Tabs()->setCurrentIndex(i);
        shot(names[i]);
    }
    d.reject();

    for (const char* text : {"proxy.example.net:3128 office", "10.0.0.7:8080->relay.example:80 chain",
                             "gate.example:80/fetch?url="}) {
        ProxyRef added;
        // Only the first entry added becomes current, because CurrentProxy() is no longer null for
        // the later ones.
        if (ProxyListAdd(ParseProxyEntry(text), &added) == ProxyAddResult::Added && !CurrentProxy())
            SetCurrentProxy(added);
    }
    ProxySelector selector;
    selector.show();
    selector.AddLines("new.example:8000");
    shot("proxy-selector");
    NewProxyDialog lines(&selector);
    lines.Text()->setPlainText("one.example:3128\ntwo.example:8080\nthree.example:80/pre/");
    lines.show();
    shot("proxy-new");
    lines.reject();
    ProxyOptionsDialog options(&selector);
    options.show();
    shot("proxy-options");
    options.reject();
    selector.reject();

    // A test that cannot reach its proxy, as the strip shows it.
    ProxyRef closed;
    if (ProxyListAdd(ParseProxyEntry("127.0.0.1:1 nothing listens here"), &closed) == ProxyAddResult::Added)
        SetCurrentProxy(closed);
    ProxySelector tester;
    tester.show();
    // The test runs while events are processed, so the wait below polls Testing() for up to 10
    // seconds. The picture is taken even if that time runs out.
    tester.TestOrAbort();
    (void)QTest::qWaitFor([&] { return !tester.Testing(); }, 10000); // timed
    shot("proxy-tester");
    tester.reject();
}

} // namespace sievo::test
