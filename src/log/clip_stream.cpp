#include "log/clip_stream.h"

#include "log/log_desktop.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

// The stream is a stdio cookie stream: the reader takes the clipboard's text when it opens, the
// writer collects what is written and hands it over when the caller closes the stream. No worker
// thread is needed for that.

namespace sievo {

namespace {

struct ClipReader {
    std::string text;
    size_t pos = 0;
};

struct ClipWriter {
    std::string text;
};

ssize_t ReadClip(void* cookie, char* buf, size_t size) {
    auto* r = static_cast<ClipReader*>(cookie);
    size_t n = r->text.size() - r->pos;
    if (n > size) n = size;
    std::memcpy(buf, r->text.data() + r->pos, n);
    r->pos += n;
    return static_cast<ssize_t>(n);
}

int CloseReader(void* cookie) {
    delete static_cast<ClipReader*>(cookie);
    return 0;
}

ssize_t WriteClip(void* cookie, const char* buf, size_t size) {
    auto* w = static_cast<ClipWriter*>(cookie);
    try {
        w->text.append(buf, size);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

int CloseWriter(void* cookie) {
    auto* w = static_cast<ClipWriter*>(cookie);
    int rc = 0;
    if (!w->text.empty()) {
        std::string out;
        out.reserve(w->text.size() + w->text.size() / 16 + 1);
        char prev = 0;
        for (char c : w->text) {
            if (c == '\n' && prev != '\r') out.push_back('\r');
            out.push_back(c);
            prev = c;
        }
        rc = DesktopClipboardSet(out) ? 0 : EOF;
    }
    delete w;
    return rc;
}

// The clipboard's text up to its first NUL, with "\r\n" turned into "\n".
std::string ClipboardLines() {
    std::string raw = DesktopClipboardGet();
    size_t end = raw.find('\0');
    if (end != std::string::npos) raw.resize(end);
    std::string text;
    text.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text.push_back(raw[i]);
    }
    return text;
}

} // namespace

std::FILE* ClipOpen(int mode) {
    if (mode == kClipRead) {
        std::unique_ptr<ClipReader> r(new (std::nothrow) ClipReader);
        if (!r) return nullptr;
        try {
            r->text = ClipboardLines();
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        cookie_io_functions_t io{ReadClip, nullptr, nullptr, CloseReader};
        std::FILE* f = fopencookie(r.get(), "r", io);
        if (f) r.release(); // the stream owns it now; CloseReader frees it
        return f;
    }
    if (mode == kClipWrite) {
        std::unique_ptr<ClipWriter> w(new (std::nothrow) ClipWriter);
        if (!w) return nullptr;
        cookie_io_functions_t io{nullptr, WriteClip, nullptr, CloseWriter};
        std::FILE* f = fopencookie(w.get(), "w", io);
        if (f) w.release(); // the stream owns it now; CloseWriter frees it
        return f;
    }
    return nullptr;
}

} // namespace sievo
