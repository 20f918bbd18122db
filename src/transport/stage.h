#pragma once
// A stream stage: one link of a Conn's chain. Each stage either works on the bytes or passes
// the call on to the next stage inward; the innermost is the Conn's base I/O stage.

#include <cstdint>
#include <memory>
#include <vector>

namespace sievo {

struct Conn;
struct Stage;

enum class StageKind : int {
    None = 0,
    BaseStage,
    InflateStage,
    SourceStage,
    PostLogStage,
};

// A stage kind's own record; derive from it and it is freed with the stage.
struct StageData {
    virtual ~StageData() = default;
};

using StageControlFn = intptr_t (*)(Stage& st, StageKind kind, intptr_t a, intptr_t b);
// Bytes delivered, 0 at the end (negative on failure); dst may be null to use bytes up.
using StageReadFn = int (*)(Stage& st, char* dst, int n);
// Bytes taken, negative on failure.
using StageWriteFn = int (*)(Stage& st, const char* data, int n);
// flush: result of sending buffered output, 0 when nothing was buffered, negative on failure.
using StageActionFn = int (*)(Stage& st);
using StageDestroyFn = void (*)(Stage& st);

struct Stage {
    StageControlFn control;
    StageReadFn read;
    StageReadFn peek; // copies without using up
    StageWriteFn write;
    StageActionFn flush;
    StageActionFn end;      // ends the current message
    StageActionFn close;    // ends the connection's use
    StageDestroyFn destroy; // unlinks the stage from its owner's chain and frees it

    Conn* owner = nullptr;
    std::unique_ptr<StageData> data;
    StageKind kind = StageKind::None;
    Stage* next = nullptr; // next stage inward, none for the base stage

    // The standard peek's buffer: bytes read ahead and not yet used up, and the read they
    // stand in front of while they are held.
    std::vector<char> peek_buf;
    int peek_held = 0;
    StageReadFn peek_saved_read = nullptr;

    template <class T> T& Data() { return static_cast<T&>(*data); }
};

// Pass-on versions: call the same operation of the next stage inward.
intptr_t PassControl(Stage& st, StageKind kind, intptr_t a, intptr_t b);
[[nodiscard]] int PassRead(Stage& st, char* dst, int n);
[[nodiscard]] int PassWrite(Stage& st, const char* data, int n);
[[nodiscard]] int PassFlush(Stage& st);
[[nodiscard]] int PassEnd(Stage& st);
[[nodiscard]] int PassClose(Stage& st);
// Standard peek: fills its own buffer by the stage's read and serves later reads from it.
[[nodiscard]] int StandardPeek(Stage& st, char* dst, int n);
// Standard destroy: unlinks the stage wherever it sits on its owner's chain and frees it.
void StandardDestroy(Stage& st);

// A new stage of the kind with the pass-on operations, not yet on any chain.
[[nodiscard]] Stage* NewStage(Conn& owner, StageKind kind, std::unique_ptr<StageData> data = nullptr);
// Makes st the owner's outermost stage. Returns st.
Stage* PushStage(Stage* st);
// Walks inward from chain to the first stage of the kind; null when there is none.
Stage* FindStage(Stage* chain, StageKind kind);
// Destroys every stage of the conn, the base stage included.
void DestroyStages(Conn& conn);

// Calls into a Conn's chain, starting at its outermost stage. With no chain they fail (-1).
[[nodiscard]] int ChainRead(Conn& conn, char* dst, int n);
[[nodiscard]] int ChainPeek(Conn& conn, char* dst, int n);
[[nodiscard]] int ChainWrite(Conn& conn, const char* data, int n);
[[nodiscard]] int ChainFlush(Conn& conn);
[[nodiscard]] int ChainEnd(Conn& conn);
[[nodiscard]] int ChainClose(Conn& conn);

} // namespace sievo
