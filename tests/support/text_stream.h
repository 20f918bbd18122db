#pragma once

// Section readers and writers take a FILE*: a read stream over a text, and what a writer wrote.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sievo::test {

// A read stream over a copy of text (fmemopen does not copy); get() is null when it could not
// be opened.
class TextStream {
public:
    explicit TextStream(std::string text) : text_(std::move(text)) {
        f_ = fmemopen(text_.data(), text_.size(), "r");
    }
    ~TextStream() {
        if (f_) std::fclose(f_);
    }
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
    std::FILE* get() const { return f_; }
    // What is left unread.
    std::string Rest() const {
        std::string s;
        for (int c; (c = std::getc(f_)) != EOF;)
            s.push_back(static_cast<char>(c));
        return s;
    }

private:
    std::string text_;
    std::FILE* f_ = nullptr;
};

// What write(FILE*) puts into a stream.
template <class F> std::string Written(F&& write) {
    char* buf = nullptr;
    size_t len = 0;
    std::FILE* f = open_memstream(&buf, &len);
    write(f);
    std::fclose(f);
    std::string s(buf, len);
    std::free(buf);
    return s;
}

} // namespace sievo::test
