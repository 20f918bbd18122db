// The $COMMAND compiler: name lookup, the argument forms, and the operand layouts that the
// matchers and the command runtime read back (see replace_code.h).

#include "match/compile_command.h"

#include "match/list_hooks.h"

#include <cstring>
#include <iterator>
#include <strings.h>

namespace sievo {

const char* SkipClassText(const char* p) {
    for (;;) {
        char c = *p;
        if (!c) return nullptr;
        if (c == '\\') {
            if (!p[1]) return nullptr;
            p += 2;
            continue;
        }
        ++p;
        if (c == ']') return p;
    }
}

const char* FindCloseParen(const char* p) {
    int depth = 0;
    for (;;) {
        char c = *p;
        if (!c) return nullptr;
        if (c == '\\') {
            if (!p[1]) return nullptr;
            p += 2;
            continue;
        }
        if (c == '[') {
            p = SkipClassText(p + 1);
            if (!p) return nullptr;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return p;
            --depth;
        }
        ++p;
    }
}

const char* FindComma(const char* p, const char* limit) {
    int depth = 0;
    while (p < limit) {
        char c = *p;
        if (!c) return nullptr;
        if (c == '\\') {
            if (!p[1]) return nullptr;
            p += 2;
            continue;
        }
        if (c == '[') {
            p = SkipClassText(p + 1);
            if (!p) return nullptr;
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            if (depth == 0) return nullptr;
            --depth;
        } else if (c == ',' && depth == 0) {
            return p;
        }
        ++p;
    }
    return nullptr;
}

std::unique_ptr<char[]> CopyText(const char* b, const char* e) {
    size_t n = e > b ? static_cast<size_t>(e - b) : 0;
    std::unique_ptr<char[]> t(new char[n + 1]);
    if (n) std::memcpy(t.get(), b, n);
    t[n] = 0;
    return t;
}

namespace {

constexpr int kListNameCopy = 255;  // longer list arguments cannot name a list

struct Args {
    const char* b;  // first byte inside the parentheses
    const char* e;  // the closing ")"
    CodeWriter& w;
    uint8_t kind;
    char sub;       // record letter of the row ('I', 'O', 'U', 'R', 'V', 'Q', 'L', 'U', ...)
};

using ArgFn = int (*)(Args& a);

bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdent(char c) { return IsIdentStart(c) || IsDigit(c); }

void PutName(CodeWriter& w, const char* p, int n) {
    w.Put8(static_cast<uint32_t>(n + 1));
    w.PutBytes(p, static_cast<uint32_t>(n));
    w.Put8(0);
}

// Embeds the expression of [b, e); false for an empty or faulty pattern.
bool PutExpr(CodeWriter& w, const char* b, const char* e) {
    if (e <= b) return false;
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
    uint32_t len = w.pos - field;
    if (w.over || len > 65535) return false;
    PutU16(w.At(field), len);
    return true;
}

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
        if (v > 65535) return false;
    }
    *out = v;
    return v >= 1;
}

bool Truth(const char* p) {
    p = SkipBlanks(p);
    if (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y') return true;
    bool positive = false;
    while (IsDigit(*p)) positive |= *p++ != '0';
    return positive;
}

int ArgType(Args& a) {
    static const struct {
        const char* word;
        uint8_t kind;
    } words[] = {{"oth", kTypeOth}, {"xml", kTypeXml}, {"htm", kTypeHtm},
                 {"js", kTypeJs},   {"vbs", kTypeVbs}, {"css", kTypeCss}};
    const char* p = SkipBlanks(a.b);
    for (const auto& w : words) {
        size_t n = std::strlen(w.word);
        if (strncasecmp(p, w.word, n) != 0) continue;
        if (SkipBlanks(p + n) != a.e) return 0;
        a.w.Put8(kOpCommand);
        a.w.Put8(a.kind);
        a.w.Put8(w.kind);
        return 1;
    }
    return 0;
}

int ArgSet(Args& a) {
    const char* p = SkipBlanks(a.b);
    const char* name = nullptr;
    int n = 0;
    int slot = -1;
    if (IsIdentStart(*p)) {
        name = p;
        while (IsIdent(*p)) ++p;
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
    if (p == a.e) {
        a.w.Put16(0);  // an empty text removes the variable or empties the slot
        return 1;
    }
    return PutText(a.w, p, a.e) ? 1 : 0;
}

int ArgList(Args& a) {
    int i = ListIndex(a.b, a.e);
    if (i < 0) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8(static_cast<uint32_t>(i));
    return 1;
}

int ArgCon(Args& a) {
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
    a.w.Put16(x - 1);
    a.w.Put16(y);
    a.w.Put16(z);
    return 1;
}

int ArgHeader(Args& a) {
    const char* p = SkipBlanks(a.b);
    const char* q = p;
    while (q < a.e && static_cast<uint8_t>(*q) > 32 && *q != ':') ++q;
    int n = static_cast<int>(q - p);
    if (n == 0 || n > kHeaderNameMax) return 0;
    const char* r = SkipBlanks(q);
    if (*r != ':' || r >= a.e) return 0;
    ++r;
    if (*r == ' ') ++r;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8(static_cast<uint8_t>(a.sub));
    uint32_t field = a.w.pos;
    a.w.Put16(0);
    PutName(a.w, p, n);
    if (!PutExpr(a.w, r, a.e)) return 0;
    return PatchLen(a.w, field) ? 1 : 0;
}

// "URL", "RESP", "AV", "AVQ": a record letter, a length and the pattern of the whole argument.
int ArgPattern(Args& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8(static_cast<uint8_t>(a.sub));
    uint32_t field = a.w.pos;
    a.w.Put16(0);
    if (!PutExpr(a.w, a.b, a.e)) return 0;
    return PatchLen(a.w, field) ? 1 : 0;
}

int ArgText(Args& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    return PutText(a.w, SkipBlanks(a.b), a.e) ? 1 : 0;
}

int ArgTruth(Args& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8(Truth(a.b) ? '1' : '0');
    return 1;
}

int ArgSetProxy(Args& a) {
    const char* h = SkipBlanks(a.b);
    const char* q = h;
    while (q < a.e && static_cast<uint8_t>(*q) > 32 && *q != ':') ++q;
    uint32_t n = static_cast<uint32_t>(q - h);
    if (n == 0 || n + 5 > 65535) return 0;
    uint32_t port = 0;
    if (*q == ':') {
        ++q;
        while (IsDigit(*q)) port = (port * 10 + static_cast<uint32_t>(*q++ - '0')) & 0xFFFF;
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
bool NeedsGroup(uint8_t op) {
    return op == kOpAlt || op == kOpAnd || op == kOpAndSame || op == kOpNot || op == kOpCapture;
}

int ArgNest(Args& a) {
    const char* c1 = FindComma(a.b, a.e);
    if (!c1) return 0;
    const char* c2 = FindComma(c1 + 1, a.e);
    const char* close_b = c2 ? c2 + 1 : c1 + 1;
    if (c1 <= a.b || a.e <= close_b || (c2 && c2 <= c1 + 1)) return 0;
    ExprPtr open(CompileExpr(CopyText(a.b, c1).get()));
    ExprPtr close(CompileExpr(CopyText(close_b, a.e).get()));
    ExprPtr middle(c2 ? CompileExpr(CopyText(c1 + 1, c2).get()) : nullptr);
    if (!open || !close || (c2 && !middle)) return 0;
    bool inner = a.sub == 'I';
    int level = 1;
    if (!inner) {
        level = open->level;
        uint32_t code_len = open->size - kExprHeaderSize - 1;
        if (code_len && NeedsGroup(open->code[0])) {
            uint32_t second;
            a.w.Put8(kOpGroup);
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
    a.w.PutBytes(open.get(), open->size);
    a.w.PutBytes(close.get(), close->size);
    if (middle) a.w.PutBytes(middle.get(), middle->size);
    if (!PatchLen(a.w, field)) return 0;
    return level < 1 ? 1 : level;
}

int ArgBare(Args& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    if (a.sub) a.w.Put8(static_cast<uint8_t>(a.sub));
    return 1;
}

int ArgAddList(Args& a) {
    const char* c1 = FindComma(a.b, a.e);
    if (!c1) return 0;
    int list = ListIndex(a.b, c1);
    if (list < 0) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8('N');
    a.w.Put8(static_cast<uint32_t>(list));
    return PutText(a.w, c1 + 1, a.e) ? 1 : 0;
}

int ArgAddListBox(Args& a) {
    const char* c1 = FindComma(a.b, a.e);
    if (!c1) return 0;
    const char* c2 = FindComma(c1 + 1, a.e);
    int list = ListIndex(a.b, c1);
    if (list < 0) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.Put8('G');
    a.w.Put8(static_cast<uint32_t>(list));
    if (c2) {
        a.w.Put8('T');
        if (!PutText(a.w, c1 + 1, c2)) return 0;
    } else {
        a.w.Put8('N');
    }
    return PutText(a.w, c2 ? c2 + 1 : c1 + 1, a.e) ? 1 : 0;
}

int ArgDtm(Args& a) {
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    a.w.PutBytes(a.b, static_cast<uint32_t>(a.e - a.b));
    a.w.Put8(0);
    return 1;
}

int ArgAsk(Args& a) {
    const char* c[4] = {};
    const char* p = a.b;
    int n = 0;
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
    a.w.Put16(0);
    a.w.Put8(static_cast<uint32_t>(yes));
    a.w.Put8(static_cast<uint32_t>(no));
    if (!PutText(a.w, c[1] + 1, c[2]) || !PutText(a.w, c[2] + 1, entry_e)) return 0;
    if (n == 4) {
        uint32_t subject = a.w.pos - field;
        if (!PutText(a.w, c[3] + 1, a.e)) return 0;
        if (!a.w.over) PutU16(a.w.At(field + 2), subject);
    }
    return PatchLen(a.w, field) ? 1 : 0;
}

int ArgKeyChk(Args& a) {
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
                --p;
                code = 0;
                while (IsDigit(*p) && code < 256) code = code * 10 + static_cast<uint32_t>(*p++ - '0');
            } else {
                switch (LowerAZ(k)) {
                case 'a': code = 18; break;
                case 'c': code = 17; break;
                case 's': code = 16; break;
                case 'r': code = 13; break;
                case 't': code = 9; break;
                case 'f':
                    if (!IsDigit(*p)) return 0;
                    code = 0;
                    while (IsDigit(*p) && code < 256) code = code * 10 + static_cast<uint32_t>(*p++ - '0');
                    code += 111;
                    break;
                default: return 0;
                }
            }
        }
        if (code < 1 || code > 255) return 0;
        a.w.Put8(code);
    }
    a.w.Put8(0);
    return 1;
}

int ArgGet(Args& a) {
    const char* p = SkipBlanks(a.b);
    const char* name = p;
    if (!IsIdentStart(*p)) return 0;
    while (IsIdent(*p)) ++p;
    int n = static_cast<int>(p - name);
    if (n > kVarNameMax || SkipBlanks(p) != a.e) return 0;
    a.w.Put8(kOpCommand);
    a.w.Put8(a.kind);
    PutName(a.w, name, n);
    return 1;
}

int ArgTest(Args& a) {
    const char* p = SkipBlanks(a.b);
    const char* q;
    char sub;
    const char* tb = nullptr;  // text of the 'E' form, or name of the 'T' form
    const char* te = nullptr;
    int slot = 0;
    if (*p == '\\' && IsDigit(p[1])) {
        sub = 'P';
        slot = p[1] - '0';
        q = p + 2;
    } else if (*p == '(') {
        const char* close = FindCloseParen(p + 1);
        if (!close || close >= a.e) return 0;
        sub = 'E';
        tb = p + 1;
        te = close;
        q = close + 1;
    } else if (*p == '$') {
        const char* n = p + 1;
        while (*n >= 'A' && *n <= 'Z') ++n;
        if (n == p + 1 || *n != '(') return 0;
        const char* close = FindCloseParen(n + 1);
        if (!close || close >= a.e) return 0;
        sub = 'E';
        tb = p;
        te = close + 1;
        q = close + 1;
    } else {
        sub = 'T';
        q = p;
        while (q < a.e && static_cast<uint8_t>(*q) > 32 && *q != '=') ++q;
        int n = static_cast<int>(q - p);
        if (n == 0 || n > kHeaderNameMax) return 0;
        tb = p;
        te = q;
    }
    q = SkipBlanks(q);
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

constexpr uint8_t M = 1, R = 2, MR = 3;

struct CmdDef {
    const char* name;
    uint8_t ctx;
    uint8_t kind;
    char sub;
    ArgFn fn;
};

const CmdDef kCommands[] = {
    {"TYPE", M, kCmdType, 0, ArgType},
    {"SET", MR, kCmdSet, 0, ArgSet},
    {"LST", MR, kCmdList, 0, ArgList},
    {"CON", M, kCmdCon, 0, ArgCon},
    {"IHDR", MR, kCmdTest, 'I', ArgHeader},
    {"OHDR", MR, kCmdTest, 'O', ArgHeader},
    {"URL", MR, kCmdTest, 'U', ArgPattern},
    {"JUMP", MR, kCmdJump, 0, ArgText},
    {"RDIR", MR, kCmdRdir, 0, ArgText},
    {"FILTER", MR, kCmdFilter, 0, ArgTruth},
    {"UESC", R, kCmdUesc, 0, ArgText},
    {"WESC", R, kCmdWesc, 0, ArgText},
    {"USEPROXY", MR, kCmdUseProxy, 0, ArgTruth},
    {"SETPROXY", MR, kCmdSetProxy, 0, ArgSetProxy},
    {"AVQ", M, kCmdAttr, 'Q', ArgPattern},
    {"AV", M, kCmdAttr, 'V', ArgPattern},
    {"INEST", M, kCmdNest, 'I', ArgNest},
    {"NEST", M, kCmdNest, 'N', ArgNest},
    {"STOP", MR, kCmdStop, 0, ArgBare},
    {"ESC", R, kCmdEsc, 0, ArgText},
    {"LOG", MR, kCmdLog, 0, ArgText},
    {"ALERT", MR, kCmdAlert, 0, ArgText},
    {"CONFIRM", MR, kCmdConfirm, 0, ArgText},
    {"ADDLST", MR, kCmdAddList, 0, ArgAddList},
    {"ADDLSTBOX", MR, kCmdAddList, 0, ArgAddListBox},
    {"LOCK", MR, kCmdLock, 'L', ArgBare},
    {"UNLOCK", MR, kCmdLock, 'U', ArgBare},
    {"DTM", R, kCmdDtm, 0, ArgDtm},
    {"ASK", MR, kCmdAsk, 0, ArgAsk},
    {"FILE", R, kCmdFile, 0, ArgText},
    {"EXEC", MR, kCmdExec, 0, ArgText},
    {"RESP", MR, kCmdTest, 'R', ArgPattern},
    {"KEYCHK", MR, kCmdKeyChk, 0, ArgKeyChk},
    {"GET", R, kCmdGet, 0, ArgGet},
    {"TST", MR, kCmdTest, 0, ArgTest},
};

}  // namespace

int CompileCommand(const char*& cursor, CodeWriter& out, int ctx) {
    const CmdDef* def = nullptr;
    size_t name_len = 0;
    for (int i = static_cast<int>(std::size(kCommands)) - 1; i >= 0; --i) {
        size_t n = std::strlen(kCommands[i].name);
        if (std::strncmp(cursor, kCommands[i].name, n) == 0 && cursor[n] == '(') {
            def = &kCommands[i];
            name_len = n;
            break;
        }
    }
    if (!def || !(def->ctx & ctx)) return 0;
    const char* b = cursor + name_len + 1;
    const char* e = FindCloseParen(b);
    if (!e) return 0;
    uint32_t mark = out.pos;
    bool was_over = out.over;
    Args a{b, e, out, def->kind, def->sub};
    int level = def->fn(a);
    if (level <= 0 || (out.over && !was_over)) {
        out.pos = mark;
        out.over = was_over;
        return 0;
    }
    cursor = e + 1;
    if (*cursor == ';') ++cursor;
    return level < 2 ? 2 : level;
}

const uint8_t* CommandEnd(const uint8_t* cmd) {
    const uint8_t* p = cmd + 2;
    switch (cmd[1]) {
    case kCmdType:
    case kCmdList:
    case kCmdFilter:
    case kCmdUseProxy:
    case kCmdLock:
        return p + 1;
    case kCmdSet:
        p = *p == 'V' ? NameSkip(p + 1) : p + 2;
        return p + ReplaceSpan(p);
    case kCmdCon:
        return p + 6;
    case kCmdTest:
    case kCmdTestValue:
    case kCmdAttr:
        return p + 1 + GetU16(p + 1);
    case kCmdJump:
    case kCmdRdir:
    case kCmdUesc:
    case kCmdWesc:
    case kCmdEsc:
    case kCmdLog:
    case kCmdAlert:
    case kCmdConfirm:
    case kCmdFile:
    case kCmdExec:
        return p + ReplaceSpan(p);
    case kCmdSetProxy:
    case kCmdNest:
    case kCmdAsk:
        return p + GetU16(p);
    case kCmdAddList:
        if (*p == 'N') return p + 2 + ReplaceSpan(p + 2);
        p += 2;
        p = *p == 'T' ? p + 1 + ReplaceSpan(p + 1) : p + 1;
        return p + ReplaceSpan(p);
    case kCmdDtm:
    case kCmdKeyChk:
        while (*p) ++p;
        return p + 1;
    case kCmdGet:
        return NameSkip(p);
    default:  // the URL parts and $STOP have no operands
        return p;
    }
}

}  // namespace sievo
