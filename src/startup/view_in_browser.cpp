/*
 * Turns a local path into a URL served by the proxy and has the desktop open it.
 */
#include "startup/view_in_browser.h"

#include "core/app_state.h"
#include "platform/ui_seam.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"

namespace sievo {

std::string LocalFileViewUrl(const std::string& path, const std::string& uc_prefix) {
    TextBuf url;
    FileUrl(&url, path.c_str());
    constexpr int kSkip = sizeof "file:///" - 1;
    return "http://" + uc_prefix + "file//" + std::string(url.length >= kSkip ? url.text + kSkip : "");
}

int ViewInBrowser(const std::string& path) {
    return ShellOpen(LocalFileViewUrl(path, gApp.UCPrefix));
}

} // namespace sievo
