/*
 * Fixes the contract of TextBuf, a growable text that may own its storage, borrow the caller's
 * array or merely view a string. The flags record what is owned, which decides whether text can
 * grow and what TextFree releases. Capacity is a hard bound on storage, whereas limit is a softer
 * bound on length that some operations ignore. The tests go from reserving through editing and
 * formatting to reading lines from a stream. Most calls return 1 or 0, but TextFormat returns the
 * total length and TextReadLine the number of characters added.
 */
#include "text/text_buf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace sievo {
namespace {

TEST(TextReserve, GrowsInSteps) {
    struct Case {
        int32_t first;  // reserve on an empty buffer
        int32_t second; // then reserve this (-1: skip)
        int32_t capacity;
    };
    // The capacity depends on the path as well as the size: 64 gives 128 on an empty buffer, but
    // 256 on one that already has 64. Room for the NUL is included, so 254 still fits 256 and 255
    // does not.
    const Case cases[] = {
        {0, -1, 64}, {62, -1, 64},  {63, -1, 128}, {64, -1, 128},  {0, 64, 256},
        {0, 63, 64}, {0, 254, 256}, {0, 255, 512}, {200, 10, 256}, // a smaller need keeps what is there
    };
    for (const Case& c : cases) {
        TextBuf t;
        ASSERT_EQ(TextReserve(&t, c.first), 1);
        EXPECT_EQ(t.flags & kTextStorageOwned, kTextStorageOwned);
        if (c.second >= 0) {
            ASSERT_EQ(TextReserve(&t, c.second), 1);
        }
        EXPECT_EQ(t.capacity, c.capacity) << c.first << " then " << c.second;
        // Capacity stays above length so that the terminating NUL has a place.
        EXPECT_GT(t.capacity, t.length);
    }
    TextBuf t;
    // A negative size is refused before anything is allocated or any flag is set.
    EXPECT_EQ(TextReserve(&t, -1), 0);
    EXPECT_EQ(t.text, nullptr);
    EXPECT_EQ(t.flags, 0u);
}

// A thousand single appends force the storage to grow repeatedly, and the text and its NUL must
// survive every step.
TEST(TextReserve, GrowthKeepsText) {
    TextBuf t;
    std::string expect;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(TextAppendChar(&t, 'a' + i % 26), 1);
        expect.push_back(static_cast<char>('a' + i % 26));
    }
    EXPECT_EQ(t.view(), expect);
    EXPECT_EQ(t.text[t.length], 0);
}

TEST(TextBuf, BorrowedStorageNeverGrows) {
    char area[8];
    TextBuf t(area, sizeof area);
    // Seven characters and the NUL fill the 8-byte area exactly, so each later append or insert
    // must fail and leave the text untouched.
    EXPECT_EQ(TextAppendStr(&t, "1234567"), 1);
    EXPECT_EQ(t.text, area);
    EXPECT_STREQ(area, "1234567");
    EXPECT_EQ(TextAppendChar(&t, '8'), 0);
    EXPECT_EQ(TextAppendStr(&t, "x"), 0);
    EXPECT_EQ(TextInsertStr(&t, "x", 0, 0), 0);
    EXPECT_EQ(t.length, 7);
    EXPECT_STREQ(area, "1234567");
    EXPECT_EQ(t.flags & kTextStorageOwned, 0u);
    TextFree(&t); // borrowed: left alone
    EXPECT_EQ(t.text, area);
    // The area is still attached after TextFree, so new text goes into the same array.
    ASSERT_EQ(TextSet(&t, "ab"), 1);
    EXPECT_STREQ(area, "ab");
}

TEST(TextBuf, ViewIsReadOnly) {
    TextBuf v;
    TextView(&v, "hello");
    EXPECT_EQ(v.length, 5);
    EXPECT_EQ(v.limit, 5);
    // With capacity 0 and no ownership flag there is nowhere to write, so appending fails. A null
    // source is viewed as an empty string.
    EXPECT_EQ(v.capacity, 0);
    EXPECT_EQ(v.flags, 0u);
    EXPECT_EQ(TextAppendStr(&v, "x"), 0);
    EXPECT_STREQ(v.text, "hello");
    TextView(&v, nullptr);
    EXPECT_STREQ(v.text, "");
    EXPECT_EQ(v.length, 0);
}

TEST(TextBuf, LimitCutsAppendsAndRefusesInserts) {
    TextBuf t;
    ASSERT_EQ(TextSet(&t, "12345678"), 1);
    t.limit = 10;
    // Only "ab" fits between 8 and the limit of 10, and this partial append still returns 1.
    // Success therefore does not mean that the whole source was added.
    EXPECT_EQ(TextAppendStr(&t, "abcd"), 1);
    EXPECT_STREQ(t.text, "12345678ab");
    EXPECT_EQ(TextAppendStr(&t, "x"), 0);
    EXPECT_EQ(TextAppendChar(&t, 'x'), 0);
    EXPECT_EQ(TextAppendBytes(&t, "x", 1), 0);
    EXPECT_EQ(TextAppendInt(&t, 5), 0);
    EXPECT_EQ(TextInsertStr(&t, "x", 0, 0), 0);
    TextBuf src;
    TextView(&src, "zz");
    EXPECT_EQ(TextAppend(&t, &src), 0);
    EXPECT_EQ(TextAppendRange(&t, &src, 0, 0), 0);
    EXPECT_STREQ(t.text, "12345678ab");

    // Cutting back to 8 leaves room for two characters. An insert goes in whole or not at all, so
    // three are refused and two succeed.
    ASSERT_EQ(TextTruncate(&t, 8), 1);
    EXPECT_EQ(TextInsertStr(&t, "abc", 0, 0), 0); // 11 would pass the limit
    EXPECT_EQ(TextInsertStr(&t, "ab", 0, 0), 1);
    EXPECT_STREQ(t.text, "ab12345678");
}

// TextCopy replaces the target's limit of 3 with the source's 20. TextSet keeps the limit but does
// not apply it, so the length may exceed the limit afterwards.
TEST(TextBuf, CopyTakesSourceLimitSetKeepsOwn) {
    TextBuf src;
    EXPECT_TRUE(TextSet(&src, "abcdef"));
    src.limit = 20;
    TextBuf t;
    t.limit = 3;
    ASSERT_EQ(TextCopy(&t, &src), 1);
    EXPECT_STREQ(t.text, "abcdef");
    EXPECT_EQ(t.limit, 20);

    TextBuf u;
    u.limit = 3;
    ASSERT_EQ(TextSet(&u, "abcdef"), 1); // not cut at the limit
    EXPECT_STREQ(u.text, "abcdef");
    EXPECT_EQ(u.limit, 3);
    ASSERT_EQ(TextSet(&u, nullptr), 1);
    EXPECT_STREQ(u.text, "");
}

TEST(TextBuf, AppendRange) {
    struct Case {
        const char* target;
        int32_t pos, count;
        int32_t limit;
        int ok;
        const char* result;
    };
    // Each digit in the source equals its index, so the result shows which positions were taken. A
    // negative pos counts from the end, making -3 start at 7, and a count of 0 runs to the end.
    const Case cases[] = {
        {"abc", 2, 3, 0, 1, "abc234"},  {"abc", -3, 0, 0, 1, "abc789"},
        {"abc", 0, -3, 0, 1, "012"},    // negative count replaces the text
        {"abc", 7, -10, 0, 1, "789"},   // and runs to the end
        {"abc", 8, 100, 0, 1, "abc89"}, // count past the end: to the end
        {"abc", 10, 1, 0, 0, "abc"},    // pos at the end fails
        {"abc", -20, 2, 0, 1, "abc01"}, // still negative: from the start
        {"abc", 0, 0, 5, 1, "abc01"},   // cut to the limit
        {"abcde", 0, 0, 5, 0, "abcde"}, // nothing fits
        {"abcde", 0, -2, 5, 1, "01"},   // emptied first, so it fits
    };
    TextBuf src;
    TextView(&src, "0123456789");
    for (const Case& c : cases) {
        TextBuf t;
        EXPECT_TRUE(TextSet(&t, c.target));
        t.limit = c.limit;
        EXPECT_EQ(TextAppendRange(&t, &src, c.pos, c.count), c.ok)
            << c.target << " " << c.pos << "," << c.count;
        EXPECT_STREQ(t.text, c.result) << c.target << " " << c.pos << "," << c.count;
        EXPECT_EQ(t.length, static_cast<int32_t>(std::strlen(c.result)));
    }
}

TEST(TextBuf, InsertClampsPosition) {
    struct Case {
        int32_t pos, n;
        const char* result;
    };
    // Positions before the start insert at the front and positions past the end append, so no
    // position makes the insert fail.
    const Case cases[] = {
        {0, 0, "XYZabc"},  {-5, 0, "XYZabc"}, {1, 0, "aXYZbc"},  {3, 0, "abcXYZ"},
        {99, 0, "abcXYZ"}, {1, 2, "aXYbc"},   {1, -1, "aXYZbc"}, // n <= 0: the whole source
        {1, 9, "aXYZbc"},                                        // n past the source: the whole source
    };
    for (const Case& c : cases) {
        TextBuf t;
        EXPECT_TRUE(TextSet(&t, "abc"));
        TextBuf src;
        TextView(&src, "XYZ");
        ASSERT_EQ(TextInsert(&t, &src, c.pos, c.n), 1);
        EXPECT_STREQ(t.text, c.result) << c.pos << "," << c.n;
    }
    TextBuf t;
    EXPECT_TRUE(TextSet(&t, "abc"));
    ASSERT_EQ(TextInsertStr(&t, "XYZ", 1, 2), 1);
    EXPECT_STREQ(t.text, "aXYbc");
}

TEST(TextBuf, SourceInsideTarget) {
    TextBuf t;
    EXPECT_TRUE(TextSet(&t, "abcdefghij"));
    ASSERT_EQ(TextAppend(&t, &t), 1);
    EXPECT_STREQ(t.text, "abcdefghijabcdefghij");
    // The first three characters, "abc", go in at index 2 of the same text. They must be taken as
    // they were before the tail moves, giving "ab", "abc", then "cdef" and so on.
    ASSERT_EQ(TextInsert(&t, &t, 2, 3), 1);
    EXPECT_STREQ(t.text, "ababccdefghijabcdefghij");
    // The length is 23, so -3 means index 20, and the negative count keeps two characters from
    // there. Target and source are the same buffer, so emptying the target must not lose them.
    ASSERT_EQ(TextAppendRange(&t, &t, -3, -2), 1);
    EXPECT_STREQ(t.text, "hi");
    // Appending its own text forces the storage to move.
    TextBuf u;
    EXPECT_TRUE(TextSet(&u, std::string(62, 'x').c_str()));
    // 62 characters plus 61 of its own make 123. The source pointer lies in the old storage, which
    // must stay readable until the copy is done.
    ASSERT_EQ(TextAppendStr(&u, u.text + 1), 1);
    EXPECT_EQ(u.view(), std::string(123, 'x'));
    // The source is the last three characters of the very buffer being overwritten.
    ASSERT_EQ(TextSet(&u, u.text + 120), 1);
    EXPECT_STREQ(u.text, "xxx");
}

TEST(TextBuf, DeleteAndTruncate) {
    struct Case {
        bool truncate;
        int32_t pos, count;
        int ok;
        const char* result;
    };
    // A negative pos counts from the end and is held at the start if it is still negative. A pos
    // equal to the length fails, even for a truncate that would change nothing. The count is
    // ignored in truncate rows.
    const Case cases[] = {
        {false, 2, 3, 1, "abfgh"},    {false, -1, 1, 1, "abcdefg"},
        {false, 5, 10, 1, "abcde"}, // past the end: truncate at pos
        {false, 5, 3, 1, "abcde"},  // exactly to the end
        {false, 2, 0, 1, "ab"},     // count < 1: truncate
        {false, 8, 1, 0, "abcdefgh"}, {false, -20, 2, 1, "cdefgh"},
        {true, 3, 0, 1, "abc"},       {true, -2, 0, 1, "abcdef"},
        {true, 8, 0, 0, "abcdefgh"},  {true, -100, 0, 1, ""},
    };
    for (const Case& c : cases) {
        TextBuf t;
        EXPECT_TRUE(TextSet(&t, "abcdefgh"));
        int ok = c.truncate ? TextTruncate(&t, c.pos) : TextDelete(&t, c.pos, c.count);
        EXPECT_EQ(ok, c.ok) << c.truncate << " " << c.pos << "," << c.count;
        EXPECT_STREQ(t.text, c.result) << c.truncate << " " << c.pos << "," << c.count;
        EXPECT_EQ(t.length, static_cast<int32_t>(std::strlen(c.result)));
    }
    TextBuf empty;
    // Position 0 is already the end of an empty text, so 0 is returned here as well. It need not
    // mean that something went wrong.
    EXPECT_EQ(TextTruncate(&empty, 0), 0);
    EXPECT_EQ(TextDelete(&empty, 0, 1), 0);
}

TEST(TextBuf, ResyncAfterDirectWrite) {
    TextBuf t;
    ASSERT_EQ(TextReserve(&t, 20), 1);
    // Writing straight into the storage leaves length out of date until TextResync measures the
    // text again.
    std::strcpy(t.text, "direct");
    TextResync(&t);
    EXPECT_EQ(t.length, 6);
    char area[4] = {'a', 'b', 'c', 'd'}; // no NUL: stops at the capacity
    TextBuf b(area, 4);
    // Restores the first byte in case attaching the area put a NUL there, so that all four bytes
    // are text.
    area[0] = 'a';
    TextResync(&b);
    EXPECT_EQ(b.length, 4);
}

TEST(TextBuf, AppendInt) {
    // The lowest value has no positive counterpart in 32 bits, so a conversion that simply negated
    // it would overflow.
    const int32_t values[] = {0, 7, -42, 2147483647, -2147483647 - 1};
    const char* texts[] = {"0", "7", "-42", "2147483647", "-2147483648"};
    for (size_t i = 0; i < std::size(values); ++i) {
        TextBuf t;
        ASSERT_EQ(TextAppendInt(&t, values[i]), 1);
        EXPECT_STREQ(t.text, texts[i]);
    }
}

TEST(TextBuf, LifeCycle) {
    TextBuf* t = TextNew("seed");
    ASSERT_NE(t, nullptr);
    // TextNew allocates the record as well as the storage, and both flags tell TextFree to release
    // both. The pointer must not be used after that.
    EXPECT_EQ(t->flags, kTextRecordOwned | kTextStorageOwned);
    EXPECT_STREQ(t->text, "seed");
    TextBuf* d = TextDup(t);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->text, "seed");
    // The duplicate has its own storage, so the two can be freed separately and in either order.
    EXPECT_NE(d->text, t->text);
    TextFree(t);
    TextFree(d);
    TextFree(nullptr);

    TextBuf* e = TextNew();
    ASSERT_NE(e, nullptr);
    // Without a seed only the record exists, and storage arrives with the first append. The
    // unique_ptr below then takes over the duty to call TextFree.
    EXPECT_EQ(e->text, nullptr);
    EXPECT_EQ(e->flags, kTextRecordOwned);
    std::unique_ptr<TextBuf, TextFreeDeleter> held(e);
    EXPECT_TRUE(TextAppendStr(held.get(), "x"));

    TextBuf s;
    ASSERT_EQ(TextInit(&s, "abc"), 1);
    EXPECT_EQ(s.length, 3);
    EXPECT_EQ(s.capacity, 64);
    TextFree(&s); // storage only; the record stays usable
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(TextAppendStr(&s, "again"), 1);
    EXPECT_STREQ(s.text, "again");
}

TEST(TextBuf, MoveHandsStorageOver) {
    TextBuf a;
    EXPECT_TRUE(TextSet(&a, "moved"));
    char* p = a.text;
    TextBuf b(std::move(a));
    // The same pointer shows that the storage changed hands without copying. The source loses its
    // flags too, so it cannot free what b now owns.
    EXPECT_EQ(b.text, p);
    EXPECT_EQ(a.text, nullptr);
    EXPECT_EQ(a.flags, 0u);
    TextBuf c;
    EXPECT_TRUE(TextSet(&c, "old"));
    // The target already has storage of its own here, which the move replaces.
    c = std::move(b);
    EXPECT_STREQ(c.text, "moved");
    EXPECT_EQ(b.length, 0);
}

TEST(TextFormat, Directives) {
    TextBuf s;
    TextView(&s, "buf");
    struct Case {
        std::string got;
        const char* want;
    };
    // Each call formats into a new buffer and copies the text out before that buffer goes away.
    auto fmt = [](auto... args) {
        TextBuf t;
        TextFormat(&t, args...);
        return std::string(t.c_str());
    };
    // "%s" takes a C string and prints null as nothing, while "%S" takes a TextBuf pointer. An
    // unknown letter still uses up an argument, so the arguments after it stay in step.
    const Case cases[] = {
        {fmt("100%%"), "100%"},
        {fmt("[%s][%s]", "a", static_cast<const char*>(nullptr)), "[a][]"},
        {fmt("[%S]", &s), "[buf]"},
        {fmt("%c%c", 'x', 'y'), "xy"},
        {fmt("%d|%5d|%-5d|%05d|%+d", -3, 42, 42, 42, 7), "-3|   42|42   |00042|+7"},
        {fmt("%x %X %08x %u", 255, 255, 0xbeef, 4000000000u), "ff FF 0000beef 4000000000"},
        {fmt("%.2f|%8.3f|%-6.1f|", 3.14159, 2.5, 1.0), "3.14|   2.500|1.0   |"},
        {fmt("%q", 12), "12"},         // an unknown letter takes an integer
        {fmt("5%! 6%-/"), "5%! 6%-/"}, // no letter after the flags: kept
        {fmt("end %"), "end %"},
        {fmt("%s=%d;%s", "k", 1, "v"), "k=1;v"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want);
}

TEST(TextFormat, LimitAppliesToTextNotNumbers) {
    TextBuf t;
    t.limit = 4;
    EXPECT_EQ(TextFormat(&t, "abcdef"), 4);
    EXPECT_STREQ(t.text, "abcd");
    // Four characters and five digits make 9, beyond the limit of 4. Once the text is that long,
    // "%s" and "%c" add nothing, and the returned length stays 9.
    EXPECT_EQ(TextFormat(&t, "%d", 12345), 9); // numbers are not cut
    EXPECT_STREQ(t.text, "abcd12345");
    EXPECT_EQ(TextFormat(&t, "%s%c", "x", 'y'), 9);
}

TEST(TextFormat, FailedReservationSkipsTheArgument) {
    char area[40];
    TextBuf t(area, sizeof area);
    EXPECT_TRUE(TextAppendStr(&t, "0123456789")); // 10 + 32 would pass the 40 bytes
    // "77" itself would fit, but a number reserves 32 bytes first and that fails. Its argument is
    // still passed over, so "%s" gets "s" and the length becomes 11.
    EXPECT_EQ(TextFormat(&t, "%d%s", 77, "s"), 11);
    EXPECT_STREQ(area, "0123456789s");
}

TEST(TextFormat, ReturnsLengthAndKeepsExisting) {
    TextBuf t;
    EXPECT_TRUE(TextSet(&t, "pre:"));
    // The result counts the text already there: 4 for "pre:" and 3 for "005".
    EXPECT_EQ(TextFormat(&t, "%03d", 5), 7);
    EXPECT_STREQ(t.text, "pre:005");
}

// Gives each test its own temporary file, which the system removes when it is closed. Fill must
// run before reading.
class TextReadLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        f_ = std::tmpfile();
        ASSERT_NE(f_, nullptr);
    }
    void TearDown() override { std::fclose(f_); }
    void Fill(const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), f_);
        // A stream open for both writing and reading must be repositioned between the two, and
        // this also puts reading at the start.
        std::rewind(f_);
    }
    std::FILE* f_ = nullptr;
};

TEST_F(TextReadLineTest, ReadsLineByLine) {
    std::string long_line(100, 'z');
    Fill("first\nsecond\r\n" + long_line + "\nlast");
    TextBuf t;
    EXPECT_EQ(TextReadLine(&t, 1024, f_), 6);
    EXPECT_STREQ(t.text, "first\n");
    // TextReadLine appends, so the text has to be emptied before each line that is to stand alone.
    EXPECT_TRUE(TextTruncate(&t, 0));
    EXPECT_EQ(TextReadLine(&t, 1024, f_), 8);
    EXPECT_STREQ(t.text, "second\r\n");
    EXPECT_TRUE(TextTruncate(&t, 0));
    EXPECT_EQ(TextReadLine(&t, 1024, f_), 101); // across several reservations
    EXPECT_EQ(t.view(), long_line + "\n");
    EXPECT_TRUE(TextTruncate(&t, 0));
    EXPECT_EQ(TextReadLine(&t, 1024, f_), 4);
    EXPECT_STREQ(t.text, "last");
    // At the end of the stream the result is 0 and the earlier text stays, so the return value is
    // what tells the caller to stop.
    EXPECT_EQ(TextReadLine(&t, 1024, f_), 0);
    EXPECT_STREQ(t.text, "last");
}

TEST_F(TextReadLineTest, StopsAtMaxMinusTwo) {
    Fill("abcdefghij\n");
    TextBuf t;
    EXPECT_TRUE(TextSet(&t, ">"));
    // A max of 6 allows four new characters, and the ">" already present is not counted. The next
    // call continues in the middle of the line.
    EXPECT_EQ(TextReadLine(&t, 6, f_), 4);
    EXPECT_STREQ(t.text, ">abcd");
    EXPECT_EQ(TextReadLine(&t, 100, f_), 7); // the rest of the line
    EXPECT_STREQ(t.text, ">abcdefghij\n");
    // A max of 2 leaves no room for a character, so 0 would be returned even if the stream had
    // more.
    EXPECT_EQ(TextReadLine(&t, 2, f_), 0);
}

TEST_F(TextReadLineTest, StopsAtTheLimit) {
    Fill("abcdefgh\n");
    TextBuf t;
    t.limit = 5;
    EXPECT_EQ(TextReadLine(&t, 100, f_), 5);
    EXPECT_STREQ(t.text, "abcde");
    // The text is already at its limit, so 0 comes back although the line was not finished. It
    // does not prove that the stream has ended.
    EXPECT_EQ(TextReadLine(&t, 100, f_), 0);
}

TEST_F(TextReadLineTest, BorrowedBufferStopsWhenFull) {
    Fill(std::string(100, 'q') + "\n");
    char area[64];
    TextBuf t(area, sizeof area);
    EXPECT_TRUE(TextAppendStr(&t, "x")); // room for 62 more; then 63 + 33 cannot be reserved
    int got = TextReadLine(&t, 1000, f_);
    // Running out of room is not reported as an error: the call returns the 62 characters it
    // stored, which with "x" and the NUL fill all 64 bytes.
    EXPECT_EQ(got, 62);
    EXPECT_EQ(t.length, 63);
    EXPECT_EQ(std::strlen(area), 63u);
}

} // namespace
} // namespace sievo
