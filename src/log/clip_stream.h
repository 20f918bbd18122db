// ClipOpen: a text stream over the clipboard.
#pragma once

#include <cstdio>
#include <memory>

namespace sievo {

constexpr int kClipRead = 0;
constexpr int kClipWrite = 1;

// Opens a text stream on the clipboard. Read: the stream gives the clipboard's text (up to its
// first NUL), with "\r\n" read as "\n"; an empty or busy clipboard gives an empty stream. Write:
// when the stream is closed after at least one byte was written, the text replaces the
// clipboard's, each "\n" written as "\r\n"; with nothing written the clipboard is left as it
// was. Returns nullptr when the stream cannot be set up. Close it with fclose.
[[nodiscard]] std::FILE* ClipOpen(int mode);

struct ClipCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using ClipStream = std::unique_ptr<std::FILE, ClipCloser>;

} // namespace sievo
