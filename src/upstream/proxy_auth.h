#pragma once
// The proxy credential (the Base64 of "user:password", the form the "Proxy-Authorization"
// header carries) and the reference to it that configuration files hold instead of the
// credential itself. The credential is kept in memory and in the protected store only; it is
// never logged.

#include <cstddef>
#include <string>
#include <string_view>

namespace sievo {

// User name and password are each cut to this many characters by the options dialog.
constexpr std::size_t ProxyLoginPartMax = 49;

bool HasProxyCredential();
// Forgets the credential and its reference (the store keeps it).
void ProxyCredentialClear();

// Takes a credential in header form and puts it into the protected store. Returns 1, or 0 with
// the reason in *why (the credential is then not kept).
[[nodiscard]] int SetProxyCredential(std::string_view header_form, std::string* why);
// The same from a user name and password (the options dialog's OK).
[[nodiscard]] int SetProxyLogin(std::string_view user, std::string_view password, std::string* why);
// The stored credential split at its first ":" (the options dialog's opening). Returns 1, or 0
// when there is no credential or it holds no ":".
[[nodiscard]] int ProxyLogin(std::string* user, std::string* password);

// The text written after the "+" or "-" of the ProxyAuth line: the store key, or empty when
// there is no credential.
std::string ProxyCredentialReference();

// Takes the text after the sign of a ProxyAuth value: a store key is looked up (and kept even
// when it cannot be found, so that the file keeps it); a credential in header form is moved
// into the store. Returns 1 when a credential is known afterwards, 0 otherwise; *why is set
// when something went wrong and *moved when a credential was taken out of the file's text.
[[nodiscard]] int TakeProxyAuthReference(std::string_view text, std::string* why, bool* moved);

// "Basic " and the credential, when ProxyAuth is on and a credential exists.
bool ProxyAuthHeaderValue(std::string* value);

} // namespace sievo
