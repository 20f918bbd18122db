// Asking the user about a server certificate with problems.
#pragma once

#include "transport/ssl_verify.h"

#include <string_view>

namespace sievo {

struct SslLib;

// Prompt answers, as the certificate prompt numbers them.
constexpr int kCertAllow = 1;
constexpr int kCertDeny = 2;
constexpr int kCertAllowSession = 3;

// With problems in rec, shows the certificate prompt (one at a time, under LockTable[8]); on
// "Allow for Session" host joins AllowedSites. Returns 1 (allow) or 3 (allow for the session),
// 0 for "Deny"; 1 at once when there are no problems. Without anyone to ask the answer is "Deny".
[[nodiscard]] int CertPrompt(SslLib& lib, std::string_view host, SslVerifyRecord& rec, X509* cert);

} // namespace sievo
