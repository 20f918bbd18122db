#pragma once
// Standard Base64 (RFC 2045 alphabet, "=" padding) without line breaks.

#include <string>
#include <string_view>

namespace sievo {

std::string Base64Encode(std::string_view data);

// Decodes text into *out. Returns 1, or 0 when text holds a byte outside the alphabet, a
// misplaced "=" or a length that no encoding has (*out is then empty). Missing padding is
// accepted.
[[nodiscard]] int Base64Decode(std::string_view text, std::string* out);

// Decodes text up to its first byte outside the alphabet ("=" too), in whole bytes: a word
// picked out of a longer text still decodes.
std::string Base64DecodeLeading(std::string_view text);

} // namespace sievo
