/*
 * Manages a byte buffer whose text is either heap storage of its own or a borrowed view. Two flag
 * bits divide ownership: kTextStorageOwned covers the text, kTextRecordOwned a record made by
 * TextNew. Appends, inserts and replacements reserve room through TextReserve, which refuses to
 * grow borrowed text, and then set length and NUL together. A limit above 0 caps appends and
 * inserts, while setting or copying a text ignores it. A source may lie inside the target, so the
 * helpers remember its offset across a reallocation.
 */
#include "text/text_buf.h"

#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace sievo {

// Takes over the storage but not kTextRecordOwned, which tells how the record itself was allocated
// and cannot move. The source ends up empty with a null text, so its destructor does not free the
// storage again.
TextBuf::TextBuf(TextBuf&& o) noexcept
    : flags(o.flags & ~kTextRecordOwned), capacity(o.capacity), length(o.length), limit(o.limit),
      text(o.text) {
    o.flags &= kTextRecordOwned;
    o.capacity = o.length = o.limit = 0;
    o.text = nullptr;
}

TextBuf& TextBuf::operator=(TextBuf&& o) noexcept {
    if (this != &o) {
        // The old storage is released before its pointer is overwritten; without the self test
        // this would free the very text being moved.
        if (flags & kTextStorageOwned) std::free(text);
        flags = (flags & kTextRecordOwned) | (o.flags & ~kTextRecordOwned);
        capacity = o.capacity;
        length = o.length;
        limit = o.limit;
        text = o.text;
        o.flags &= kTextRecordOwned;
        o.capacity = o.length = o.limit = 0;
        o.text = nullptr;
    }
    return *this;
}

TextBuf::~TextBuf() {
    // Frees the text only. A record from TextNew has to go through TextFree, which also deletes
    // the record.
    if (flags & kTextStorageOwned) std::free(text);
}

namespace {

// Sets length to n and terminates; the caller has reserved n.
void SetLength(TextBuf* t, int32_t n) {
    t->length = n;
    t->text[n] = 0;
}

// True when p points into t's storage (the source of an append may be t itself).
bool Inside(const TextBuf* t, const char* p) {
    // A view has capacity 0, so its length plus the NUL is used as the extent instead.
    return t->text && p >= t->text && p < t->text + (t->capacity > t->length ? t->capacity : t->length + 1);
}

// Writes n bytes of src at the end of t, growing it; src may lie inside t.
int PutBytes(TextBuf* t, const char* src, int32_t n) {
    // Compared by subtraction, because adding the two lengths first could overflow.
    if (n < 0 || t->length > INT32_MAX - n) return 0;
    // Growing may move the block and leave src pointing at freed memory, so its offset is kept and
    // applied to the new address.
    std::ptrdiff_t off = Inside(t, src) ? src - t->text : -1;
    if (!TextReserve(t, t->length + n)) return 0;
    if (off >= 0) src = t->text + off;
    if (n) std::memmove(t->text + t->length, src, n);
    SetLength(t, t->length + n);
    return 1;
}

// Appends n bytes, cut to the limit; fails when nothing fits.
int AppendLimited(TextBuf* t, const char* src, int32_t n) {
    // With limit 10 and length 8, five bytes are cut to two and the append still counts as a
    // success.
    if (t->limit > 0 && n > t->limit - t->length) {
        n = t->limit - t->length;
        if (n <= 0) return 0;
    }
    return PutBytes(t, src, n);
}

// Replaces t's text with n bytes of src; src may lie inside t.
int Replace(TextBuf* t, const char* src, int32_t n) {
    // The limit is not looked at here; a caller that wants it has to cut n beforehand, as
    // TextAppendRange does.
    std::ptrdiff_t off = Inside(t, src) ? src - t->text : -1;
    if (!TextReserve(t, n)) return 0;
    if (off >= 0) src = t->text + off;
    if (n) std::memmove(t->text, src, n);
    SetLength(t, n);
    return 1;
}

// The length of s as a text length (an absent string is empty); false when it is too long.
bool StringLength(const char* s, int32_t* n) {
    const size_t len = s ? std::strlen(s) : 0;
    if (len > INT32_MAX) return false;
    *n = static_cast<int32_t>(len);
    return true;
}

} // namespace

// Ensures room for need bytes plus the NUL. On failure the record and its text stay as they were.
int TextReserve(TextBuf* t, int32_t need) {
    if (!t || need < 0) return 0;
    // Strictly less, since one byte of the capacity belongs to the NUL.
    if (need < t->capacity) return 1;
    bool fresh = t->text == nullptr;
    // Borrowed text cannot be handed to realloc, so a view that would have to grow is refused.
    if (!fresh && !(t->flags & kTextStorageOwned)) return 0;
    // Keeps the rounding sum for the growth step below within int32_t.
    if (need > INT32_MAX - kTextGrowStep - 1) return 0;
    int32_t cap;
    char* p;
    if (fresh) {
        // Rounds to a multiple of the step, which must be a power of two for the mask to work. If
        // the step were 64, a need of 100 would give 165, masked down to 128; the result is at
        // least need + 2.
        cap = (need + kTextFirstStep + 1) & ~(kTextFirstStep - 1);
        p = static_cast<char*>(std::malloc(cap));
        if (p) p[0] = 0;
    } else {
        cap = (need + kTextGrowStep + 1) & ~(kTextGrowStep - 1);
        p = static_cast<char*>(std::realloc(t->text, cap));
    }
    // A failed realloc leaves the old block valid, so the fields must not change before this test.
    if (!p) return 0;
    t->flags |= kTextStorageOwned;
    t->text = p;
    t->capacity = cap;
    if (fresh) t->length = 0;
    if (t->length >= cap) t->length = cap - 1;
    return 1;
}

TextBuf* TextNew(const char* init) {
    TextBuf* t = new (std::nothrow) TextBuf;
    if (!t) return nullptr;
    if (!TextInit(t, init)) {
        delete t;
        return nullptr;
    }
    // Set only now because TextInit clears all flags.
    t->flags |= kTextRecordOwned;
    return t;
}

// Treats the record as raw memory: an earlier text pointer is dropped without being freed, so
// owned storage must be released before the call.
int TextInit(TextBuf* t, const char* init) {
    if (!t) return 0;
    t->flags = 0;
    t->capacity = t->length = t->limit = 0;
    t->text = nullptr;
    if (!init) return 1;
    size_t n = std::strlen(init);
    if (n > INT32_MAX) return 0;
    return Replace(t, init, static_cast<int32_t>(n));
}

// Works for both kinds of record: one from TextNew is deleted and its pointer is dead afterwards,
// any other is left empty and can be used again.
void TextFree(TextBuf* t) {
    if (!t) return;
    if (t->flags & kTextStorageOwned) {
        std::free(t->text);
        t->text = nullptr;
        t->capacity = t->length = 0;
        // Pointer and flag are cleared before the delete below, otherwise the destructor would
        // free the text a second time.
        t->flags &= ~kTextStorageOwned;
    }
    if (t->flags & kTextRecordOwned) delete t;
}

// Borrows s without copying, so s must outlive the view, and it need not be terminated after n
// bytes. Storage the record owned before is not freed.
TextBuf* TextViewN(TextBuf* t, const char* s, int32_t n) {
    t->flags = 0;
    t->capacity = 0;
    t->text = const_cast<char*>(s ? s : "");
    // The limit equals the length, so a view that is not empty has no room left for an append.
    t->length = t->limit = s ? n : 0;
    return t;
}

TextBuf* TextView(TextBuf* t, const char* s) {
    return TextViewN(t, s, s ? static_cast<int32_t>(std::strlen(s)) : 0);
}

TextBuf* TextDup(const TextBuf* src) {
    TextBuf* t = TextNew();
    if (!t) return nullptr;
    if (!TextCopy(t, src)) {
        TextFree(t);
        return nullptr;
    }
    return t;
}

int TextCopy(TextBuf* t, const TextBuf* src) {
    if (!t || !src) return 0;
    if (t == src) return 1;
    if (!Replace(t, src->c_str(), src->length)) return 0;
    // The limit is copied along with the text; a copy of a view therefore gets the view's length
    // as its limit.
    t->limit = src->limit;
    return 1;
}

int TextSet(TextBuf* t, const char* s) {
    int32_t n;
    if (!t || !StringLength(s, &n)) return 0;
    return Replace(t, s ? s : "", n);
}

int TextAppend(TextBuf* t, const TextBuf* src) {
    if (!t || !src) return 0;
    return AppendLimited(t, src->c_str(), src->length);
}

int TextAppendStr(TextBuf* t, const char* s) {
    int32_t n;
    if (!t || !StringLength(s, &n)) return 0;
    return AppendLimited(t, s ? s : "", n);
}

int TextAppendBytes(TextBuf* t, const void* bytes, int32_t n) {
    // An absent pointer is accepted for zero bytes only.
    if (!t || n < 0 || (n > 0 && !bytes)) return 0;
    return AppendLimited(t, n ? static_cast<const char*>(bytes) : "", n);
}

int TextAppendChar(TextBuf* t, int c) {
    // PutBytes knows no limit, so it is checked here.
    if (!t || (t->limit > 0 && t->length >= t->limit)) return 0;
    char ch = static_cast<char>(c);
    return PutBytes(t, &ch, 1);
}

int TextAppendInt(TextBuf* t, int32_t v) {
    // Enough for the longest value, -2147483648, which takes 11 characters and the NUL.
    char num[16];
    std::snprintf(num, sizeof num, "%d", v);
    return TextAppendStr(t, num);
}

// A negative pos counts from the end of src, a count of 0 takes the rest, and a negative count
// replaces t's text instead of appending. From "abcdef" with pos -4, count 2 appends "cd", 0
// appends "cdef", and -2 leaves t as just "cd".
int TextAppendRange(TextBuf* t, const TextBuf* src, int32_t pos, int32_t count) {
    if (!t || !src) return 0;
    if (pos < 0) pos += src->length;
    if (pos < 0) pos = 0;
    if (pos >= src->length) return 0;
    bool empty_first = count < 0;
    // INT32_MIN has no positive counterpart, so it becomes the largest count, which the next line
    // cuts to what src holds.
    if (empty_first) count = count == INT32_MIN ? INT32_MAX : -count;
    if (count == 0 || count > src->length - pos) count = src->length - pos;
    // Text about to be replaced does not use up the limit.
    int32_t base = empty_first ? 0 : t->length;
    if (t->limit > 0 && count > t->limit - base) count = t->limit - base;
    if (count <= 0) return 0;
    const char* from = src->text + pos;
    if (!empty_first) return PutBytes(t, from, count);
    return Replace(t, from, count);
}

// Inserts all or nothing, where an append would be cut: with limit 10 and length 8, three bytes
// are refused. An n of 0 or less, or beyond src, means the whole source.
int TextInsert(TextBuf* t, const TextBuf* src, int32_t pos, int32_t n) {
    if (!t || !src) return 0;
    if (n <= 0 || n > src->length) n = src->length;
    if (t->length > INT32_MAX - n) return 0;
    if (t->limit > 0 && t->length + n > t->limit) return 0;
    if (pos < 0) pos = 0;
    if (pos > t->length) pos = t->length;
    const char* from = src->c_str();
    std::string overlap;
    // Shifting the tail would move or overwrite source bytes that lie in t itself, so they are
    // copied out first.
    if (Inside(t, from)) {
        overlap.assign(from, n);
        from = overlap.data();
    }
    if (!TextReserve(t, t->length + n)) return 0;
    // Opens the gap from the tail: "ef" in "abef" moves from 2 to 4 before "cd" goes in at 2. The
    // NUL is rewritten by SetLength.
    std::memmove(t->text + pos + n, t->text + pos, t->length - pos);
    if (n) std::memcpy(t->text + pos, from, n);
    SetLength(t, t->length + n);
    return 1;
}

int TextInsertStr(TextBuf* t, const char* s, int32_t pos, int32_t n) {
    TextBuf v;
    // strnlen stops at n, so s may lack a NUL within that length. The final 0 then inserts the
    // whole view.
    if (n > 0 && s)
        TextViewN(&v, s, static_cast<int32_t>(strnlen(s, n)));
    else
        TextView(&v, s);
    return TextInsert(t, &v, pos, 0);
}

int TextDelete(TextBuf* t, int32_t pos, int32_t count) {
    if (!t) return 0;
    if (pos < 0) pos += t->length;
    if (pos >= t->length) return 0;
    if (pos < 0) pos = 0;
    // A count below 1, or one that reaches the end, cuts the text at pos. Otherwise the tail
    // closes the gap: "abcdef" with pos 1 and count 2 becomes "adef".
    if (count < 1 || count >= t->length - pos) {
        SetLength(t, pos);
        return 1;
    }
    std::memmove(t->text + pos, t->text + pos + count, t->length - pos - count);
    SetLength(t, t->length - count);
    return 1;
}

int TextTruncate(TextBuf* t, int32_t pos) {
    if (!t) return 0;
    if (pos < 0) pos += t->length;
    if (pos >= t->length) return 0;
    if (pos < 0) pos = 0;
    SetLength(t, pos);
    return 1;
}

// Recounts the length up to the first NUL, for use after the text was written directly and not
// through these functions.
void TextResync(TextBuf* t) {
    if (!t || !t->text) {
        if (t) t->length = 0;
        return;
    }
    // Without a capacity there is no bound to search within, so such text must be terminated.
    size_t n = t->capacity > 0 ? strnlen(t->text, t->capacity) : std::strlen(t->text);
    t->length = static_cast<int32_t>(n);
}

namespace {

constexpr int kMaxFormatFlags = 16;

bool IsFlagChar(char c) {
    return (c >= '0' && c <= '9') || c == ' ' || c == '+' || c == '-' || c == '.';
}

bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Writes one number with the caller's flags into the room reserved behind the text; it is not cut
// at the limit, only at the reserved room.
void PutNumber(TextBuf* t, const char* flags, int nflags, char letter, va_list* ap) {
    // Holds "%", up to 16 flags, the letter and the NUL.
    char spec[kMaxFormatFlags + 4];
    int n = 0;
    spec[n++] = '%';
    std::memcpy(spec + n, flags, nflags);
    n += nflags;
    bool is_float = letter == 'f';
    // A letter outside this set is formatted as d. There are no length modifiers, so each integer
    // argument must be passed as an int.
    if (!is_float && !std::strchr("diouxX", letter)) letter = 'd';
    spec[n++] = letter;
    spec[n] = 0;
    if (!TextReserve(t, t->length + kTextNumberRoom)) {
        // The argument is consumed even though nothing is printed, or the following directives
        // would read the wrong ones.
        if (is_float)
            (void)va_arg(*ap, double);
        else
            (void)va_arg(*ap, int);
        return;
    }
    size_t room = static_cast<size_t>(kTextNumberRoom) + 1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int w = is_float ? std::snprintf(t->text + t->length, room, spec, va_arg(*ap, double))
                     : std::snprintf(t->text + t->length, room, spec, va_arg(*ap, int));
#pragma GCC diagnostic pop
    if (w < 0) w = 0;
    // snprintf returns the length it wanted, which can exceed what was written.
    if (w > kTextNumberRoom) w = kTextNumberRoom;
    SetLength(t, t->length + w);
}

} // namespace

// Returns the resulting length, not a success flag; a piece that is cut or does not fit does not
// stop the rest. Flags affect numbers only and are ignored for s, S and c.
int TextFormat(TextBuf* t, const char* fmt, ...) {
    if (!t) return 0;
    if (!fmt) return t->length;
    va_list ap;
    va_start(ap, fmt);
    const char* p = fmt;
    while (*p) {
        const char* lit = p;
        while (*p && *p != '%')
            ++p;
        if (p > lit) AppendLimited(t, lit, static_cast<int32_t>(p - lit));
        if (!*p) break;
        const char* start = p++; // on '%'
        if (*p == '%') {
            AppendLimited(t, "%", 1);
            ++p;
            continue;
        }
        const char* flags = p;
        while (IsFlagChar(*p) && p - flags < kMaxFormatFlags)
            ++p;
        int nflags = static_cast<int>(p - flags);
        char letter = *p;
        // In "50%)" the percent sign is kept and ")" is read again as plain text.
        if (!IsLetter(letter)) {
            // Not a directive: keep the text as it stands.
            AppendLimited(t, start, static_cast<int32_t>(p - start));
            continue;
        }
        ++p;
        if (letter == 's') {
            const char* s = va_arg(ap, const char*);
            (void)TextAppendStr(t, s); // cut
        } else if (letter == 'S') {
            const TextBuf* s = va_arg(ap, const TextBuf*);
            if (s) (void)TextAppend(t, s); // cut
        } else if (letter == 'c') {
            (void)TextAppendChar(t, va_arg(ap, int)); // cut
        } else {
            // Passed by address so that the argument PutNumber takes is also consumed here.
            PutNumber(t, flags, nflags, letter, &ap);
        }
    }
    va_end(ap);
    return t->length;
}

// Appends one line with its newline, at most max - 2 bytes per call, and returns the count read.
// The rest of a longer line is left for the next call. 0 can mean the end of the file, but also a
// reached limit or a failed allocation.
int TextReadLine(TextBuf* t, int max, std::FILE* f) {
    if (!t || !f || max <= 2) return 0;
    int left = max - 2;
    int got = 0;
    bool line_end = false;
    while (left > 0 && !line_end) {
        if (t->limit > 0 && t->length >= t->limit) break;
        if (!TextReserve(t, t->length + kTextLineChunk)) break;
        // One byte of the capacity stays free for the NUL that SetLength writes after each chunk.
        int room = t->capacity - t->length - 1;
        int n = room < left ? room : left;
        if (t->limit > 0 && n > t->limit - t->length) n = t->limit - t->length;
        int i = 0;
        while (i < n) {
            int c = std::getc(f);
            if (c == EOF) break;
            t->text[t->length + i++] = static_cast<char>(c);
            if (c == '\n') {
                line_end = true;
                break;
            }
        }
        SetLength(t, t->length + i);
        got += i;
        left -= i;
        // A chunk that is neither full nor closed by a newline can only have stopped at EOF.
        if (i < n && !line_end) break; // end of file
    }
    return got;
}

} // namespace sievo
