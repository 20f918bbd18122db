// TextBuf: the growable text value used throughout the proxy.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace sievo {

// flags bits
constexpr uint32_t kTextRecordOwned = 0x1;  // allocated by TextNew; TextFree deletes the record
constexpr uint32_t kTextStorageOwned = 0x2; // text belongs to the buffer; TextFree releases it

// Growth steps of TextReserve: first allocation, and every later one.
constexpr int32_t kTextFirstStep = 64;
constexpr int32_t kTextGrowStep = 256;
// Room reserved before each numeric directive of TextFormat.
constexpr int32_t kTextNumberRoom = 32;
// Room reserved for each read of TextReadLine.
constexpr int32_t kTextLineChunk = 33;

// A text value with its own storage policy.
//
// Storage is owned (kTextStorageOwned) once TextReserve allocated it. A buffer whose text points at
// a caller's fixed array (flags without kTextStorageOwned, capacity = usable bytes) can be written up
// to its capacity but never grows. A view (TextView) has capacity 0 and is only read.
//
// The destructor releases owned storage, so a TextBuf on the stack or inside a record cleans up
// after itself; borrowed storage and views are left alone. Copying is not allowed (one owner);
// moving hands the storage over.
struct TextBuf {
    uint32_t flags = 0;
    int32_t capacity = 0;
    int32_t length = 0;
    int32_t limit = 0; // largest length appends may reach; 0 = none
    char* text = nullptr;

    TextBuf() = default;
    // A buffer on borrowed storage of size bytes: it holds at most size - 1 bytes of text and
    // never grows.
    TextBuf(char* buf, int32_t size) : capacity(size > 0 ? size : 0), text(buf) {
        if (size > 0) buf[0] = 0;
    }
    TextBuf(const TextBuf&) = delete;
    TextBuf& operator=(const TextBuf&) = delete;
    TextBuf(TextBuf&& o) noexcept;
    TextBuf& operator=(TextBuf&& o) noexcept;
    ~TextBuf();

    // The text, or "" when nothing is stored.
    const char* c_str() const { return text ? text : ""; }
    std::string_view view() const { return text ? std::string_view(text, length) : std::string_view(); }
};

// Life cycle.
// Returns a new record (kTextRecordOwned) holding a copy of init, or nullptr when memory is short.
[[nodiscard]] TextBuf* TextNew(const char* init = nullptr);
// Zero-fills all fields (without releasing anything) and copies init when given. Returns 1/0.
[[nodiscard]] int TextInit(TextBuf* t, const char* init = nullptr);
// Releases owned storage (and the record itself when it came from TextNew).
void TextFree(TextBuf* t);
// Fills t as a read-only view of s (nullptr = ""); returns t.
TextBuf* TextView(TextBuf* t, const char* s);
// As TextView over n bytes of s (the caller keeps s NUL-terminated at n, or only reads n bytes).
TextBuf* TextViewN(TextBuf* t, const char* s, int32_t n);
// TextNew + TextCopy; nullptr on failure.
[[nodiscard]] TextBuf* TextDup(const TextBuf* src);

// Replacing and appending; all return 1 on success, 0 on failure (text and length unchanged).
[[nodiscard]] int TextCopy(TextBuf* t, const TextBuf* src); // takes the source's text, length and limit
[[nodiscard]] int TextSet(TextBuf* t, const char* s);       // keeps t's limit, not cut at it
[[nodiscard]] int TextAppend(TextBuf* t, const TextBuf* src);
[[nodiscard]] int TextAppendStr(TextBuf* t, const char* s);
[[nodiscard]] int TextAppendBytes(TextBuf* t, const void* bytes, int32_t n);
[[nodiscard]] int TextAppendChar(TextBuf* t, int c);
[[nodiscard]] int TextAppendInt(TextBuf* t, int32_t v);
[[nodiscard]] int TextAppendRange(TextBuf* t, const TextBuf* src, int32_t pos, int32_t count);
[[nodiscard]] int TextInsert(TextBuf* t, const TextBuf* src, int32_t pos, int32_t n);
[[nodiscard]] int TextInsertStr(TextBuf* t, const char* s, int32_t pos, int32_t n);

// Cutting; 1/0.
[[nodiscard]] int TextDelete(TextBuf* t, int32_t pos, int32_t count);
[[nodiscard]] int TextTruncate(TextBuf* t, int32_t pos);
void TextResync(TextBuf* t);

// Makes room for a text of length need (plus its NUL). 1/0.
[[nodiscard]] int TextReserve(TextBuf* t, int32_t need);

// Appends formatted text; returns the new length. Directives: %% %s %S (TextBuf*) %c,
// %<flags>f (double), %<flags><letter> (32-bit int: d i u x X o ...). Flags are up to 16 of
// "0123456789 +-."; they shape numbers only (%s, %S and %c ignore them). There are no length
// modifiers: an unknown letter takes an int and prints it as %d. A "%" not followed by flags and
// a letter is kept as it stands. Not printf-checked on purpose: %S takes a TextBuf*.
int TextFormat(TextBuf* t, const char* fmt, ...);

// Appends one line (newline kept) of at most max - 2 characters from f, stopping at a set limit;
// returns the count appended.
int TextReadLine(TextBuf* t, int max, std::FILE* f);

// Frees a TextNew record when it goes out of scope.
struct TextFreeDeleter {
    void operator()(TextBuf* t) const { TextFree(t); }
};

} // namespace sievo
