#include "match/scan_hint.h"

#include "match/matcher_input.h"
#include "match/replace_code.h"

#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace sievo {

namespace {

// Deeper groups are taken as able to start anywhere.
constexpr int kHintDepth = 8;

// The bytes the code's first node can begin a match with; false when that is not known (the
// node may match empty, or anything). A class is read through the matcher's own test.
bool FirstBytes(const uint8_t* n, ByteSet& out, int depth) {
    if (depth > kHintDepth) return false;
    uint8_t op = *n;
    if (op >= 33) {
        out.Add(op);
        if (op >= 'a' && op <= 'z') out.Add(static_cast<uint8_t>(op - 32));
        return true;
    }
    switch (op) {
    case '\t':
    case '\n':
    case '\r':
        out.Add(op);
        return true;
    case kOpClass:
        for (int b = 0; b < 256; ++b)
            if (ClassHit(n, static_cast<uint8_t>(b))) out.Add(static_cast<uint8_t>(b));
        return true;
    case kOpSpaces:
        for (int b = 0; b <= 32; ++b)
            out.Add(static_cast<uint8_t>(b));
        return FirstBytes(n + 1, out, depth + 1);
    case kOpSpace1:
        for (int b = 0; b <= 32; ++b)
            out.Add(static_cast<uint8_t>(b));
        return true;
    case kOpEquals:
        for (int b = 0; b <= 32; ++b)
            out.Add(static_cast<uint8_t>(b));
        out.Add('=');
        return true;
    case kOpOpenQuote:
    case kOpCloseQuote:
        out.Add('"');
        out.Add('\'');
        return true;
    case kOpNumber:
        for (const char* c = "\"'-0123456789"; *c; ++c)
            out.Add(static_cast<uint8_t>(*c));
        return true;
    case kOpAnd:
    case kOpAndSame:
        return FirstBytes(n + 3, out, depth + 1);
    case kOpGroup:
        return n[7] != kOpNot && FirstBytes(n + 7, out, depth + 1);
    case kOpAlt:
        for (;; n += 3 + GetU16(n + 1) + 1) {
            const uint8_t* a = *n == kOpAlt ? n + 3 : n;
            if (!FirstBytes(a, out, depth + 1)) return false;
            if (a == n) return true;
        }
    case kOpRepeat:
        // At least one repetition: the atom comes first.
        if ((n[3] & kRepeatBounds) && GetU16(n + 4) > 0) return FirstBytes(n + 8, out, depth + 1);
        return false;
    default:
        return false;
    }
}

bool Skippable(const uint8_t* code, const uint8_t* end);

bool ExprSkippable(const MatchExpr* e) {
    return Skippable(e->code, reinterpret_cast<const uint8_t*>(e) + e->size);
}

// Commands that only read (the request, the content kind, the page text, the lists, headers and
// variables) are skippable when their own expressions are.
bool CommandSkippable(const uint8_t* c) {
    const uint8_t* ops = c + 2;
    switch (c[1]) {
    case kCmdHost:
    case kCmdPath:
    case kCmdFrag:
    case kCmdQuery:
    case kCmdUrl:
    case kCmdType:
    case kCmdCon:
    case kCmdList:
    case kCmdTestValue:
        return true;
    case kCmdAttr:
        return ExprSkippable(ExprAt(ops + 3));
    case kCmdNest: {
        const uint8_t* x = ops + 3;
        int n = (ops[2] & kNestMiddle) ? 3 : 2;
        for (int i = 0; i < n; ++i, x = ExprSkip(x))
            if (!ExprSkippable(ExprAt(x))) return false;
        return true;
    }
    default:
        return false;
    }
}

// Walks every node of the code in [code, end).
bool Skippable(const uint8_t* p, const uint8_t* end) {
    while (p < end) {
        switch (*p) {
        case kOpRepeat:
            p += (p[3] & kRepeatBounds) ? 8 : 4;
            break;
        case kOpAlt:
        case kOpAnd:
        case kOpAndSame:
            p += 3;
            break;
        case kOpGroup:
            p += 7;
            break;
        case kOpClass:
            p += ClassSize(p);
            break;
        case kOpNumber:
            p += 9;
            break;
        case kOpCapture:
            p += 2;
            break;
        case kOpCommand:
            if (!CommandSkippable(p)) return false;
            p = CommandEnd(p);
            break;
        default:
            ++p;
            break;
        }
    }
    return true;
}

// The longest run of literal bytes in the expression's top-level sequence (a later one when
// two are as long): every match passes through all of them. A run the code starts with is
// left out: the first bytes and the matcher itself settle that one at once.
std::string RequiredLiteral(const MatchExpr* e) {
    const uint8_t* p = e->code;
    const uint8_t* stop = nullptr;
    if (*p == kOpAnd || *p == kOpAndSame) {
        stop = p + 3 + GetU16(p + 1);
        p += 3;
    }
    const uint8_t* const start = p;
    std::string best, run;
    bool leading = true;
    for (;; ++p) {
        if (stop && p >= stop) break;
        uint8_t op = *p;
        if (IsLiteralOp(op)) {
            run.push_back(static_cast<char>(op));
            continue;
        }
        if (!(leading && p - start == static_cast<long>(run.size())) && run.size() >= best.size()) best = run;
        leading = false;
        run.clear();
        switch (op) {
        case kOpEnd:
            return best;
        case kOpAlt:
        case kOpNot:
            return ""; // either of two ways, or a negation: nothing is sure to be there
        case kOpRepeat:
            p += ((p[3] & kRepeatBounds) ? 8 : 4) + GetU16(p + 1) - 1;
            break;
        case kOpGroup:
            p += 3 + GetU16(p + 1);
            break;
        case kOpClass:
            p += ClassSize(p) - 1;
            break;
        case kOpNumber:
            p += 8;
            break;
        case kOpCapture:
            p += 1;
            break;
        case kOpCommand:
            p = CommandEnd(p) - 1;
            break;
        default:
            break;
        }
    }
    if (!leading && run.size() >= best.size()) best = run;
    return best;
}

// The literal bytes the code begins with (in the first operand of a conjunction).
std::string LeadingLiteral(const MatchExpr* e) {
    const uint8_t* p = e->code;
    if (*p == kOpAnd || *p == kOpAndSame) p += 3;
    std::string lit;
    while (IsLiteralOp(*p))
        lit.push_back(static_cast<char>(*p++));
    return lit;
}

} // namespace

ScanHint BuildScanHint(const MatchExpr* match, const MatchExpr* bounds) {
    ScanHint h;
    const MatchExpr* lead = bounds ? bounds : match;
    if (!lead || *lead->code == kOpNot || !FirstBytes(lead->code, h.first, 0)) h.first.AddAll();
    // The first bytes already settle a prefix of one.
    if (lead && (h.prefix = LeadingLiteral(lead)).size() < 2) h.prefix.clear();
    h.skippable = match && ExprSkippable(match) && (!bounds || ExprSkippable(bounds));
    if (match && h.skippable) {
        h.literal = RequiredLiteral(match);
        if (h.literal.size() < kMinHintLiteral) h.literal.clear();
    }
    return h;
}

const char* FindHintLiteral(const char* b, const char* e, const std::string& lit) {
    const size_t n = lit.size();
    if (e - b < static_cast<long>(n)) return nullptr;
    const char* last = e - n;
    const auto l0 = static_cast<uint8_t>(lit[0]);
    const bool letter = l0 >= 'a' && l0 <= 'z';
    for (const char* p = b; p <= last; ++p) {
        if (letter) {
            while (p <= last && (static_cast<uint8_t>(*p) | 0x20) != l0)
                ++p;
        } else {
            p = static_cast<const char*>(std::memchr(p, l0, static_cast<size_t>(last - p + 1)));
        }
        if (!p || p > last) return nullptr;
        size_t i = 0;
        while (i < n && LiteralHit(static_cast<uint8_t>(lit[i]), static_cast<uint8_t>(p[i])))
            ++i;
        if (i == n) return p;
    }
    return nullptr;
}

ByteFinder::ByteFinder(const ByteSet& set) : set_(set), count_(set.Count()) {
    if (count_ > kFewBytes) return;
    int k = 0;
    for (int v = 0; v < 256; ++v)
        if (set.Has(static_cast<uint8_t>(v))) few_[k++] = static_cast<uint8_t>(v);
}

const char* ByteFinder::FindFew(const char* b, const char* e) const {
#ifdef __SSE2__
    __m128i want[kFewBytes];
    for (int i = 0; i < count_; ++i)
        want[i] = _mm_set1_epi8(static_cast<char>(few_[i]));
    while (e - b >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
        __m128i hit = _mm_cmpeq_epi8(block, want[0]);
        for (int i = 1; i < count_; ++i)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(block, want[i]));
        if (const int bits = _mm_movemask_epi8(hit)) return b + __builtin_ctz(static_cast<unsigned>(bits));
        b += 16;
    }
#endif
    return b;
}

} // namespace sievo
