#pragma once
// URL commands: short words at the start of a URL's host part ("bypass..", "src//", ...)
// that change how one request is served.

#include <cstdint>

namespace sievo {

struct RequestInfo;

enum UrlCommand : int {
    kCmdNone = 0,
    kCmdFile = 1,   // serve a local file; the path follows the separator
    kCmdHttps = 2,  // the URL becomes "https://" and the rest
    kCmdBypass = 3, // no filtering of any kind
    kCmdBweb = 4,   // no web page filtering
    kCmdBin = 5,    // no reply header filtering
    kCmdBout = 6,   // no request header filtering
    kCmdLoad = 7,   // load a configuration file and answer the request
    kCmdSrc = 8,    // show the reply as source
    kCmdDbug = 9,   // source with highlighted matches
    kCmdHttp = 10,  // the URL becomes "http://" and the rest
};

// True for commands that must stand behind UCPrefix when one is set.
bool UrlCommandNeedsPrefix(int code);
// The ReqFlags a command sets (0 for those that rewrite the URL or answer the request).
std::uint16_t UrlCommandFlags(int code);

// The command at cursor: its code (advancing cursor past the word and its separator), or 0
// with cursor unchanged. A "file:" URL gives kCmdFile at once without moving.
int ParseUrlCommand(char*& cursor, RequestInfo& req);

} // namespace sievo
