#pragma once

// Chromium headless as the browser of end-to-end tests.

#include "support/temp_dir.h"
#include "support/tools.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace sievo::test {

// The page's DOM once it has loaded, fetched through proxy_url (loopback hosts too) with a
// fresh profile. home: the HOME it runs with (where its NSS database lives); a fresh one when
// empty. extra: more switches, before the URL.
inline ToolResult ChromiumDumpDom(const std::string& proxy_url, const std::string& url,
                                  const std::vector<std::string>& extra = {}, const std::string& home = "") {
    TempDir profile, fresh_home;
    std::vector<std::string> args{ChromiumPath(),
                                  "--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--user-data-dir=" + profile.path(),
                                  "--proxy-server=" + proxy_url,
                                  "--proxy-bypass-list=<-loopback>"};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--dump-dom");
    args.push_back(url);
    return RunTool(args, 45000, {"HOME=" + (home.empty() ? fresh_home.path() : home)});
}

// A PNG of the page as Chromium shows it, written to png; otherwise as ChromiumDumpDom.
inline ToolResult ChromiumScreenshot(const std::string& proxy_url, const std::string& url,
                                     const std::string& png, const std::string& size = "1000,900") {
    TempDir profile, home;
    std::vector<std::string> args{ChromiumPath(),
                                  "--headless",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--hide-scrollbars",
                                  "--user-data-dir=" + profile.path(),
                                  "--proxy-server=" + proxy_url,
                                  "--proxy-bypass-list=<-loopback>",
                                  "--window-size=" + size,
                                  "--screenshot=" + png};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back(url);
    return RunTool(args, 45000, {"HOME=" + home.path()});
}

} // namespace sievo::test
