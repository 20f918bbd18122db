/*
 * Turns the problems noted during a server handshake into one question for the user, and the
 * answer into the handshake's result. A site accepted for the session is remembered in
 * lib.allowed.
 */
#include "transport/ssl_prompt.h"

#include "platform/lock_table.h"
#include "platform/ui_seam.h"
#include "transport/ssl_lib.h"

namespace sievo {

int CertPrompt(SslLib& lib, std::string_view host, SslVerifyRecord& rec, X509* cert) {
    if (rec.problems < 1) return 1;
    CertPromptText t = CertPromptTexts(host, rec, cert);
    UiPrompt p;
    p.title = kCertPromptTitle;
    p.text = t.message + "\n\nAllow or Deny this connection";
    p.detail = t.certText;
    p.icon = MsgIcon::Warning;
    // Button order gives the prompt's numbers 1, 2, 3; "Deny" is the cautious answer.
    p.buttons = {"Allow", "Deny", "Allow for Session"};
    p.cautious = 1;
    int answer;
    {
        LockHold hold(kLockPrompt);
        int chosen = Ui().MessageBox(p);
        // The buttons count from 0, the answers from 1: button 2, "Allow for Session", becomes 3.
        // An answer outside 1 to 3 ends as 0, like "Deny".
        answer = chosen + 1;
        if (answer == kCertAllowSession) AllowedSitesAdd(lib.allowed, host);
    }
    return answer == kCertDeny || answer < kCertAllow || answer > kCertAllowSession ? 0 : answer;
}

} // namespace sievo
