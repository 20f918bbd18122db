/*
 * Recognises a command word and its separator at the cursor and maps its code to request flags. It
 * edits nothing: the caller cuts the word out of the line and may call again at the same place for
 * a further command.
 */
#include "proxy/url_commands.h"

#include <cstring>

#include "core/request_info.h"
#include "core/settings_flags.h"

namespace sievo {

namespace {

struct CommandWord {
    const char* word;
    int code;
};

constexpr CommandWord kCommands[] = {
    {"file", kCmdFile}, {"https", kCmdHttps}, {"bypass", kCmdBypass}, {"bweb", kCmdBweb}, {"bin", kCmdBin},
    {"bout", kCmdBout}, {"load", kCmdLoad},   {"src", kCmdSrc},       {"dbug", kCmdDbug}, {"http", kCmdHttp},
};

} // namespace

bool UrlCommandNeedsPrefix(int code) {
    return code != kCmdHttps && code != kCmdHttp;
}

std::uint16_t UrlCommandFlags(int code) {
    switch (code) {
    case kCmdBypass:
        return ReqFlags::Bypass;
    case kCmdBweb:
        return ReqFlags::NoWebFilter;
    case kCmdBin:
        return ReqFlags::NoHeadersIn;
    case kCmdBout:
        return ReqFlags::NoHeadersOut;
    case kCmdSrc:
        return ReqFlags::ViewSource;
    case kCmdDbug:
        return ReqFlags::ViewSource | ReqFlags::Highlight;
    default:
        return 0;
    }
}

int ParseUrlCommand(char*& cursor, RequestInfo& req) {
    if (SettingsFlags & kSfNoCmdURL) return kCmdNone;
    if (!req.Has(ReqFlags::LocalFile) && req.scheme_len == 5 && req.url[0] == 'f')
        return kCmdFile; // a "file:" URL: the path follows at once

    char* p = cursor;
    // Bytes from 0x80 up also count as part of the word; capitals, digits and dots end it.
    while (static_cast<unsigned char>(*p) >= 'a')
        p++;
    const std::size_t word_len = static_cast<std::size_t>(p - cursor);
    if (word_len == 0) return kCmdNone;

    if (p[0] == '.' && p[1] == '.') {
        p += 2;
    } else {
        if (*p == ':') p++;
        int slashes = 0;
        while (p[slashes] == '/')
            slashes++;
        if (slashes < 2) return kCmdNone;
        // Four or more slashes keep two: a network path written after the command.
        p += slashes <= 3 ? slashes : slashes - 2;
    }

    for (const CommandWord& c : kCommands) {
        if (std::strlen(c.word) == word_len && std::memcmp(c.word, cursor, word_len) == 0) {
            cursor = p;
            return c.code;
        }
    }
    return kCmdNone;
}

} // namespace sievo
