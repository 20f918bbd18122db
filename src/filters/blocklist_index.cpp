// The token index of a list of matching expressions. An entry's tokens come from the literal
// runs of its top-level sequence, which every match must contain in that order: a token
// counts when literal bytes that are no token bytes (or the start of the entry) enclose it,
// so that the text holds it as a whole token.

#include "filters/blocklist.h"
#include "filters/blocklist_token_index.h"

#include <algorithm>

namespace sievo {

namespace {

// Literal bytes: 33-255, and tab, LF and CR.
bool LiteralCode(uint8_t op) {
    return op > 32 || op == 9 || op == 10 || op == 13;
}

// The literal runs an entry's matches must contain: [b, e) pairs, with whether the run
// starts where the match starts. Returns false when the entry promises nothing (it begins
// with alternatives or a negation).
bool RequiredRuns(const uint8_t* c, std::vector<NativeRun>& runs) {
    runs.clear();
    const uint8_t* stop = nullptr;
    if (*c == kOpAnd || *c == kOpAndSame) { // both operands match here: the first one will do
        stop = c + 3 + GetU16(c + 1);
        c += 3;
    }
    bool at_start = true;
    while (c != stop && *c != kOpEnd) {
        if (LiteralCode(*c)) {
            const uint8_t* b = c;
            while (c != stop && LiteralCode(*c))
                ++c;
            runs.push_back({b, c, at_start});
            at_start = false;
            continue;
        }
        switch (*c) {
        case kOpStar:
        case kOpAny:
        case kOpSpace1:
        case kOpWord:
        case kOpEquals:
        case kOpOpenQuote:
        case kOpCloseQuote:
        case kOpSpaces:
            c += 1;
            break;
        case kOpClass:
            c += 3 + GetU16(c + 1) + 1;
            break;
        case kOpRepeat:
            c += ((c[3] & kRepeatBounds) ? 8 : 4) + GetU16(c + 1);
            break;
        case kOpGroup:
            c += 4 + GetU16(c + 1);
            break;
        case kOpNumber:
            c += 9;
            break;
        case kOpCapture:
            c += 2;
            break;
        case kOpAlt:
        case kOpNot:
            runs.clear();
            return false;
        default: // a command or a nested "&": what came before still holds
            return true;
        }
        at_start = false;
    }
    return true;
}

struct Keys {
    std::vector<uint32_t> tokens;
    std::vector<uint32_t> grams;
};

void RunKeys(const NativeRun& r, Keys& k, bool grams) {
    const char* b = reinterpret_cast<const char*>(r.b);
    const char* e = reinterpret_cast<const char*>(r.e);
    for (const char* p = b; p < e;) {
        while (p < e && !IsTokenByte(static_cast<uint8_t>(*p)))
            ++p;
        const char* s = p;
        while (p < e && IsTokenByte(static_cast<uint8_t>(*p)))
            ++p;
        if (p > s && (s > b || r.at_start) && p < e)
            k.tokens.push_back(TokenKey(s, static_cast<size_t>(p - s)));
    }
    if (grams)
        for (const char* p = b; p + kGramLength <= e; ++p)
            k.grams.push_back(GramKey(p));
}

// Files each item under its rarest token or piece (a token wins a tie: a text has fewer
// tokens than pieces), else as always tried.
std::unique_ptr<BlockTokenIndex> IndexItems(const std::vector<BlockItem*>& items) {
    std::vector<NativeRun> runs;
    std::vector<Keys> keys(items.size());
    TokenCounter tokens, grams;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!RequiredRuns(items[i]->expr->code, runs)) continue;
        for (const NativeRun& r : runs)
            RunKeys(r, keys[i], true);
        for (uint32_t t : keys[i].tokens)
            tokens.Add(t);
        for (uint32_t g : keys[i].grams)
            grams.Add(g);
    }
    TokenIndexBuilder b;
    b.entries = static_cast<uint32_t>(items.size());
    for (size_t i = 0; i < items.size(); ++i)
        FileUnderRarest(b, static_cast<uint32_t>(i), keys[i].tokens, tokens, keys[i].grams, grams);
    return std::make_unique<BlockTokenIndex>(BuildTokenIndex(b));
}

// The order the hashes tried entries in: URL hash entries, then prefix hash entries, longer
// literals first, then the rest in file order.
int Tier(const BlockItem& it) {
    return it.host_len ? 0 : it.prefix_len ? 1 : 2;
}

std::vector<BlockItem*> Ranked(BlockChain& a, BlockChain* b) {
    std::vector<BlockItem*> v;
    for (BlockChain* c : {&a, b})
        for (BlockItem* it = c ? c->first.load() : nullptr; it; it = it->next.load())
            v.push_back(it);
    if (!b) return v; // exclusions: in file order
    std::stable_sort(v.begin(), v.end(), [](const BlockItem* x, const BlockItem* y) {
        if (Tier(*x) != Tier(*y)) return Tier(*x) < Tier(*y);
        int lx = x->host_len + x->prefix_len, ly = y->host_len + y->prefix_len;
        if (lx != ly) return lx > ly;
        return x->line < y->line;
    });
    return v;
}

} // namespace

bool NativeRequiredRuns(const uint8_t* code, std::vector<NativeRun>& runs) {
    return RequiredRuns(code, runs);
}

void BuildBlockTokenIndex(BlockList& list) {
    if (list.Has(kBlNoHash | kBlLogFile)) return;
    list.include_ranked = Ranked(list.hashed, &list.unhashed);
    list.exclude_ranked = Ranked(list.exclude, nullptr);
    list.include_index = IndexItems(list.include_ranked);
    list.exclude_index = IndexItems(list.exclude_ranked);
    list.include_tail = list.unhashed.last;
    list.exclude_tail = list.exclude.last;
}

} // namespace sievo
