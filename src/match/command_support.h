#pragma once
// Helpers shared by the $COMMAND families and the replacement expander: input access with
// fetching, nested runs over other text, the request's records, and scratch areas for the
// texts that commands expand.

#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/replace_code.h"

#include <cstdint>
#include <string_view>

namespace sievo {

struct Conn;
struct HeaderList;
struct RequestInfo;
struct Session;

// Expansion areas of command texts. The growable ones start on the stack and move to the heap
// only when a text does not fit, up to kCommandTextMax (the limit of a header value), so
// that variables and prompts stay bounded.
inline constexpr int kCommandTextArea = 512; // $SET, $LOG, $ALERT, $CONFIRM, $ADDLST(BOX), $UESC, $WESC
inline constexpr int kExecTextArea = 1024;   // $EXEC
inline constexpr int kTestTextArea = 128;    // $TST((text)...), $TST($CMD(...)...)
inline constexpr int kFixedTextArea = 4096;  // $JUMP, $RDIR, $ESC, $ASK: fixed, at most 4095 bytes
inline constexpr int kFileNameArea = 1024;   // $FILE names: at most 1023 bytes
inline constexpr int kFileChunk = 4096;      // $FILE reads
inline constexpr int kCommandTextMax = 16384;

inline char LowerAZ(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// True when the byte at p may be consumed (it lies before the state's end), fetching more
// input as needed.
bool HaveInput(MatchState& st, const char* p);

// Runs expr at p over the state's own text; position, code and frame are restored after.
// Returns the end of the match or nullptr.
const char* RunAt(MatchState& st, const MatchExpr* expr, const char* p);
// The same with the text cut at e (which must already be available): the match cannot
// look past e. end and available are restored after.
const char* RunWithin(MatchState& st, const MatchExpr* expr, const char* b, const char* e);
// Runs expr over the text [b, e) held in memory (the byte at e must be readable), as if the
// state's text were that text; every text field of the state is restored after.
const char* RunOnText(MatchState& st, const MatchExpr* expr, const char* b, const char* e);

// The request the commands act on: the input connection's, else the output's.
RequestInfo* StateRequest(const MatchState& st);
// The request's variables (in the Session's reply status record), or nullptr.
HeaderList* StateVars(const MatchState& st);
// The Session whose browser side conn is; nullptr when conn is not a browser side.
Session* SessionOfBrowser(Conn* conn);

// Next numbered capture slot (10-109), taken now; the 101st and later land in slot 109.
int TakeNumberedSlot(MatchState& st);

// A growable text area: starts in caller storage, moves to the heap when it must grow.
class Scratch {
public:
    Scratch(char* local, int size) : base_(local), size_(size), local_(local) {}
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    char* data() { return base_; }
    int size() const { return size_; }
    // Makes the area at least need bytes; 0 past kCommandTextMax or without memory.
    [[nodiscard]] int Reserve(int need);

    int length = 0; // bytes of text, set by the expansion; a NUL follows them

    std::string_view view() const { return std::string_view(base_, static_cast<size_t>(length)); }

private:
    char* base_;
    int size_;
    char* local_;
};

template <int N> struct LocalScratch {
    char buf[N];
    Scratch area{buf, N};
};

// Expands code into the scratch area (from its start). Returns the length, or -1 when a
// nested expansion failed. An absent code gives 0.
[[nodiscard]] int ExpandToScratch(MatchState& st, const ReplaceCode* code, Scratch& out);

} // namespace sievo
