#pragma once
// The protected store of proxy credentials: a file in the program folder that only the user
// may read or write (mode 0600, like ~/.netrc). Each line holds a key and one credential in
// its header form (Base64 of "user:password"). Configuration files carry only the key.
//
// The store refuses a file that is not a regular file, that belongs to another user or that
// others may read or write, and says why; it never puts a credential into that text.

#include <string>
#include <string_view>

namespace sievo {

// File name of the store inside the program folder.
constexpr const char* ProxyAuthStoreName = "proxy-credentials";
// Keys start with this text, which Base64 never holds ("-" is outside its alphabet), and
// carry no ":" (a [Proxies] line with ":" is an entry line).
constexpr std::string_view ProxyAuthKeyPrefix = "key-";
// A store larger than this is refused rather than read.
constexpr long ProxyAuthStoreMaxSize = 1 << 20;

// The folder the store lives in; until set (tests set it), the program folder.
void SetProxyAuthStoreFolder(std::string folder);
std::string ProxyAuthStorePath();

// True for a text of the form the store's keys have.
bool IsProxyAuthKey(std::string_view text);

// Looks the key up. Returns 1 with the credential, 0 when the store or the key is missing,
// -1 when the store may not be read (*why tells the reason).
[[nodiscard]] int ProxyAuthStoreGet(std::string_view key, std::string* credential, std::string* why);

// Stores the credential, reusing the key of an equal one. Returns 1 with the key, or 0 with the
// reason in *why.
[[nodiscard]] int ProxyAuthStorePut(std::string_view credential, std::string* key, std::string* why);

} // namespace sievo
