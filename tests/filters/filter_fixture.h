#pragma once
// Helpers for the filter tests: section text read through the real readers, a Session with a
// parsed request, and the header block of a Conn as text.

#include "core/header_list.h"
#include "core/header_node.h"
#include "core/session.h"
#include "filters/header_filters.h"
#include "filters/web_filters.h"
#include "proxy/url_parse.h"
#include "support/text_stream.h"

#include <cstdio>
#include <string>

namespace sievo::test {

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
        for (Pattern* p = list; p; p = p->next)
            ++n;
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
        for (Pattern* p = list; p; p = p->next)
            ++n;
        return n;
    }
    std::string Names() const {
        std::string s;
        for (Pattern* p = list; p; p = p->next)
            s += (s.empty() ? "" : ",") + p->name;
        return s;
    }
    // The list walked backwards, to check the previous links.
    std::string NamesBackwards() const {
        Pattern* p = list;
        while (p && p->next)
            p = p->next;
        std::string s;
        for (; p; p = p->prev)
            s += (s.empty() ? "" : ",") + p->name;
        return s;
    }
};

// One active web filter in section form.
inline std::string Web(const std::string& name, const std::string& match, const std::string& replace = "",
                       const std::string& extra = "") {
    std::string r = "Name = \"" + name + "\"\nActive = TRUE\n" + extra + "Match = \"" + match + "\"\n";
    if (!replace.empty()) r += "Replace = \"" + replace + "\"\n";
    return r + "\n";
}

// "" when both are equal, else where they part and what follows there in each.
inline std::string FirstDifference(const std::string& a, const std::string& b) {
    if (a == b) return "";
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return "at " + std::to_string(i) + ": [" + a.substr(i, 40) + "] vs [" + b.substr(i, 40) + "]";
}

// A Session whose request line has been parsed; the browser side carries the request.
struct RequestSession {
    Session s;
    explicit RequestSession(const char* line = "GET http://www.example.org/path/page.html?q=1 HTTP/1.1\r\n") {
        std::snprintf(s.line, sizeof s.line, "%s", line);
        (void)ParseRequestLine(s); // setup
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
    for (auto& h : headers)
        (void)HeaderAppend(list, h.first, h.second); // setup
}

// "Name: value\n" for every header, in order.
inline std::string HeaderText(const HeaderList& list) {
    std::string s;
    for (HeaderNode* n = list.first; n; n = n->next)
        s += n->name + ": " + std::string(n->value.view()) + "\n";
    return s;
}

} // namespace sievo::test
