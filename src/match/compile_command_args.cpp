// The argument forms of the $COMMANDS and the operands they write (see replace_code.h).

#include "match/compile_command_args.h"

#include "match/list_hooks.h"

#include <cstring>
#include <strings.h>

namespace sievo::command_args {

namespace {

constexpr int kListNameCopy = 255; // longer list arguments cannot name a list

bool IsIdentStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdent(char c) {
    return IsIdentStart(c) || IsDigit(c);
}

// The length byte counts the closing NUL: "Host" is written as 5, the four letters and 0. It is a
// single byte, so callers must bound n before coming here.
void PutName(CodeWriter& w, const char* p, int n) {
    w.Put8(static_cast<uint32_t>(n + 1));
    w.PutBytes(p, static_cast<uint32_t>(n));
    w.Put8(0);
}

// Embeds the expression of [b, e); false for an empty or faulty pattern.
bool PutExpr(CodeWriter& w, const char* b, const char* e) {
    if (e <= b) return false;
    // The temporary copy lives until the end of this statement, so it outlasts the compile call.
    // The whole block, header included, is then embedded.
    ExprPtr x(CompileExpr(CopyText(b, e).get()));
    if (!x) return false;
    w.PutBytes(x.get(), x->size);
    return !w.over;
}

// Embeds the replacement text of [b, e); false for an empty text.
bool PutText(CodeWriter& w, const char* b, const char* e) {
    if (e <= b) return false;
    ReplacePtr r(CompileReplace(CopyText(b, e).get()));
    if (!r) return false;
    w.PutBytes(r.get(), r->size);
    return !w.over;
}

// Finishes a "len u16" field recorded at `field`; false when the operands do not fit in it.
bool PatchLen(CodeWriter& w, uint32_t field) {
    // The length includes the two bytes of the field itself: a field at 10 with operands ending at
    // 50 gets 40. CommandEnd adds it to the field's own address.
    uint32_t len = w.pos - field;
    if (w.over || len > 65535) return false;
    PutU16(w.At(field), len);
    return true;
}

// The index is stored in one byte, so anything above 255 is refused. A negative result from the
// hook passes through; callers test for < 0. Blanks around the name are not trimmed.
int ListIndex(const char* b, const char* e) {
    if (e - b > kListNameCopy) return -1;
    int i = HookFindBlockList(CopyText(b, e).get(), 1);
    return i > 255 ? -1 : i;
}

// A decimal number of at least 1 that fits 16 bits.
bool ReadCount(const char*& p, uint32_t* out) {
    if (!IsDigit(*p)) return false;
    uint32_t v = 0;
    while (IsDigit(*p)) {
        v = v * 10 + static_cast<uint32_t>(*p++ - '0');
        // Checked after every digit, so v cannot overflow however long the number is. "65535"
        // passes, "65536" fails at its last digit.
        if (v > 65535) return false;
    }
    *out = v;
    return v >= 1;
}

// True for a first letter T or Y in either case, or for a digit run with a nonzero digit: "010" is
// true, "00" and "on" are false.
bool Truth(const char* p) {
    p = SkipBlanks(p);
    if (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y') return true;
    bool positive = false;
    while (IsDigit(*p))
        positive |= *p++ != '0';
    return positive;
}

} // namespace

int ArgType(CmdArgs& a) {
    static const struct {
        const char* word;
        uint8_t kind;
    } words[] = {{"oth", kTypeOth}, {"xml", kTypeXml}, {"htm", kTypeHtm},
                 {"js", kTypeJs},   {"vbs", kTypeVbs}, {"css", kTypeCss}};
    const char* p = SkipBlanks(a.b);
    for (const auto& w : words) {
        size_t n = std::strlen(w.word);
        if (strncasecmp(p, w.word, n) != 0) continue;
        // a.e points at the ")", where SkipBlanks stops, so equality means the argument is used
        // up. "html" matches "htm" but leaves "l" and fails; no word is a prefix of another, so
        // trying the rest is pointless.
        if (SkipBlanks(p + n) != a.e) return 0;
        a.w.Put8(kOpCommand);
        a.w.Put8(a.kind);
        a.w.Put8(w.kind);
        return 1;
    }
    return 0;
}

// The target is a variable name, a digit or "#", the last two with an optional backslash. "\1=x"
// writes 'P', 1 and the code of "x"; "#" defers the choice of slot to run time.
int ArgSet(CmdArgs& a) {
    const char* p = SkipBlanks(a.b);
    const char* name = nullptr;
    int n = 0;
    int slot = -1;
    if (IsIdentStart(*p)) {
        name = p;
        while (IsIdent(*p))
            ++p;
        n = static_cast<int>(p - name);
        if (n > kVarNameMax) return 0;
    } else {
        if (*p == '\\') ++p;
        if (*p == '#') {
            slot = kSlotNext;
        } else if (IsDigit(*p)) {
            slot = *p - '0';
        } else {
            return 0;
        }
        ++p;
    }
    p = SkipBlanks(p);
    if (*p != '=' || p >= a.e) return 0;
    ++p;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    if (name) {
        a.w.Put8('V');
        PutName(a.w, name, n);
    } else {
        a.w.Put8('P');
        a.w.Put8(static_cast<uint32_t>(slot));
    }
    // Blanks after "=" are part of the text, so "a= " stores a blank and only "a=" removes.
    if (p == a.e) {
        a.w.Put16(0); // an empty text removes the variable or empties the slot
        return 1;
    }
    return PutText(a.w, p, a.e) ? 1 : 0;
}

int ArgList(CmdArgs& a) {
    int i = ListIndex(a.b, a.e);
    if (i < 0) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8(static_cast<uint32_t>(i));
    return 1;
}

int ArgCon(CmdArgs& a) {
    // The third number is optional and defaults to 1.
    uint32_t x, y, z = 1;
    const char* p = SkipBlanks(a.b);
    if (!ReadCount(p, &x)) return 0;
    p = SkipBlanks(p);
    if (*p != ',' && *p != '-') return 0;
    p = SkipBlanks(p + 1);
    if (!ReadCount(p, &y)) return 0;
    p = SkipBlanks(p);
    if (*p == ',' || *p == '-') {
        p = SkipBlanks(p + 1);
        if (!ReadCount(p, &z)) return 0;
        p = SkipBlanks(p);
    }
    if (p != a.e) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    // The first number is stored less one: "3,8" writes 2, 8, 1. ReadCount refuses 0, so the
    // subtraction cannot wrap.
    a.w.Put16(x - 1);
    a.w.Put16(y);
    a.w.Put16(z);
    return 1;
}

int ArgHeader(CmdArgs& a) {
    const char* p = SkipBlanks(a.b);
    const char* q = p;
    // The unsigned cast lets bytes from 128 up into the name; blanks and control characters end
    // it.
    while (q<a.e&& static_cast<uint8_t>(*q)> 32 && *q != ':')
        ++q;
    int n = static_cast<int>(q - p);
    if (n == 0 || n > kHeaderNameMax) return 0;
    const char* r = SkipBlanks(q);
    if (*r != ':' || r >= a.e) return 0;
    ++r;
    // One space after the colon is dropped; further blanks belong to the pattern.
    if (*r == ' ') ++r;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8(static_cast<uint8_t>(a.sub));
    uint32_t field = a.w.pos;
    // Holds the place of the length until PatchLen knows the size of name and pattern.
    a.w.Put16(0);
    PutName(a.w, p, n);
    if (!PutExpr(a.w, r, a.e)) return 0;
    return PatchLen(a.w, field) ? 1 : 0;
}

// "URL", "RESP", "AV", "AVQ": a record letter, a length and the pattern of the whole argument.
int ArgPattern(CmdArgs& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8(static_cast<uint8_t>(a.sub));
    uint32_t field = a.w.pos;
    a.w.Put16(0);
    // The argument is not trimmed, so leading blanks are part of the pattern; an empty one makes
    // the command fail.
    if (!PutExpr(a.w, a.b, a.e)) return 0;
    return PatchLen(a.w, field) ? 1 : 0;
}

int ArgText(CmdArgs& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    // Leading blanks go, trailing ones stay. An argument of blanks alone counts as empty and
    // fails.
    return PutText(a.w, SkipBlanks(a.b), a.e) ? 1 : 0;
}

int ArgTruth(CmdArgs& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    // Stored as the character '0' or '1', not as a number. Any argument is accepted; an empty one
    // gives '0'.
    a.w.Put8(Truth(a.b) ? '1' : '0');
    return 1;
}

int ArgSetProxy(CmdArgs& a) {
    const char* h = SkipBlanks(a.b);
    const char* q = h;
    while (q<a.e&& static_cast<uint8_t>(*q)> 32 && *q != ':')
        ++q;
    uint32_t n = static_cast<uint32_t>(q - h);
    // The 5 covers the length field, the port and the closing NUL, so "abc" gets a length of 8.
    // The size is known up front and needs no later patch.
    if (n == 0 || n + 5 > 65535) return 0;
    uint32_t port = 0;
    if (*q == ':') {
        ++q;
        while (IsDigit(*q))
            port = (port * 10 + static_cast<uint32_t>(*q++ - '0')) & 0xFFFF;
    }
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put16(n + 5);
    a.w.Put16(port);
    a.w.PutBytes(h, n);
    a.w.Put8(0);
    return a.w.over ? 0 : 1;
}

// Open code that must not stand bare in the surrounding expression: it would end or split it
// (alternation, conjunction, negation) or read as a capture mark after a preceding group.
static bool NeedsGroup(uint8_t op) {
    return op == kOpAlt || op == kOpAnd || op == kOpAndSame || op == kOpNot || op == kOpCapture;
}

// Takes "open,close" or "open,middle,close". Later commas stay in the closing pattern, as only the
// first two split.
int ArgNest(CmdArgs& a) {
    const char* c1 = FindComma(a.b, a.e);
    if (!c1) return 0;
    const char* c2 = FindComma(c1 + 1, a.e);
    const char* close_b = c2 ? c2 + 1 : c1 + 1;
    // Each part that is present must hold at least one byte.
    if (c1 <= a.b || a.e <= close_b || (c2 && c2 <= c1 + 1)) return 0;
    ExprPtr open(CompileExpr(CopyText(a.b, c1).get()));
    ExprPtr close(CompileExpr(CopyText(close_b, a.e).get()));
    ExprPtr middle(c2 ? CompileExpr(CopyText(c1 + 1, c2).get()) : nullptr);
    if (!open || !close || (c2 && !middle)) return 0;
    bool inner = a.sub == 'I';
    int level = 1;
    if (!inner) {
        // $NEST puts the opening pattern's code in front of the command, so the level of that
        // pattern becomes the result. $INEST writes no such code and stays at 1.
        level = open->level;
        // Leaves out the expression header and the final end opcode, which would stop the
        // surrounding expression right after the opening part.
        uint32_t code_len = open->size - kExprHeaderSize - 1;
        if (code_len && NeedsGroup(open->code[0])) {
            uint32_t second;
            a.w.Put8(kOpGroup);
            // Counts the four mask bytes and the code, but not the kOpEnd: 10 bytes of code give
            // 14.
            a.w.Put16(code_len + 4);
            a.w.Put32(ExprMasks(open->code, &second));
            a.w.PutBytes(open->code, code_len);
            a.w.Put8(kOpEnd);
            level = kLevelFull;
        } else {
            a.w.PutBytes(open->code, code_len);
        }
    }
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    uint32_t field = a.w.pos;
    a.w.Put16(0);
    a.w.Put8((middle ? kNestMiddle : 0) | (inner ? kNestInner : 0));
    // Both forms embed the complete opening expression. The middle goes last, unlike in the source
    // text, and the flag byte tells whether it is there.
    a.w.PutBytes(open.get(), open->size);
    a.w.PutBytes(close.get(), close->size);
    if (middle) a.w.PutBytes(middle.get(), middle->size);
    if (!PatchLen(a.w, field)) return 0;
    return level < 1 ? 1 : level;
}

int ArgBare(CmdArgs& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    // Text between the parentheses is ignored. $STOP has no letter and so writes no operand, which
    // CommandEnd relies on.
    if (a.sub) a.w.Put8(static_cast<uint8_t>(a.sub));
    return 1;
}

int ArgAddList(CmdArgs& a) {
    const char* c1 = FindComma(a.b, a.e);
    if (!c1) return 0;
    int list = ListIndex(a.b, c1);
    if (list < 0) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8('N');
    a.w.Put8(static_cast<uint32_t>(list));
    // Only the first comma splits, so the text may hold further commas.
    return PutText(a.w, c1 + 1, a.e) ? 1 : 0;
}

int ArgAddListBox(CmdArgs& a) {
    const char* c1 = FindComma(a.b, a.e);
    if (!c1) return 0;
    const char* c2 = FindComma(c1 + 1, a.e);
    int list = ListIndex(a.b, c1);
    if (list < 0) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8('G');
    a.w.Put8(static_cast<uint32_t>(list));
    // With two commas the part between them is a text of its own, marked 'T', and it must not be
    // empty. With one comma 'N' marks its absence.
    if (c2) {
        a.w.Put8('T');
        if (!PutText(a.w, c1 + 1, c2)) return 0;
    } else {
        a.w.Put8('N');
    }
    return PutText(a.w, c2 ? c2 + 1 : c1 + 1, a.e) ? 1 : 0;
}

int ArgDtm(CmdArgs& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    // The raw text is copied uncompiled. It cannot hold a NUL, because FindCloseParen gives up at
    // one, so the closing 0 is unambiguous.
    a.w.PutBytes(a.b, static_cast<uint32_t>(a.e - a.b));
    a.w.Put8(0);
    return 1;
}

int ArgAsk(CmdArgs& a) {
    const char* c[4] = {};
    const char* p = a.b;
    int n = 0;
    // Three commas are required and a fourth is optional; any beyond that belong to the last text.
    for (; n < 4; ++n) {
        c[n] = FindComma(p, a.e);
        if (!c[n]) break;
        p = c[n] + 1;
    }
    if (n < 3) return 0;
    int yes = ListIndex(a.b, c[0]);
    int no = ListIndex(c[0] + 1, c[1]);
    if (yes < 0 || no < 0) return 0;
    const char* entry_e = n == 4 ? c[3] : a.e;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    uint32_t field = a.w.pos;
    a.w.Put16(0);
    // Offset of the optional last text, counted from the length field. It stays 0 when there are
    // only three commas.
    a.w.Put16(0);
    a.w.Put8(static_cast<uint32_t>(yes));
    a.w.Put8(static_cast<uint32_t>(no));
    if (!PutText(a.w, c[1] + 1, c[2]) || !PutText(a.w, c[2] + 1, entry_e)) return 0;
    if (n == 4) {
        uint32_t subject = a.w.pos - field;
        if (!PutText(a.w, c[3] + 1, a.e)) return 0;
        // The offset is smaller than the total length, so the 16-bit limit in PatchLen covers it
        // as well.
        if (!a.w.over) PutU16(a.w.At(field + 2), subject);
    }
    return PatchLen(a.w, field) ? 1 : 0;
}

// Writes one byte per key, closed by 0. Plain letters are raised to capitals, so "a" gives 65; "^"
// starts a decimal code or a named key, so "^65" gives 65 too. Blanks between keys are skipped.
int ArgKeyChk(CmdArgs& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    for (const char* p = a.b; p < a.e;) {
        char c = *p;
        if (IsBlank(c)) {
            ++p;
            continue;
        }
        uint32_t code;
        if (c != '^') {
            code = static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 32 : c);
            ++p;
        } else {
            char k = p[1];
            p += 2;
            if (IsDigit(k)) {
                // Steps back onto the first digit, which k has already looked at.
                --p;
                code = 0;
                // Stopping once code reaches 256 prevents overflow; "^300" ends at 300 and is
                // refused below.
                while (IsDigit(*p) && code < 256)
                    code = code * 10 + static_cast<uint32_t>(*p++ - '0');
            } else {
                switch (LowerAZ(k)) {
                case 'a':
                    code = 18;
                    break;
                case 'c':
                    code = 17;
                    break;
                case 's':
                    code = 16;
                    break;
                case 'r':
                    code = 13;
                    break;
                case 't':
                    code = 9;
                    break;
                case 'f':
                    if (!IsDigit(*p)) return 0;
                    code = 0;
                    while (IsDigit(*p) && code < 256)
                        code = code * 10 + static_cast<uint32_t>(*p++ - '0');
                    // "^f1" gives 112 and "^f5" gives 116. The range check below comes after this
                    // addition, so it applies to the sum.
                    code += 111;
                    break;
                default:
                    return 0;
                }
            }
        }
        // A 0 inside the list would end it early for CommandEnd, so it is refused like values too
        // big for a byte.
        if (code < 1 || code > 255) return 0;
        a.w.Put8(code);
    }
    a.w.Put8(0);
    return 1;
}

int ArgGet(CmdArgs& a) {
    const char* p = SkipBlanks(a.b);
    const char* name = p;
    if (!IsIdentStart(*p)) return 0;
    while (IsIdent(*p))
        ++p;
    int n = static_cast<int>(p - name);
    // Nothing but blanks may follow the name.
    if (n > kVarNameMax || SkipBlanks(p) != a.e) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    PutName(a.w, name, n);
    return 1;
}

// The start of the argument picks the record: a backslash and digit a slot ('P'), "(" or "$NAME("
// a text to expand ('E'), anything else a variable name ('T').
int ArgTest(CmdArgs& a) {
    const char* p = SkipBlanks(a.b);
    const char* q;
    char sub;
    const char* tb = nullptr; // text of the 'E' form, or name of the 'T' form
    const char* te = nullptr;
    int slot = 0;
    if (*p == '\\' && IsDigit(p[1])) {
        sub = 'P';
        slot = p[1] - '0';
        q = p + 2;
    } else if (*p == '(') {
        const char* close = FindCloseParen(p + 1);
        // The inner ")" must lie before the command's own.
        if (!close || close >= a.e) return 0;
        sub = 'E';
        tb = p + 1;
        te = close;
        q = close + 1;
    } else if (*p == '$') {
        const char* n = p + 1;
        while (*n >= 'A' && *n <= 'Z')
            ++n;
        if (n == p + 1 || *n != '(') return 0;
        const char* close = FindCloseParen(n + 1);
        if (!close || close >= a.e) return 0;
        sub = 'E';
        // The "$" and the ")" stay in the text, so that it compiles as a command again; the "("
        // form drops its parentheses.
        tb = p;
        te = close + 1;
        q = close + 1;
    } else {
        sub = 'T';
        q = p;
        while (q<a.e&& static_cast<uint8_t>(*q)> 32 && *q != '=')
            ++q;
        int n = static_cast<int>(q - p);
        if (n == 0 || n > kHeaderNameMax) return 0;
        tb = p;
        te = q;
    }
    q = SkipBlanks(q);
    // Without "=" no pattern is written and the kind becomes kCmdTestValue, which compares the
    // input with the value itself. "name=" with nothing after it is different: its empty pattern
    // fails in PutExpr.
    bool value_only = q == a.e;
    if (!value_only) {
        if (*q != '=') return 0;
        ++q;
        if (*q == ' ') ++q;
    }
    a.w.Put8(kOpCommand);
    a.w.Put8(value_only ? kCmdTestValue : kCmdTest);
    a.w.Put8(static_cast<uint8_t>(sub));
    uint32_t field = a.w.pos;
    a.w.Put16(0);
    if (sub == 'P') {
        a.w.Put8(static_cast<uint32_t>(slot));
    } else if (sub == 'T') {
        PutName(a.w, tb, static_cast<int>(te - tb));
    } else if (!PutText(a.w, tb, te)) {
        return 0;
    }
    if (!value_only && !PutExpr(a.w, q, a.e)) return 0;
    return PatchLen(a.w, field) ? 1 : 0;
}

} // namespace sievo::command_args
