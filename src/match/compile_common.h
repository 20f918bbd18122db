#pragma once
// Pieces shared by the expression, command and replacement compilers.

#include "match/match_expr.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace sievo {

// A bounded output area. A write that does not fit sets `over` and is dropped; the caller turns
// that into its capacity error. A few spare bytes stay behind cap so that patching a length
// field recorded at the very end never leaves the block.
class CodeWriter {
public:
    explicit CodeWriter(uint32_t cap) : buf_(new uint8_t[cap + kSpare]), cap_(cap) {}

    uint32_t pos = 0;
    bool over = false;

    uint8_t* At(uint32_t off) { return buf_.get() + off; }
    const uint8_t* Data() const { return buf_.get(); }
    [[nodiscard]] bool Room(uint32_t n) {
        if (over || pos + n > cap_) {
            over = true;
            return false;
        }
        return true;
    }
    void Put8(uint32_t v) {
        if (Room(1)) buf_[pos++] = static_cast<uint8_t>(v);
    }
    void Put16(uint32_t v) {
        if (Room(2)) PutU16(At(pos), v), pos += 2;
    }
    void Put32(uint32_t v) {
        if (Room(4)) PutU32(At(pos), v), pos += 4;
    }
    void PutBytes(const void* p, uint32_t n) {
        if (n && Room(n)) std::memcpy(At(pos), p, n), pos += n;
    }

private:
    static constexpr uint32_t kSpare = 16;
    std::unique_ptr<uint8_t[]> buf_;
    uint32_t cap_;
};

// Commands embed expressions and texts that may hold commands again; each level has its own
// work area, so the nesting of compilers is bounded.
inline constexpr int kMaxCompileNesting = 24;

class CompileNesting {
public:
    CompileNesting() : ok_(++depth_ <= kMaxCompileNesting) {}
    ~CompileNesting() { --depth_; }
    CompileNesting(const CompileNesting&) = delete;
    CompileNesting& operator=(const CompileNesting&) = delete;
    bool ok() const { return ok_; }

private:
    static thread_local int depth_;
    bool ok_;
};

inline bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
inline const char* SkipBlanks(const char* p) {
    while (IsBlank(*p))
        ++p;
    return p;
}
inline char LowerAZ(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
inline bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// From just after a "[": the position just after the class's "]" (a backslash hides the next
// character), or nullptr at the end of the text.
const char* SkipClassText(const char* p);

// From just after a command's "(": the ")" that closes it (parentheses nest, classes are
// skipped whole, a backslash hides the next character), or nullptr at the end of the text.
const char* FindCloseParen(const char* p);

// The next "," at the same depth before `limit`, or nullptr (also at an unmatched ")").
const char* FindComma(const char* p, const char* limit);

// A heap copy of [b, e) with a NUL, for the compilers that take NUL-terminated text.
std::unique_ptr<char[]> CopyText(const char* b, const char* e);

} // namespace sievo
