#pragma once
// A compiled matching expression: one heap block holding a short header and the byte code that
// both matchers run. Blocks are immutable once built and are copied whole into other code (the
// operands of $COMMANDS), so the layout has no alignment: read fields through the struct only.

#include "core/expr_ptr.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace sievo {

struct MatchState;

// Runs the code in st.code from st.position. Returns the end of the match, or nullptr.
using MatchFn = const char* (*)(MatchState& st);

// Opcodes. Operands follow the opcode byte; 16- and 32-bit operands are little-endian and
// unaligned. Bytes 33-255 (and 9, 10, 13) are literals; letters are stored lower case.
inline constexpr uint8_t kOpEnd = 0;    // end of expression, alternative, operand, group, atom
inline constexpr uint8_t kOpRepeat = 1; // len u16 (atom code + its 0), flags u8, [min u16, max u16], atom, 0
inline constexpr uint8_t kOpAlt = 2;    // len u16 (first alternative, without its 0), alt, 0, rest
inline constexpr uint8_t kOpAnd = 3;    // len u16 (first operand), operand, 0, second operand
inline constexpr uint8_t kOpStar = 4;   // shortest run of any bytes
inline constexpr uint8_t kOpClass = 5;  // len u16 (kClassTable), table of 256 bits, 0
inline constexpr uint8_t kOpAny = 6;    // any one byte
inline constexpr uint8_t kOpNot = 7;    // negation of the whole expression or of the group
inline constexpr uint8_t kOpNumber = 8; // low s32, high s32
inline constexpr uint8_t kOpCapture = 11;   // slot u8 (0-9, kSlotNext); after a group's 0: capture mark
inline constexpr uint8_t kOpAndSame = 12;   // len u16 (first operand): second spans the same text
inline constexpr uint8_t kOpSpace1 = 14;    // "\s": one or more white-space bytes
inline constexpr uint8_t kOpWord = 15;      // "\w": bytes that are neither white space nor ">"
inline constexpr uint8_t kOpEquals = 16;    // optional white space, "=", optional white space
inline constexpr uint8_t kOpOpenQuote = 17; // " or ', remembered in the frame
inline constexpr uint8_t kOpGroup = 18; // len u16 (after this field up to the group's 0), mask u32, body, 0
inline constexpr uint8_t kOpCloseQuote = 19; // the remembered quote, or '
inline constexpr uint8_t kOpCommand = 20;    // command kind u8, operands (replace_code.h)
inline constexpr uint8_t kOpSpaces = 32;     // zero or more white-space bytes

// Repetition flags.
inline constexpr uint8_t kRepeatLazy = 0x01;   // "++"
inline constexpr uint8_t kRepeatBounds = 0x02; // minimum and maximum follow
inline constexpr uint16_t kRepeatNoLimit = 65535;
inline constexpr uint32_t kRepeatMaxCount = 10000000;

// A class holds one bit for each byte value: bit (b & 7) of table byte b >> 3 is set when the
// class passes byte b (A-Z folded and "^" applied when it was compiled), so that the matcher
// tests a byte in one step.
inline constexpr uint16_t kClassTable = 32;

// Capture slot operand meaning "the next numbered slot".
inline constexpr uint8_t kSlotNext = 10;

// Feature levels: 1 literals, 2 wildcards and classes (both run on the simple matcher),
// 3 everything that needs the back-tracking matcher.
inline constexpr uint8_t kLevelFull = 3;

// MatchExpr::memo_from of code that has an effect or leaves state behind near its end.
inline constexpr uint32_t kMemoNever = 0xFFFFFFFFu;

// Mask value that allows a try at every byte.
inline constexpr uint32_t kMaskAll = 0xFFFFFFFFu;

// Compiler limits.
inline constexpr int kExprWorkArea = 65536; // bytes of code an expression may reach
inline constexpr int kExprMaxOpen = 199;    // open groups, classes, alternations, conjunctions

#pragma pack(push, 1)
struct MatchExpr {
    uint32_t size;        // bytes of the whole block, header and code
    MatchFn matcher;      // full matcher when level > 2, else the simple matcher
    uint8_t level;        // highest feature level used
    uint32_t first_mask;  // bit n: a match may begin with a byte whose value mod 32 is n
    uint32_t second_mask; // the same for the second byte
    uint32_t memo_from;   // code offset from which failed "*" loops may be remembered in a run
    uint8_t code[];       // nodes, ending with kOpEnd
};
#pragma pack(pop)

inline constexpr uint32_t kExprHeaderSize = sizeof(MatchExpr);

// Bit of a byte in a first or second mask.
inline constexpr uint32_t MaskBit(uint8_t b) {
    return 1u << (b & 31);
}

// Compiles one expression. Returns a heap block (release with std::free, or hold in ExprPtr),
// or nullptr for an absent or empty text and for any syntax error. Exceeding the code area or
// the open-node stack shows a message box first.
[[nodiscard]] MatchExpr* CompileExpr(const char* text);

// Computes the masks of a code sequence. Returns the first mask; stores the second.
uint32_t ExprMasks(const uint8_t* code, uint32_t* second_mask);

// Unaligned little-endian operand access, shared by the compilers, the matchers and the
// command runtime.
inline uint16_t GetU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void PutU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    PutU16(p, v);
    PutU16(p + 2, v >> 16);
}

// An embedded expression inside other code: its size field tells where the code after it is.
inline const MatchExpr* ExprAt(const uint8_t* p) {
    return reinterpret_cast<const MatchExpr*>(p);
}
inline const uint8_t* ExprSkip(const uint8_t* p) {
    return p + GetU32(p);
}

} // namespace sievo
