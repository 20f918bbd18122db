/*
 * Connects the request cycle to the content stages by storing function pointers in gProxyHooks.
 * Small adapters stand in where a stage function's result or arguments differ from what the hook
 * takes.
 */
#include "filters/content_install.h"

#include "filters/filter_page.h"
#include "proxy/proxy_hooks.h"
#include "transport/content_inflate.h"
#include "transport/content_postlog.h"
#include "transport/content_source.h"

namespace sievo {

namespace {

void StartSourceViewHook(Conn& browser) {
    (void)StartSourceView(browser); // optional
}
// The reply body that follows the head is shown coloured.
void SourceMarkupHook(Conn& browser, const char* text) {
    (void)SourceMarkup(browser, text, 1); // best-effort
}
int DecodeTransferHook(Conn& remote) {
    // Reduces the stage pointer to 1 when a stage was added and 0 when it was null.
    return AddInflateStage(remote) != nullptr;
}
void AddPostLogHook(Conn& remote) {
    AddPostLog(remote);
}

} // namespace

void InstallContentStages() {
    gProxyHooks.SetupDecoding = SetupDecoding;
    gProxyHooks.DecodeTransfer = DecodeTransferHook;
    gProxyHooks.StartSourceView = StartSourceViewHook;
    gProxyHooks.SourceMarkup = SourceMarkupHook;
    gProxyHooks.AddPostLog = AddPostLogHook;
    gProxyHooks.RemovePostLog = RemovePostLog;
    // Stored without the adapter because WriteMatchMarks picks the colour per call, 0 or 1.
    gSourceMarkup = SourceMarkup;
}

} // namespace sievo
