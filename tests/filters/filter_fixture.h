#pragma once
// Helpers for the filter tests: section text read through the real readers, a Session with a
// parsed request, and the header block of a Conn as text.

#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "proxy/header_list.h"
#include "proxy/header_node.h"
#include "proxy/session.h"
#include "proxy/url_parse.h"

#include <cstdio>
#include <string>

namespace sievo::test {

// A stream over a copy of text (the readers take a FILE*).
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
        for (int c; (c = std::getc(f_)) != EOF;) s.push_back(static_cast<char>(c));
        return s;
    }

private:
    std::string text_;
    std::FILE* f_ = nullptr;
};

// What a writer puts into a stream.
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

// A list of filters freed at the end of the scope.
struct HeaderFilters {
    Pattern* list = nullptr;
    ~HeaderFilters() { FreeHeaderFilters(list); }
    int Read(const std::string& text, int merge = 0, uint32_t flags = 0) {
        TextStream s(text);
        return ReadHeaderFilters(s.get(), merge, flags, list);
    }
    int Count() const {
        int n = 0;
        for (Pattern* p = list; p; p = p->next) ++n;
        return n;
    }
};

struct WebFilters {
    Pattern* list = nullptr;
    ~WebFilters() { FreeWebFilters(list); }
    int Read(const std::string& text, int merge = 0, uint32_t flags = 0) {
        TextStream s(text);
        return ReadWebFilters(s.get(), merge, flags, list);
    }
    int Count() const {
        int n = 0;
        for (Pattern* p = list; p; p = p->next) ++n;
        return n;
    }
    std::string Names() const {
        std::string s;
        for (Pattern* p = list; p; p = p->next) s += (s.empty() ? "" : ",") + p->name;
        return s;
    }
    // The list walked backwards, to check the previous links.
    std::string NamesBackwards() const {
        Pattern* p = list;
        while (p && p->next) p = p->next;
        std::string s;
        for (; p; p = p->prev) s += (s.empty() ? "" : ",") + p->name;
        return s;
    }
};

// A Session whose request line has been parsed; the browser side carries the request.
struct RequestSession {
    Session s;
    explicit RequestSession(const char* line = "GET http://www.example.org/path/page.html?q=1 HTTP/1.1\r\n") {
        std::snprintf(s.line, sizeof s.line, "%s", line);
        ParseRequestLine(s);
        for (Conn* c : {&s.client, &s.remote}) {
            c->request = &s.req;
            c->status = &s.reply;
            c->line_buf = s.line;
        }
        s.client.Set(ConnFlags::BrowserSide);
    }
};

inline void SetHeaders(HeaderList& list, std::initializer_list<std::pair<const char*, const char*>> headers) {
    HeaderFreeAll(list);
    for (auto& h : headers) HeaderAppend(list, h.first, h.second);
}

// "Name: value\n" for every header, in order.
inline std::string HeaderText(const HeaderList& list) {
    std::string s;
    for (HeaderNode* n = list.first; n; n = n->next) s += n->name + ": " + std::string(n->value.view()) + "\n";
    return s;
}

}  // namespace sievo::test
