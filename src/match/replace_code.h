#pragma once
// Compiled replacement texts and the command code shared by matching expressions and
// replacement texts. Both are unaligned byte layouts that get embedded into other code.
//
// ReplaceCode: size u16 (the whole block, this field included), items, end u16 0.
// An item is a body length u16 (never 0) and the body; the body's first byte tells the kind:
//   kItemCapture, slot               "\0".."\9"
//   one escape byte alone             kEsc...
//   kOpCommand, kind, operands        a $COMMAND
//   anything else                     literal text, copied out whole
// A ReplaceCode of size 0 (two zero bytes) is the "remove" text of $SET(name=).
//
// Command code (both contexts): kOpCommand, a kind byte, the kind's operands:
//   kCmdHost..kCmdUrl                 (matching only) no operands
//   kCmdType       content kind u8
//   kCmdSet        'V', name record, ReplaceCode | 'P', slot u8 (0-9, kSlotNext), ReplaceCode
//   kCmdList       list number u8
//   kCmdCon        x-1 u16, y u16, z u16
//   kCmdTest       'I'|'O', len u16, name record, MatchExpr      $IHDR / $OHDR
//                  'U'|'R', len u16, MatchExpr                   $URL / $RESP
//                  'T', len u16, name record, MatchExpr          $TST(name=pattern)
//                  'P', len u16, slot u8, MatchExpr              $TST(\n=pattern)
//                  'E', len u16, ReplaceCode, MatchExpr          $TST((text)=...), $TST($CMD(..)=...)
//   kCmdTestValue  the 'T', 'P' and 'E' records without the MatchExpr
//   kCmdJump, kCmdRdir, kCmdUesc, kCmdWesc, kCmdEsc, kCmdLog, kCmdAlert, kCmdConfirm, kCmdFile,
//   kCmdExec       ReplaceCode
//   kCmdFilter, kCmdUseProxy   '1' or '0'
//   kCmdSetProxy   len u16 (host length + 5), port u16 (0 when absent), host bytes, 0
//   kCmdAttr       'V' ($AV) | 'Q' ($AVQ), len u16, MatchExpr
//   kCmdNest       len u16, flags u8 (kNestMiddle, kNestInner), MatchExpr open, close, [middle];
//                  for $NEST the open expression's code also stands in line before the command
//   kCmdStop       nothing
//   kCmdAddList    'N', list u8, ReplaceCode text                       $ADDLST
//                  'G', list u8, ('T', ReplaceCode entry | 'N'), ReplaceCode title   $ADDLSTBOX
//   kCmdLock       'L' | 'U'
//   kCmdDtm        format bytes, 0
//   kCmdAsk        len u16, subject offset u16 (from the len field; 0 when absent), yes list u8,
//                  no list u8, ReplaceCode question, ReplaceCode entry, [ReplaceCode subject]
//   kCmdKeyChk     key codes u8..., 0
//   kCmdGet        name record
// Every "len u16" counts from the length field itself to the end of the command's operands.
// A name record is a byte holding the name's length + 1, the name's bytes and a 0.

#include "match/match_expr.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace sievo {

#pragma pack(push, 1)
struct ReplaceCode {
    uint16_t size;   // bytes of the whole block, this field included
    uint8_t items[]; // items, then a u16 0
};
#pragma pack(pop)

inline constexpr int kReplaceMaxSize = 65535;

// Item bodies (first byte).
inline constexpr uint8_t kItemCapture = 11; // then slot 0-9
inline constexpr uint8_t kItemCommand = kOpCommand;
inline constexpr uint8_t kEscDir = 1;     // "\d" program folder as a file:/// URL
inline constexpr uint8_t kEscHost = 2;    // "\h"
inline constexpr uint8_t kEscPath = 3;    // "\p"
inline constexpr uint8_t kEscFrag = 4;    // "\a"
inline constexpr uint8_t kEscQuery = 5;   // "\q"
inline constexpr uint8_t kEscUrl = 6;     // "\u"
inline constexpr uint8_t kEscKill = 7;    // "\k"
inline constexpr uint8_t kEscNext = 8;    // "\#" next numbered capture
inline constexpr uint8_t kEscAll = 12;    // "\@" all remaining numbered captures
inline constexpr uint8_t kEscPrefix = 21; // "\x" the UCPrefix setting

// Command kinds.
inline constexpr uint8_t kCmdHost = 1;  // "\h" in a matching expression
inline constexpr uint8_t kCmdPath = 2;  // "\p"
inline constexpr uint8_t kCmdFrag = 3;  // "\a"
inline constexpr uint8_t kCmdQuery = 4; // "\q"
inline constexpr uint8_t kCmdUrl = 5;   // "\u"
inline constexpr uint8_t kCmdType = 6;
inline constexpr uint8_t kCmdSet = 7;
inline constexpr uint8_t kCmdList = 8;
inline constexpr uint8_t kCmdCon = 9;
inline constexpr uint8_t kCmdTest = 10;
inline constexpr uint8_t kCmdJump = 11;
inline constexpr uint8_t kCmdRdir = 12;
inline constexpr uint8_t kCmdFilter = 13;
inline constexpr uint8_t kCmdUesc = 14;
inline constexpr uint8_t kCmdUseProxy = 15;
inline constexpr uint8_t kCmdSetProxy = 16;
inline constexpr uint8_t kCmdAttr = 17;
inline constexpr uint8_t kCmdNest = 18;
inline constexpr uint8_t kCmdStop = 19;
inline constexpr uint8_t kCmdEsc = 20;
inline constexpr uint8_t kCmdAddList = 21;
inline constexpr uint8_t kCmdWesc = 22;
inline constexpr uint8_t kCmdLock = 23;
inline constexpr uint8_t kCmdDtm = 24;
inline constexpr uint8_t kCmdAsk = 25;
inline constexpr uint8_t kCmdFile = 26;
inline constexpr uint8_t kCmdAlert = 27;
inline constexpr uint8_t kCmdConfirm = 28;
inline constexpr uint8_t kCmdLog = 29;
inline constexpr uint8_t kCmdExec = 30;
inline constexpr uint8_t kCmdKeyChk = 31;
inline constexpr uint8_t kCmdGet = 32;
inline constexpr uint8_t kCmdTestValue = 33;

// $NEST / $INEST flags.
inline constexpr uint8_t kNestMiddle = 0x01;
inline constexpr uint8_t kNestInner = 0x02;

// $TYPE content kinds.
inline constexpr uint8_t kTypeHtm = 2, kTypeJs = 5, kTypeVbs = 6, kTypeCss = 7, kTypeXml = 8, kTypeOth = 9;

inline constexpr int kVarNameMax = 20;    // $SET / $GET identifiers
inline constexpr int kHeaderNameMax = 79; // $IHDR / $OHDR / $TST names

// Compiles a replacement text. Returns a heap block (std::free, or ReplacePtr), or nullptr for
// an absent or empty text, no memory, or a compiled form that would pass kReplaceMaxSize.
[[nodiscard]] ReplaceCode* CompileReplace(const char* text);

struct ReplaceFree {
    void operator()(ReplaceCode* r) const { std::free(r); }
};
using ReplacePtr = std::unique_ptr<ReplaceCode, ReplaceFree>;

// Bytes an embedded ReplaceCode occupies (a size-0 "remove" text still takes its two bytes).
inline uint32_t ReplaceSpan(const uint8_t* p) {
    uint32_t n = GetU16(p);
    return n < 2 ? 2 : n;
}
inline const ReplaceCode* ReplaceAt(const uint8_t* p) {
    return reinterpret_cast<const ReplaceCode*>(p);
}

// A name record: length + 1, the bytes, a 0. The name is NUL-terminated in place.
inline const char* NameText(const uint8_t* rec) {
    return reinterpret_cast<const char*>(rec + 1);
}
inline int NameLength(const uint8_t* rec) {
    return rec[0] - 1;
}
inline const uint8_t* NameSkip(const uint8_t* rec) {
    return rec + 1 + rec[0];
}

// The code after a command; cmd points at its kOpCommand byte.
const uint8_t* CommandEnd(const uint8_t* cmd);

} // namespace sievo
