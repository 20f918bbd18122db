// The source viewer's writers. The colouring writer follows tags, attribute values, quoted
// strings and script elements byte by byte and wraps them in spans of the classes the style
// sheet colours: t for tags, i for attributes and script text, q for values and strings.

#include "transport/content_source.h"

#include "core/conn.h"
#include "core/request_info.h"
#include "text/string_helpers.h"
#include "text/text_buf.h"
#include "transport/inline_assets.h"
#include "transport/stage.h"

#include <cstring>
#include <memory>
#include <string>

namespace sievo {

namespace {

constexpr const char* kScriptOpen = "<SCRIPT";
constexpr const char* kScriptClose = "</SCRIPT";
constexpr const char* kPageEnd = "</pre></body></html>\r\n";

// Scan state kept between writes, since a tag, string or script element may span several of them.
struct SourceData : StageData {
    uint32_t flags = 0;
    int depth = 0; // script parenthesis depth
    int column = 0;
    int match_pos = 0; // into match_text
    // The text looked for next: the opening script tag outside a script, the closing one inside.
    const char* match_text = kScriptOpen;
    bool colour = true;
    bool page_ended = false;
};

SourceData& D(Stage& st) {
    return st.Data<SourceData>();
}

// Gathers escaped output and hands it on in pieces; remembers the first failure.
class Out {
public:
    explicit Out(Stage& st) : st_(st) {}
    void Put(const char* s) { Put(s, static_cast<int>(std::strlen(s))); }
    // Once a write has failed, further output is dropped, so callers need not check after each
    // piece.
    void Put(const char* s, int n) {
        if (failed_) return;
        buf_.append(s, n);
        if (buf_.size() >= static_cast<size_t>(kSourceOutPiece)) Flush();
    }
    void Byte(uint8_t c) {
        char b = static_cast<char>(c);
        Put(&b, 1);
    }
    void Escaped(uint8_t c) {
        if (c == '&')
            Put("&amp;");
        else if (c == '<')
            Put("&lt;");
        else if (c == '>')
            Put("&gt;");
        else
            Byte(c);
    }
    // The result of the last write below, negative once one failed.
    int Flush() {
        if (failed_ || buf_.empty()) return failed_ ? result_ : 0;
        int n = static_cast<int>(buf_.size());
        result_ = PassWrite(st_, buf_.data(), n);
        buf_.clear();
        // A short write counts as a failure too and becomes -1, because the rest of the piece is
        // already gone from the buffer.
        if (result_ < 0 || result_ != n) {
            failed_ = true;
            if (result_ >= 0) result_ = -1;
        }
        return result_;
    }
    bool failed() const { return failed_; }

private:
    Stage& st_;
    std::string buf_;
    bool failed_ = false;
    int result_ = 0;
};

uint8_t Upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// Matches one byte at a time without case, so the word may be split between writes. A full match
// only toggles kSrcInScript and sets kSrcBoundary; the script's span is opened or closed later, at
// the tag's '>'.
void MatchScriptTag(SourceData& d, uint8_t c) {
    uint8_t u = Upper(c);
    if (u == static_cast<uint8_t>(d.match_text[d.match_pos])) {
        if (d.match_text[++d.match_pos]) return;
        d.flags ^= kSrcInScript;
        d.flags |= kSrcBoundary;
        d.flags &= ~kSrcInParens;
        d.depth = 0;
        d.match_text = d.match_text == kScriptOpen ? kScriptClose : kScriptOpen;
        d.match_pos = 0;
        return;
    }
    // The mismatching byte may itself start a new match: in "<<SCRIPT" the second '<' counts as
    // position 1.
    d.match_pos = u == static_cast<uint8_t>(d.match_text[0]) ? 1 : 0;
}

// Handles a byte in three steps: a pending escape, then the end of an open span, then the byte
// itself. For an "a" tag with href="x", the blank after the name closes the t span and opens an i
// span, '=' opens a q span inside it, the second quote closes that, and '>' closes the i span and
// gets a t span of its own.
void ColourByte(SourceData& d, uint8_t c, Out& o) {
    ++d.column;
    if (d.flags & kSrcEscapeNext) {
        // Passed on as it stands, but never as markup.
        d.flags &= ~kSrcEscapeNext;
        o.Escaped(c);
        return;
    }
    // Taken before the byte is handled, so a closing quote still counts as inside the string.
    // Script tags and span ends are not looked for in strings.
    const bool in_string = d.flags & (kSrcInDouble | kSrcInSingle);
    if (!in_string) {
        MatchScriptTag(d, c);
        // One of these bytes ends a tag name or an unquoted value. A name ended directly by '>'
        // writes nothing here; the '>' case below closes its span, so a tag without attributes is
        // a single t span.
        if ((d.flags & kSrcSpanOpen) && (c <= 32 || c == '>' || c == '<' || c == '(' || c == '=')) {
            if (!(d.flags & kSrcTagName)) {
                o.Put("</b>");
            } else if (c != '>') {
                o.Put("</b><b class=i>"); // the attributes follow
                d.flags &= ~kSrcTagName;
            }
            d.flags &= ~kSrcSpanOpen;
        }
    }
    const bool tag_or_script = d.flags & (kSrcInTag | kSrcInScript);
    switch (c) {
    case '\n':
        // A string does not run past its line, so an unmatched quote cannot colour the rest of the
        // page.
        if (in_string && (d.flags & kSrcSpanOpen)) o.Put("</b>");
        if (in_string) d.flags &= ~(kSrcInDouble | kSrcInSingle | kSrcSpanOpen);
        d.column = 0;
        d.depth = 0;
        // The parenthesis count also starts afresh on each line, so an unbalanced '(' stops '<'
        // from opening tags only up to the line's end.
        d.flags &= ~kSrcInParens;
        o.Byte(c);
        return;
    case ' ':
    case '\t':
        // Only blanks outside tags and strings may break a line; the column counts source bytes,
        // not the escaped output.
        if (!(d.flags & kSrcInTag) && !in_string && d.column > kSourceWrapColumn) {
            o.Put(" \r\n");
            d.column = 0;
        } else {
            o.Byte(c);
        }
        return;
    case '"':
    case '\'': {
        // In page text an apostrophe is plain punctuation, as in "don't"; a double quote starts a
        // string everywhere.
        if (c == '\'' && !tag_or_script) break;
        uint32_t same = c == '"' ? kSrcInDouble : kSrcInSingle;
        if (d.flags & same) {
            o.Byte(c);
            o.Put("</b>");
            d.flags &= ~(same | kSrcSpanOpen);
        } else if (in_string) {
            o.Byte(c);
        } else {
            d.flags |= same;
            // After '=' the q span is already open, and the quoted value goes into it instead of
            // nesting another.
            if (!(d.flags & kSrcSpanOpen)) {
                o.Put("<b class=q>");
                d.flags |= kSrcSpanOpen;
            }
            o.Byte(c);
        }
        return;
    }
    case '&':
        o.Put("&amp;");
        return;
    case '(':
    case ')':
        if ((d.flags & kSrcInScript) && !in_string) {
            // Depth stops at zero, so a stray ')' does not upset the next pair. In a script's "if
            // (a < b)" the '(' makes it 1, and the '<' is then not taken for a tag.
            d.depth += c == '(' ? 1 : (d.depth > 0 ? -1 : 0);
            if (d.depth > 0)
                d.flags |= kSrcInParens;
            else
                d.flags &= ~kSrcInParens;
        }
        break;
    case '<':
        if (d.column > kSourceWrapColumn) {
            o.Put("\r\n");
            d.column = 0;
        }
        if (!in_string && !(d.flags & kSrcInParens)) {
            if (d.flags & kSrcSpanOpen) o.Put("</b>");
            o.Put("<b class=t>");
            d.flags |= kSrcInTag | kSrcSpanOpen | kSrcTagName;
        }
        o.Put("&lt;");
        return;
    case '=':
        // Opens the span before the value is known; an unquoted value such as width=5 is closed by
        // the next blank or '>'.
        if (tag_or_script && !in_string && !(d.flags & kSrcSpanOpen)) {
            o.Put("=<b class=q>");
            d.flags |= kSrcSpanOpen;
            return;
        }
        break;
    case '>':
        if ((d.flags & kSrcInTag) && !in_string) {
            if (!(d.flags & kSrcTagName)) {
                if (d.flags & kSrcSpanOpen) o.Put("</b>");
                o.Put("</b><b class=t>");
            }
            o.Put("&gt;</b>");
            d.flags &= ~(kSrcInTag | kSrcSpanOpen | kSrcTagName);
        } else {
            o.Put("&gt;");
        }
        // The script tag's own '>' has been written by now, so the i span holds only what lies
        // between the two tags, and the closing tag ends it.
        if (d.flags & kSrcBoundary) {
            o.Put(d.flags & kSrcInScript ? "<b class=i>" : "</b>");
            d.flags &= ~kSrcBoundary;
        }
        return;
    case '\\':
        // Keeps an escaped quote, as in "a\"b", from ending the string.
        if (in_string) d.flags |= kSrcEscapeNext;
        break;
    default:
        break;
    }
    o.Byte(c);
}

int SourceWrite(Stage& st, const char* data, int n) {
    SourceData& d = D(st);
    Out o(st);
    for (int i = 0; i < n && !o.failed(); ++i) {
        uint8_t c = static_cast<uint8_t>(data[i]);
        if (d.colour)
            ColourByte(d, c, o);
        else
            o.Escaped(c);
    }
    int r = o.Flush();
    // Reports the bytes taken in, not the longer escaped output, so the caller sees its whole
    // write accepted.
    return r < 0 ? r : n;
}

int EndPage(Stage& st) {
    SourceData& d = D(st);
    // Both end and close come here; the flag keeps the closing markup from being written twice.
    if (d.page_ended) return 0;
    d.page_ended = true;
    return PassWrite(st, kPageEnd, static_cast<int>(std::strlen(kPageEnd)));
}

int SourceEnd(Stage& st) {
    EndPage(st);
    int r = PassEnd(st);
    // The stage destroys itself, so nothing may touch it afterwards; the result is saved first.
    st.destroy(st);
    return r;
}

int SourceClose(Stage& st) {
    EndPage(st);
    return PassClose(st);
}

} // namespace

Stage* StartSourceView(Conn& browser) {
    Stage* st = NewStage(browser, StageKind::SourceStage, std::make_unique<SourceData>());
    if (!st) return nullptr;
    st->write = SourceWrite;
    st->end = SourceEnd;
    st->close = SourceClose;
    PushStage(st);
    browser.Clear(ConnFlags::KeepAlive);

    std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: "
                       "text/html\r\n\r\n<html><head>\r\n<title>Source of ";
    TextBuf url;
    HtmlEscape(&url, browser.request && browser.request->url ? browser.request->url : "", kSourceTitleUrl);
    head.append(url.view());
    head += "</title>\r\n";
    if (browser.Has(ConnFlags::SslServer)) {
        head += InlineStyle("ViewSrc.css"); // the https site's page cannot load the pseudo-host's
    } else {
        head += "<LINK REL=\"stylesheet\" type=\"text/css\" href=\"http://";
        head += kLocalHostName;
        head += "/ViewSrc.css\">\r\n";
    }
    head += "</head>\r\n<body><pre class=head>\r\n";
    (void)PassWrite(*st, head.data(), static_cast<int>(head.size())); // best-effort
    return st;
}

int SourceMarkup(Conn& conn, const char* markup, int colour) {
    Stage* st = FindStage(conn.chain, StageKind::SourceStage);
    if (!st || !markup) return 0;
    (void)ChainFlush(conn); // best-effort
    int r = PassWrite(*st, markup, static_cast<int>(std::strlen(markup)));
    SourceData& d = D(*st);
    d.colour = colour != 0;
    // Drops a half-matched script tag, so bytes before and after the markup cannot join into one.
    // The flags stay, and open spans carry on.
    d.match_pos = 0;
    return r;
}

} // namespace sievo
