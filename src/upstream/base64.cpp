#include "upstream/base64.h"

namespace sievo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string Base64Encode(std::string_view data) {
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                     static_cast<unsigned char>(data[i + 1]) << 8 | static_cast<unsigned char>(data[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    std::size_t rest = data.size() - i;
    if (rest > 0) {
        // One or two bytes are left, padded with zero bits: "Ma" gives the sextets 19, 22 and 4,
        // so "TWE=".
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

int Base64Decode(std::string_view text, std::string* out) {
    // Cleared first, so text must not be a view of *out.
    out->clear();
    std::size_t end = text.size();
    if (end % 4 == 0 && end > 0 && text[end - 1] == '=') {
        --end;
        if (text[end - 1] == '=') --end;
    }
    // A single leftover character carries 6 bits, too few for a byte.
    if (end % 4 == 1) {
        return 0;
    }
    out->reserve(end / 4 * 3 + 2);
    unsigned acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        // A "=" that was not stripped above fails here, as in "TQ=", whose length is not a
        // multiple of four.
        int v = Sextet(text[i]);
        if (v < 0) {
            out->clear();
            return 0;
        }
        // At most 12 bits are pending at once, so the mask drops only bits already written out.
        acc = (acc << 6 | static_cast<unsigned>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *out += static_cast<char>(acc >> bits & 0xFF);
        }
    }
    return 1;
}

std::string Base64DecodeLeading(std::string_view text) {
    size_t n = 0;
    while (n < text.size() && Sextet(text[n]) >= 0)
        ++n;
    if (n % 4 == 1) --n; // six bits make no byte
    std::string out;
    (void)Base64Decode(text.substr(0, n), &out); // infallible: alphabet bytes, a length that decodes
    return out;
}

} // namespace sievo
