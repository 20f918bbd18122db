// Compiles arbitrary expressions (and the same bytes as a replacement text) and runs them over
// arbitrary text, in memory and streamed through a connection in pieces; the two runs must
// agree, a match must be allowed by the expression's masks, the first-byte shortcuts and the
// memo of failed tries must change nothing, and a step budget must only ever stop a run.
//
// Input: expression bytes, a 0 byte, one byte choosing the piece sizes, the text.

#include "match/match_expr.h"
#include "core/conn.h"
#include "match/compile_command.h"
#include "match/matcher.h"
#include "match/matcher_input.h"
#include "match/replace_code.h"
#include "transport/base_stage.h"
#include "transport/stage.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace sievo;

namespace {

constexpr size_t kMaxExpr = 1024;
constexpr size_t kMaxText = 4096;
constexpr int64_t kStepBudget = 200000;

struct PieceConn : Conn {
    const char* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    uint32_t seed = 1;

    PieceConn() {
        ops = &kOps;
        (void)AddBaseStage(*this); // setup
    }
    static int Read(Conn& c, char* buf, int n) {
        auto& p = static_cast<PieceConn&>(c);
        if (p.at >= p.size) return 0;
        p.seed = p.seed * 1103515245u + 12345u;
        size_t piece = 1 + (p.seed >> 16) % 23;
        if (piece > static_cast<size_t>(n)) piece = static_cast<size_t>(n);
        if (piece > p.size - p.at) piece = p.size - p.at;
        std::memcpy(buf, p.data + p.at, piece);
        p.at += piece;
        return static_cast<int>(piece);
    }
    static inline const ConnOps kOps = {nullptr, nullptr, Read, nullptr, nullptr};
};

struct Outcome {
    long end;
    long slots[kCaptureSlots][2];
    int numbered;
};

// Positions as offsets from the text's start: base is where offset `shift` lies.
void Capture(const MatchState& st, const char* base, long shift, const char* r, Outcome& o) {
    std::memset(&o, 0, sizeof o);
    o.end = r ? r - base + shift : -1;
    o.numbered = st.numbered;
    for (int i = 0; i < kNumberedBase + st.numbered && i < kCaptureSlots; ++i) {
        o.slots[i][0] = st.slots[i].text ? st.slots[i].text - base + shift : -1;
        o.slots[i][1] = st.slots[i].length;
    }
}

void CheckReplace(const ReplaceCode* r) {
    const auto* b = reinterpret_cast<const uint8_t*>(r);
    const uint8_t* end = b + r->size;
    const uint8_t* p = b + 2;
    for (;;) {
        if (p + 2 > end) __builtin_trap();
        uint16_t n = GetU16(p);
        if (n == 0) break;
        p += 2;
        if (p + n > end) __builtin_trap();
        if (*p == kItemCommand && CommandEnd(p) != p + n) __builtin_trap();
        if (*p == kItemCapture && (n != 2 || p[1] > 9)) __builtin_trap();
        p += n;
    }
    if (p + 2 != end) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    size_t expr_len = nul ? static_cast<size_t>(nul - data) : size;
    if (expr_len > kMaxExpr) return 0;
    std::string expr(reinterpret_cast<const char*>(data), expr_len);
    uint8_t split = 1;
    std::string text;
    if (nul && nul + 1 < data + size) {
        split = nul[1];
        text.assign(reinterpret_cast<const char*>(nul + 2), data + size - (nul + 2));
    }
    if (text.size() > kMaxText) text.resize(kMaxText);
    text = text.c_str(); // text in memory ends at its first NUL

    if (ReplacePtr r{CompileReplace(expr.c_str())}) CheckReplace(r.get());
    ExprPtr e{CompileExpr(expr.c_str())};
    if (!e) return 0;
    // The same expression as written: no "*" merged, no failed tries remembered.
    gMatchShortcuts = false;
    ExprPtr written{CompileExpr(expr.c_str())};
    gMatchShortcuts = true;
    if (!written) __builtin_trap();

    for (size_t start = 0; start <= text.size() && start < 8; ++start) {
        const char* base = text.c_str();
        MatchState mem{};
        mem.position = base + start;
        mem.end = base + text.size();
        mem.read_pos = const_cast<char*>(mem.end) + 1;
        MatchReset(mem);
        MatchNesting::SetBudget(kStepBudget);
        const char* r = MatchRun(mem, e.get());
        bool bounded = MatchNesting::Exhausted();
        Outcome want;
        Capture(mem, base, 0, r, want);

        // The shortcuts (first-byte tests, merged "*", remembered failures) only save tries
        // that would fail.
        MatchState plain{};
        plain.position = mem.position;
        plain.end = mem.end;
        plain.read_pos = mem.read_pos;
        MatchReset(plain);
        gMatchShortcuts = false;
        MatchNesting::SetBudget(kStepBudget);
        const char* rp = MatchRun(plain, written.get());
        gMatchShortcuts = true;
        if (!bounded && !MatchNesting::Exhausted()) {
            Outcome slow;
            Capture(plain, base, 0, rp, slow);
            if (std::memcmp(&want, &slow, sizeof want) != 0) __builtin_trap();
        }

        // A budget only ever ends an attempt that would have gone on: a run it did not stop
        // gives what a run with room to spare gives, one it stopped is no match.
        if (!bounded) {
            MatchState tight{};
            tight.position = mem.position;
            tight.end = mem.end;
            tight.read_pos = mem.read_pos;
            MatchReset(tight);
            MatchNesting::SetBudget(1 + (split * 37 + start * 101) % 4000);
            const char* rt = MatchRun(tight, e.get());
            if (MatchNesting::Exhausted()) {
                if (rt || !(tight.flags & kMatchOverBudget)) __builtin_trap();
            } else {
                Outcome t;
                Capture(tight, base, 0, rt, t);
                if (std::memcmp(&want, &t, sizeof want) != 0) __builtin_trap();
            }
        }

        if (r && r > mem.position && static_cast<uint8_t>(base[start]) > 32) {
            if (!(e->first_mask & MaskBit(static_cast<uint8_t>(base[start])))) __builtin_trap();
            uint8_t b2 = static_cast<uint8_t>(base[start + 1]);
            if (r > mem.position + 1 && b2 > 32 && !(e->second_mask & MaskBit(b2))) __builtin_trap();
        }

        PieceConn conn;
        conn.data = base + start;
        conn.size = text.size() - start;
        conn.seed = split;
        std::vector<char> buf(kMaxText + 64);
        BufferDesc desc{buf.data(), static_cast<int>(buf.size())};
        MatchState st{};
        st.input = &conn; // no output connection: commands fail as for plain text
        st.buffer = &desc;
        st.position = st.read_pos = buf.data();
        st.available = buf.data();
        st.end = buf.data() + buf.size() - 2;
        MatchReset(st);
        MatchNesting::SetBudget(kStepBudget);
        const char* rs = MatchRun(st, e.get());
        // A run cut short by the budget may stop at another place when the pieces differ.
        if (bounded || MatchNesting::Exhausted()) continue;
        Outcome got;
        Capture(st, buf.data(), static_cast<long>(start), rs, got);
        if (std::memcmp(&want, &got, sizeof want) != 0) __builtin_trap();
    }
    MatchNesting::SetBudget(kMatchStepBudget);
    return 0;
}
