#pragma once
// A page the proxy writes into a decrypted tunnel belongs to the https site, where neither the
// style sheets nor the pictures of the plain-http pseudo-host may load: they go into the page.

#include <cstddef>
#include <string>

namespace sievo {

// Largest file of the html folder a page carries in itself.
inline constexpr std::size_t kInlineAssetMax = 64 * 1024;

// "<style>\n", the html folder's style sheet and "</style>\n"; "" when the sheet is missing,
// larger than kInlineAssetMax or holds "</" (which would end the style element early).
std::string InlineStyle(const char* name);

// A data: URL of the html folder's picture of the given media type ("image/jpeg"); "" when it
// is missing or larger than kInlineAssetMax.
std::string InlinePictureUrl(const char* name, const char* type);

} // namespace sievo
