#pragma once
// The state of one matcher run: where the text is, how far it may be read, the capture slots and
// the connections the $COMMANDS reach. One per client thread; zero-filled before first use.

#include <cstdint>

namespace sievo {

struct Conn;
struct LinkPat;
struct Pattern;

inline constexpr int kCaptureSlots = 110; // 0-9 "\0".."\9", 10-109 numbered ("\#")
inline constexpr int kNumberedBase = 10;
inline constexpr int kNumberedSlots = 100;
inline constexpr uint16_t kSlotHoldsCode = 65535; // slot length: text is a ReplaceCode from $SET
inline constexpr uint16_t kCaptureMaxLen = 65534; // longer captures are cut to this
inline constexpr int kMaxListDepth = 128;         // nesting of $LST lookups
inline constexpr int kFetchPiece = 1024;          // bytes pulled from the input per fetch
inline constexpr int kPeerAddrText = 46;          // IPv4 or IPv6 text and its NUL

// MatchState::flags
inline constexpr uint16_t kMatchCaptured = 0x01;    // a capture or variable was set
inline constexpr uint16_t kMatchWriteFailed = 0x04; // an expansion could not write / list recursion
inline constexpr uint16_t kMatchKill = 0x08;        // the kill escape ran
inline constexpr uint16_t kMatchStop = 0x10;        // $STOP ran
inline constexpr uint16_t kMatchEffect = 0x20;      // $ALERT, $CONFIRM, $LOG, $EXEC, $ADDLST(BOX) ran
inline constexpr uint16_t kMatchLocked = 0x40;      // holds LockTable[8] through $LOCK
inline constexpr uint16_t kMatchOverBudget = 0x80;  // an attempt ran out of steps and failed

// MatchState::tag
inline constexpr uint16_t kTagWeb = 'W';
inline constexpr uint16_t kTagHeader = 'H';
inline constexpr uint16_t kTagUrl = 'U';
inline constexpr uint16_t kTagText = 'X';

// A buffer fetched bytes go into (also a growable output area of an expansion).
struct BufferDesc {
    char* base;
    int size;
};

// A capture: pointer and length into the matched text, or (length kSlotHoldsCode) a pointer to
// a ReplaceCode to expand when the slot is used.
struct CaptureSlot {
    const char* text;
    uint16_t length;
};

// The "*" loops of one matcher run that tried every position from some place on and failed
// at each. Such a loop, entered again in the same frame at or after that place, fails at once:
// the compiler allows this only where the code after the "*" has no effect and leaves nothing
// behind that a second try could change. A few entries, the newest kept.
struct StarMemo {
    static constexpr int kEntries = 8;
    struct Entry {
        const uint8_t* node;
        uint32_t frame;
        const char* from;
    };
    const uint8_t* memo_from = nullptr; // "*" nodes from here on may be remembered; none: never
    uint32_t frames = 0;                // frame numbers handed out
    uint32_t used = 0;                  // bit i: entries[i] holds something (most runs fill none)
    Entry entries[kEntries];

    static int Index(const uint8_t* node, uint32_t frame) {
        return static_cast<int>((reinterpret_cast<uintptr_t>(node) ^ (frame * 0x9E3779B1u)) % kEntries);
    }
    bool Remembers(const uint8_t* node) const { return memo_from && node >= memo_from; }
    // Where the loop of node in the frame already failed from, or nullptr.
    const char* FailedFrom(const uint8_t* node, uint32_t frame) const {
        const int i = Index(node, frame);
        const Entry& e = entries[i];
        return ((used >> i) & 1) && e.node == node && e.frame == frame ? e.from : nullptr;
    }
    void Failed(const uint8_t* node, uint32_t frame, const char* from) {
        const int i = Index(node, frame);
        entries[i] = Entry{node, frame, from};
        used |= 1u << i;
    }
};

// A continuation frame of the full matcher; lives on the run's call stack.
struct MatchFrame {
    MatchFrame* parent;          // enclosing expression; none for runs that must not go outward
    const char* start;           // where this frame's expression started
    const uint8_t* continuation; // what to match in the parent after this frame's expression
    const char* farthest;        // farthest successful end recorded here
    const char* end;             // end of this frame's own expression
    int16_t capture;             // slot receiving this frame's text, -1 for none
    uint16_t quote;              // quote remembered by an opening-quote element, 0 for none
    StarMemo* memo;              // the run's failed "*" loops
    uint32_t number;             // tells this frame from others of the run in the memo
};

struct MatchState {
    const char* position;     // where the (sub)match starts
    const uint8_t* code;      // set to the MatchExpr by the caller; MatchRun moves it to the code
    const char* end;          // nothing at or beyond is consumed; the byte at it may be examined
    MatchFrame* frame;        // current continuation frame (full matcher)
    const char* output_start; // web page filtering: first byte not yet written out
    const char* available;    // end of the bytes already in the buffer
    char* read_pos;           // where the next fetched bytes are stored
    uint16_t flags;
    uint16_t numbered;             // numbered capture slots used so far, 0-100
    int16_t list_depth;            // nesting of $LST lookups in progress
    Conn* input;                   // source of fetched bytes; incoming headers; the request
    Conn* output;                  // flushed before each fetch; outgoing headers; ConnId
    LinkPat* active;               // filters still being tried (web page filtering)
    Pattern* filter;               // the filter now being run
    char peer_addr[kPeerAddrText]; // input connection's peer as text; "" for none
    BufferDesc* buffer;            // where fetched bytes go
    BufferDesc buffers[2];         // the web page filtering engine's two alternating buffers
    CaptureSlot slots[kCaptureSlots];
    uint16_t tag; // which caller set the state up (kTag...), informational
};

} // namespace sievo
