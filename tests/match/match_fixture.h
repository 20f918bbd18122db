#pragma once
// Small helpers for running compiled expressions over text held in memory.

#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/matcher.h"

#include <cstring>
#include <string>
#include <vector>

namespace sievo::test {

inline ExprPtr Compile(const std::string& text) {
    return ExprPtr(CompileExpr(text.c_str()));
}

// The code bytes of an expression, without the final 0.
inline std::vector<uint8_t> CodeOf(const MatchExpr* e) {
    uint32_t n = e->size - kExprHeaderSize;
    return std::vector<uint8_t>(e->code, e->code + (n ? n - 1 : 0));
}

// One run over a copy of `text` held in memory; keeps the state for looking at captures.
class MemRun {
public:
    MemRun(const MatchExpr* e, std::string text) : text_(std::move(text)) {
        st.tag = kTagText;
        st.position = text_.c_str();
        st.end = text_.c_str() + text_.size();
        st.read_pos = const_cast<char*>(st.end) + 1;
        MatchReset(st);
        result_ = MatchRun(st, e);
    }
    // Prepares the slots before running, for tests that look at what a run leaves alone.
    MemRun(const MatchExpr* e, std::string text, int slot, const char* old) : text_(std::move(text)) {
        st.tag = kTagText;
        MatchReset(st);
        st.slots[slot] = CaptureSlot{old, static_cast<uint16_t>(std::strlen(old))};
        st.position = text_.c_str();
        st.end = text_.c_str() + text_.size();
        st.read_pos = const_cast<char*>(st.end) + 1;
        result_ = MatchRun(st, e);
    }
    MemRun(const MemRun&) = delete;
    MemRun& operator=(const MemRun&) = delete;

    // Offset of the match end, -1 for none.
    long End() const { return result_ ? result_ - text_.c_str() : -1; }
    std::string Slot(int i) const {
        const CaptureSlot& s = st.slots[i];
        return s.text ? std::string(s.text, s.length) : std::string();
    }
    const char* Text() const { return text_.c_str(); }

    MatchState st{};

private:
    std::string text_;
    const char* result_ = nullptr;
};

// Offset of the match end of `expr` at the start of `text`, -1 for none, -2 when it does not
// compile.
inline long EndOf(const std::string& expr, const std::string& text) {
    ExprPtr e = Compile(expr);
    if (!e) return -2;
    MemRun r(e.get(), text);
    return r.End();
}

} // namespace sievo::test
