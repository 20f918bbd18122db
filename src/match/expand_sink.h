#pragma once
// The output of one expansion and the item walk, shared by ExpandReplace and the
// replacement-only commands.

#include "match/command_support.h"
#include "match/match_state.h"
#include "match/replace_code.h"

#include <string_view>

namespace sievo {

class ExpandSink {
public:
    // To the output connection.
    explicit ExpandSink(MatchState& st) : st(st), mode_(Mode::Conn) {}
    // Into a fixed area.
    ExpandSink(MatchState& st, char* area, int start, int size);
    // Into a growable heap area.
    ExpandSink(MatchState& st, BufferDesc& area, int start);
    // Into a scratch area, from its start.
    ExpandSink(MatchState& st, Scratch& area);
    ExpandSink(const ExpandSink&) = delete;
    ExpandSink& operator=(const ExpandSink&) = delete;

    // Writes one piece. False when writing to the connection failed (kMatchWriteFailed set);
    // pieces that do not fit an area are dropped without error.
    [[nodiscard]] bool Put(const char* p, int n);
    [[nodiscard]] bool Put(std::string_view s) { return Put(s.data(), static_cast<int>(s.size())); }
    int written() const { return written_; }

    MatchState& st;
    int next_numbered = 0; // numbered captures already given out by "\#" and "\@"

private:
    enum class Mode { Conn, Fixed, Grow, Scratch };
    void Terminate();

    Mode mode_;
    char* area_ = nullptr;
    int size_ = 0;
    int start_ = 0;
    BufferDesc* grow_ = nullptr;
    Scratch* scratch_ = nullptr;
    int written_ = 0;
};

// Expands the items of code into out. 1 when every item was expanded, 0 when a conditional
// command stopped the expansion, -1 when a write to the connection failed.
[[nodiscard]] int ExpandItems(ExpandSink& out, const ReplaceCode* code);

// The replacement-only commands; each returns 1, or -1 when a write failed.
[[nodiscard]] int PutGet(ExpandSink& out, const uint8_t* ops);
[[nodiscard]] int PutEsc(ExpandSink& out, const uint8_t* ops);
[[nodiscard]] int PutUesc(ExpandSink& out, const uint8_t* ops);
[[nodiscard]] int PutWesc(ExpandSink& out, const uint8_t* ops);
[[nodiscard]] int PutDtm(ExpandSink& out, const uint8_t* ops);
[[nodiscard]] int PutFile(ExpandSink& out, const uint8_t* ops);

} // namespace sievo
