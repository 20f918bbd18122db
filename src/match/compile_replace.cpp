// The replacement-text compiler: literal runs, captures, escapes and R-context commands, each
// an item of its own.

#include "match/compile_command.h"
#include "match/compile_common.h"
#include "match/replace_code.h"

#include <cstdlib>
#include <cstring>

namespace sievo {

namespace {

// Bytes that would make a literal item read as another kind when they come first.
bool IsItemMark(uint8_t b) {
    return (b >= kEscDir && b <= kEscNext) || b == kItemCapture || b == kEscAll || b == kItemCommand ||
           b == kEscPrefix;
}

uint8_t EscapeCode(char c) {
    switch (c) {
    case '#':
        return kEscNext;
    case '@':
        return kEscAll;
    case 'a':
        return kEscFrag;
    case 'd':
        return kEscDir;
    case 'h':
        return kEscHost;
    case 'k':
        return kEscKill;
    case 'p':
        return kEscPath;
    case 'q':
        return kEscQuery;
    case 'u':
        return kEscUrl;
    case 'x':
        return kEscPrefix;
    default:
        return 0;
    }
}

class ReplaceCompiler {
public:
    ReplaceCompiler() : w_(kReplaceMaxSize) {}

    ReplaceCode* Compile(const char* text);

private:
    void CloseLiteral() {
        if (lit_ < 0) return;
        uint32_t field = static_cast<uint32_t>(lit_);
        PutU16(w_.At(field), w_.pos - (field + 2));
        lit_ = -1;
    }
    void Literal(uint8_t b) {
        if (lit_ < 0) {
            // Such a byte cannot begin a literal item; it stands for nothing in a text.
            if (IsItemMark(b)) return;
            lit_ = w_.pos;
            w_.Put16(0);
        }
        w_.Put8(b);
    }
    void Item(const uint8_t* body, uint32_t n) {
        CloseLiteral();
        w_.Put16(n);
        w_.PutBytes(body, n);
    }

    CodeWriter w_;
    int64_t lit_ = -1; // length field of the open literal item
};

ReplaceCode* ReplaceCompiler::Compile(const char* text) {
    w_.Put16(0);
    const char* p = text;
    while (*p) {
        char c = *p;
        if (c == '\r' || c == '\n') {
            ++p;
            continue;
        }
        if (c == '$') {
            // Compiled aside first, so that a "$" that is no command joins the literal run.
            CodeWriter cmd(kReplaceMaxSize);
            const char* q = p + 1;
            if (CompileCommand(q, cmd, kCtxReplace) > 0) {
                Item(cmd.Data(), cmd.pos);
                p = q;
            } else {
                Literal('$');
                ++p;
            }
            continue;
        }
        if (c != '\\') {
            Literal(static_cast<uint8_t>(c));
            ++p;
            continue;
        }
        char n = p[1];
        if (!n) break;
        p += 2;
        if (IsDigit(n)) {
            uint8_t body[2] = {kItemCapture, static_cast<uint8_t>(n - '0')};
            Item(body, 2);
        } else if (uint8_t esc = EscapeCode(n)) {
            Item(&esc, 1);
        } else if (n == 'n') {
            Literal('\n');
        } else if (n == 'r') {
            Literal('\r');
        } else if (n == 't') {
            Literal('\t');
        } else {
            Literal(static_cast<uint8_t>(n));
        }
    }
    CloseLiteral();
    w_.Put16(0);
    if (w_.over) return nullptr;
    PutU16(w_.At(0), w_.pos);
    auto* r = static_cast<ReplaceCode*>(std::malloc(w_.pos));
    if (!r) return nullptr;
    std::memcpy(r, w_.Data(), w_.pos);
    return r;
}

} // namespace

ReplaceCode* CompileReplace(const char* text) {
    if (!text || !*text) return nullptr;
    CompileNesting nesting;
    if (!nesting.ok()) return nullptr;
    ReplaceCompiler c;
    return c.Compile(text);
}

} // namespace sievo
