// The expression compiler: one left-to-right pass that writes byte code into a bounded work
// area, with a stack of the nodes (groups, alternations, conjunctions) still open.

#include "match/compile_command.h"
#include "match/compile_common.h"
#include "match/match_expr.h"
#include "match/matcher.h"
#include "match/matcher_input.h"
#include "match/replace_code.h"
#include "platform/ui_seam.h"

#include <cstdlib>
#include <cstring>

namespace sievo {

namespace {

// White space: space, tab, LF and CR.
constexpr uint32_t kSpaceMask = 0x2601;

constexpr int kStackRoom = kExprMaxOpen + 8;

enum Branch { kNoBranch = 0, kAfterBar = 1, kBranchStart = 2, kAfterAndSame = 3 };

// Is there a `want` ('&' or '|') ahead at this nesting depth? The search for '|' also gives up
// at an '&', so that '|' binds tighter.
bool LookAhead(const char* p, char want) {
    int depth = 0;
    for (;;) {
        char c = *p;
        if (!c) return false;
        if (c == '\\') {
            if (!p[1]) return false;
            p += 2;
            continue;
        }
        if (c == '[') {
            p = SkipClassText(p + 1);
            if (!p) return false;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return false;
            --depth;
        } else if (depth == 0) {
            if (c == want) return true;
            if (want == '|' && c == '&') return false;
        }
        ++p;
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class ExprCompiler {
public:
    ExprCompiler() : w_(kExprWorkArea) {}

    MatchExpr* Compile(const char* text);

private:
    enum class Fail { Syntax, Overflow, Stack };

    void Raise(int lv) {
        if (lv > level_) level_ = static_cast<uint8_t>(lv);
    }
    void Push(uint8_t op) {
        w_.Put8(op);
        stack_[depth_++] = w_.pos;
        w_.Put16(0);
    }
    // Closes the open node, which must be of kind `op`; returns its length field or -1.
    int64_t CloseTop(uint8_t op);
    // A class node passing the bytes whose bit is set.
    void PutClass(const uint8_t (&table)[kClassTable]) {
        w_.Put8(kOpClass);
        w_.Put16(kClassTable);
        w_.PutBytes(table, kClassTable);
        w_.Put8(kOpEnd);
        Raise(2);
    }
    void PutExactByte(uint8_t b) {
        uint8_t table[kClassTable] = {};
        table[b >> 3] = static_cast<uint8_t>(1u << (b & 7));
        PutClass(table);
    }
    void PutLiteral(uint8_t b) {
        if (b >= 33 || b == '\t' || b == '\n' || b == '\r') {
            w_.Put8(b);
            Raise(1);
        } else {
            // A control byte or a space written as such: exactly that byte, never an opcode.
            PutExactByte(b);
        }
    }
    bool Element(const char*& p);
    bool Class(const char*& p);
    bool Number(const char*& p);
    bool Repeat(const char*& p);
    static int ClassItem(const char*& p);

    // Code up to here has an effect, sets captures or quote state, or reads what such code
    // changes: a "*" before it cannot skip a try because the same try failed before.
    void Unsafe() { memo_from_ = w_.pos; }
    void NoteCommand(uint32_t start);

    CodeWriter w_;
    uint32_t memo_from_ = 0;
    uint32_t star_end_ = 0; // the code position right after the last "*" written, 0 for none
    uint32_t word_end_ = 0; // the same for "\\w"
    uint32_t stack_[kStackRoom] = {};
    int depth_ = 0;
    uint8_t level_ = 0;
    int64_t atom_ = -1; // where the previous atom's code starts, -1 for none
    int branch_ = kBranchStart;
};

// Commands that only read what stays fixed during a run (the request, the content kind, the
// connection number), and page-text tests whose own expressions are of that kind, let a "*"
// before them remember its failed tries; any other command does not.
void ExprCompiler::NoteCommand(uint32_t start) {
    const uint8_t* c = w_.At(start);
    if (w_.over || c[0] != kOpCommand) return Unsafe(); // $NEST with its opening code in front
    switch (c[1]) {
    case kCmdHost:
    case kCmdPath:
    case kCmdFrag:
    case kCmdQuery:
    case kCmdUrl:
    case kCmdType:
    case kCmdCon:
        return;
    case kCmdAttr:
        if (ExprAt(c + 5)->memo_from != 0) Unsafe();
        return;
    default:
        return Unsafe();
    }
}

int64_t ExprCompiler::CloseTop(uint8_t op) {
    if (depth_ == 0) return -1;
    uint32_t field = stack_[--depth_];
    if (*w_.At(field - 1) != op) return -1;
    PutU16(w_.At(field), w_.pos - (field + 2));
    w_.Put8(kOpEnd);
    return field;
}

int ExprCompiler::ClassItem(const char*& p) {
    char c = *p;
    if (c == '\\') {
        char n = p[1];
        if (!n) return -1;
        p += 2;
        if (n == 'n') return '\n';
        if (n == 'r') return '\r';
        if (n == 't') return '\t';
        return static_cast<uint8_t>(n);
    }
    if (c == '%') {
        int h = HexValue(p[1]);
        int l = h >= 0 ? HexValue(p[2]) : -1;
        if (l >= 0) {
            p += 3;
            return static_cast<uint8_t>(LowerAZ(static_cast<char>(h * 16 + l)));
        }
    }
    ++p;
    return static_cast<uint8_t>(LowerAZ(c));
}

bool ExprCompiler::Class(const char*& p) {
    ++p;
    bool negate = false;
    if (*p == '^') {
        negate = true;
        ++p;
    }
    // Items compare with the input byte lowered, as literals do.
    bool in[256] = {};
    bool any = false;
    while (*p != ']') {
        if (!*p) return false;
        int lo = ClassItem(p);
        if (lo < 0) return false;
        int hi = lo;
        if (*p == '-' && p[1] && p[1] != ']') {
            ++p;
            hi = ClassItem(p);
            if (hi < 0) return false;
        }
        for (int c = lo; c <= hi; ++c)
            in[c] = true;
        any = true;
    }
    if (!any && !negate) return false; // "[]"
    uint8_t table[kClassTable] = {};
    for (int b = 0; b < 256; ++b)
        if (in[LowerByte(static_cast<uint8_t>(b))] != negate)
            table[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
    PutClass(table);
    ++p;
    return true;
}

// A bound of a number range: optional "-", digits or "*" (32-bit wrap-around like the matcher).
bool NumberBound(const char*& q, int32_t star, int32_t* out) {
    bool neg = false;
    if (*q == '-') {
        neg = true;
        ++q;
    }
    if (*q == '*') {
        *out = star;
        ++q;
        return true;
    }
    if (!IsDigit(*q)) return false;
    uint32_t v = 0;
    while (IsDigit(*q))
        v = v * 10 + static_cast<uint32_t>(*q++ - '0');
    *out = static_cast<int32_t>(neg ? 0u - v : v);
    return true;
}

bool ExprCompiler::Number(const char*& p) {
    const char* q = SkipBlanks(p + 2);
    int32_t lo = 0, hi = 0;
    if (!NumberBound(q, INT32_MIN, &lo)) return false;
    hi = lo;
    if (*q == ':' || *q == '-') {
        q = SkipBlanks(q + 1);
        if (!NumberBound(q, INT32_MAX, &hi)) return false;
    }
    while (*q && *q != ']')
        ++q;
    if (!*q) return false;
    p = q + 1;
    w_.Put8(kOpNumber);
    w_.Put32(static_cast<uint32_t>(lo));
    w_.Put32(static_cast<uint32_t>(hi));
    Raise(3);
    return true;
}

// A repetition bound: digits (cut to 65535) or "*" (the given value).
bool RepeatBound(const char*& q, uint32_t star, uint32_t* out) {
    if (*q == '*') {
        *out = star;
        ++q;
        return true;
    }
    if (!IsDigit(*q)) return false;
    uint32_t v = 0;
    while (IsDigit(*q)) {
        v = v * 10 + static_cast<uint32_t>(*q++ - '0');
        if (v > kRepeatNoLimit) v = kRepeatNoLimit;
    }
    *out = v;
    return true;
}

bool ExprCompiler::Repeat(const char*& p) {
    ++p;
    if (atom_ < 0) return true; // nothing to repeat: the "+" is ignored
    uint8_t flags = 0;
    uint32_t mn = 0, mx = 0;
    if (*p == '+') {
        flags |= kRepeatLazy;
        ++p;
    }
    if (*p == '{') {
        const char* q = SkipBlanks(p + 1);
        if (!RepeatBound(q, 0, &mn)) return false;
        q = SkipBlanks(q);
        mx = mn;
        if (*q == ',') {
            q = SkipBlanks(q + 1);
            if (!RepeatBound(q, kRepeatNoLimit, &mx)) return false;
            q = SkipBlanks(q);
        }
        if (*q != '}') return false;
        p = q + 1;
        flags |= kRepeatBounds;
    }
    w_.Put8(kOpEnd);
    uint32_t start = static_cast<uint32_t>(atom_);
    uint32_t len = w_.pos - start;
    uint32_t head = (flags & kRepeatBounds) ? 8 : 4;
    if (!w_.Room(head)) return true; // the overflow is reported by the caller
    std::memmove(w_.At(start + head), w_.At(start), len);
    w_.pos += head;
    if (memo_from_ > start) memo_from_ += head;
    if (star_end_ > start) star_end_ += head;
    word_end_ = 0;
    uint8_t* h = w_.At(start);
    h[0] = kOpRepeat;
    PutU16(h + 1, len);
    h[3] = flags;
    if (flags & kRepeatBounds) {
        PutU16(h + 4, mn);
        PutU16(h + 6, mx);
    }
    atom_ = -1;
    Raise(3);
    return true;
}

// Compiles one element at p. False on a syntax error.
bool ExprCompiler::Element(const char*& p) {
    char c = *p;
    switch (c) {
    case '\r':
    case '\n':
        ++p;
        return true;
    case '*':
        atom_ = -1;
        ++p;
        // "**" means what "*" does; one "*" tries each position once, two nested ones each
        // pair of positions.
        if (gMatchShortcuts && star_end_ == w_.pos && w_.pos) return true;
        w_.Put8(kOpStar);
        star_end_ = w_.pos;
        Raise(2);
        return true;
    case '+':
        return Repeat(p);
    case '|': {
        if (CloseTop(kOpAlt) < 0) return false;
        branch_ = kAfterBar;
        ++p;
        return true;
    }
    case '&': {
        int64_t field = CloseTop(kOpAnd);
        if (field < 0) return false;
        if (p[1] == '&') {
            *w_.At(static_cast<uint32_t>(field) - 1) = kOpAndSame;
            branch_ = kAfterAndSame;
            p += 2;
        } else {
            branch_ = kBranchStart;
            ++p;
        }
        return true;
    }
    case ')': {
        int64_t f = CloseTop(kOpGroup);
        if (f < 0) return false;
        uint32_t field = static_cast<uint32_t>(f);
        if (!w_.over) {
            uint32_t second;
            PutU32(w_.At(field + 2), ExprMasks(w_.At(field + 6), &second));
        }
        atom_ = field - 1;
        if (p[1] == '\\' && (IsDigit(p[2]) || p[2] == '#')) {
            w_.Put8(kOpCapture);
            w_.Put8(p[2] == '#' ? kSlotNext : static_cast<uint32_t>(p[2] - '0'));
            Unsafe();
            p += 2;
        }
        ++p;
        return true;
    }
    case '(':
        Push(kOpGroup);
        w_.Put32(0);
        Raise(3);
        branch_ = kBranchStart;
        ++p;
        if (*p == '^') {
            w_.Put8(kOpNot);
            ++p;
        }
        return true;
    default:
        break;
    }

    atom_ = w_.pos;
    switch (c) {
    case ' ':
    case '\t':
        w_.Put8(kOpSpaces);
        Raise(2);
        while (IsBlank(*p))
            ++p;
        return true;
    case '?':
        w_.Put8(kOpAny);
        Raise(2);
        ++p;
        return true;
    case '=':
        w_.Put8(kOpEquals);
        Raise(3);
        ++p;
        return true;
    case '"':
        w_.Put8(kOpOpenQuote);
        Unsafe();
        Raise(3);
        ++p;
        return true;
    case '\'':
        w_.Put8(kOpCloseQuote);
        Unsafe();
        Raise(3);
        ++p;
        return true;
    case '[':
        return p[1] == '#' ? Number(p) : Class(p);
    case '$': {
        const char* q = p + 1;
        const uint32_t start = w_.pos;
        int lv = CompileCommand(q, w_, kCtxMatch);
        if (lv > 0) {
            Raise(lv);
            NoteCommand(start);
            p = q;
        } else {
            w_.Put8('$');
            Raise(1);
            ++p;
        }
        return true;
    }
    case '\\':
        break;
    default:
        PutLiteral(static_cast<uint8_t>(LowerAZ(c)));
        ++p;
        return true;
    }

    char n = p[1];
    if (!n) { // a backslash at the very end ends the text
        atom_ = -1;
        ++p;
        return true;
    }
    p += 2;
    if (IsDigit(n) || n == '#') {
        atom_ = -1;
        w_.Put8(kOpCapture);
        w_.Put8(n == '#' ? kSlotNext : static_cast<uint32_t>(n - '0'));
        Unsafe();
        Raise(3);
        return true;
    }
    switch (n) {
    case 's':
        w_.Put8(kOpSpace1);
        Raise(2);
        return true;
    case 'w':
        // "\w\w" means what "\w" does, but a run of them would try every split of one word
        // (a blocklist's "***"). A repetition keeps its own atom.
        if (gMatchShortcuts && word_end_ == w_.pos && w_.pos && *p != '+') {
            atom_ = w_.pos - 1;
            return true;
        }
        w_.Put8(kOpWord);
        word_end_ = w_.pos;
        Raise(2);
        return true;
    case 'n':
        PutLiteral('\n');
        return true;
    case 'r':
        PutLiteral('\r');
        return true;
    case 't':
        PutLiteral('\t');
        return true;
    case 'h':
    case 'p':
    case 'a':
    case 'q':
    case 'u':
        w_.Put8(kOpCommand);
        w_.Put8(n == 'h'   ? kCmdHost
                : n == 'p' ? kCmdPath
                : n == 'a' ? kCmdFrag
                : n == 'q' ? kCmdQuery
                           : kCmdUrl);
        Raise(1);
        return true;
    default:
        PutLiteral(static_cast<uint8_t>(n));
        return true;
    }
}

MatchExpr* ExprCompiler::Compile(const char* text) {
    const char* p = text;
    if (*p == '^') {
        w_.Put8(kOpNot);
        Raise(3);
        ++p;
    }
    for (;;) {
        if (w_.over || w_.pos >= static_cast<uint32_t>(kExprWorkArea)) {
            AppErrorBox("Exceeded parsed line buffer");
            return nullptr;
        }
        if (branch_ != kNoBranch) {
            if (branch_ != kAfterBar && LookAhead(p, '&')) {
                Push(kOpAnd);
                Raise(3);
            }
            if (LookAhead(p, '|')) {
                Push(kOpAlt);
                Raise(3);
            }
            branch_ = kNoBranch;
            atom_ = -1;
        }
        if (!*p) break;
        if (!Element(p)) return nullptr;
        if (depth_ > kExprMaxOpen) {
            AppErrorBox("Parse stack overflow");
            return nullptr;
        }
    }
    if (depth_ != 0) return nullptr;
    w_.Put8(kOpEnd);
    if (w_.over) {
        AppErrorBox("Exceeded parsed line buffer");
        return nullptr;
    }
    uint32_t size = kExprHeaderSize + w_.pos;
    auto* e = static_cast<MatchExpr*>(std::malloc(size));
    if (!e) return nullptr;
    e->size = size;
    e->level = level_;
    e->matcher = level_ >= kLevelFull ? &FullMatch : &SimpleMatch;
    uint32_t second = kMaskAll;
    e->first_mask = ExprMasks(w_.Data(), &second);
    e->second_mask = second;
    e->memo_from = gMatchShortcuts ? memo_from_ : kMemoNever;
    std::memcpy(e->code, w_.Data(), w_.pos);
    return e;
}

// The mask of one node; `literal` tells whether it is a literal byte.
uint32_t NodeMask(const uint8_t* n, bool* literal) {
    *literal = false;
    uint8_t op = *n;
    if (op == '\t' || op == '\n' || op == '\r' || (op >= 33 && op <= 127)) {
        *literal = true;
        return MaskBit(op);
    }
    if (op == kOpSpace1) return kSpaceMask;
    if (op == kOpSpaces) {
        uint32_t m = kSpaceMask;
        while (*n == kOpSpaces)
            ++n;
        bool lit;
        return m | NodeMask(n, &lit);
    }
    if (op == kOpGroup) return GetU32(n + 3);
    return kMaskAll;
}

} // namespace

uint32_t ExprMasks(const uint8_t* code, uint32_t* second_mask) {
    const uint8_t* p = code;
    if (*p == kOpAnd || *p == kOpAndSame) p += 3;
    // "^(^x)" matches where x does: x's masks hold. Only so when nothing follows the inner
    // group, or the outer negation could match where x does not.
    if (p[0] == kOpNot && p[1] == kOpGroup && p[8] == kOpNot && p[1 + 3 + GetU16(p + 2) + 1] == kOpEnd)
        p += 9;
    uint32_t first = 0, second = 0;
    bool second_known = true;
    for (;;) {
        const uint8_t* body = p;
        const uint8_t* next = nullptr;
        if (*p == kOpAlt) {
            body = p + 3;
            next = p + 3 + GetU16(p + 1) + 1;
        }
        bool literal;
        first |= NodeMask(body, &literal);
        if (!literal) {
            second_known = false;
        } else if (second_known) {
            bool lit2;
            second |= NodeMask(body + 1, &lit2);
        }
        if (!next || first == kMaskAll) break;
        p = next;
    }
    if (first == kMaskAll || first == 0) first = kMaskAll;
    if (!second_known || second == 0 || first == kMaskAll) second = kMaskAll;
    *second_mask = second;
    return first;
}

MatchExpr* CompileExpr(const char* text) {
    if (!text || !*text) return nullptr;
    CompileNesting nesting;
    if (!nesting.ok()) return nullptr;
    ExprCompiler c;
    return c.Compile(text);
}

} // namespace sievo
