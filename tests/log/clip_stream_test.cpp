/*
 * Checks the clipboard opened as a C stream, in both directions. What is written collects in the
 * stream and reaches the clipboard when the stream closes, with its line ends as CR LF; a read
 * stream gives the text back with plain line feeds. The tests share one desktop clipboard, so a
 * test that depends on its earlier contents sets them first.
 */
#include "log/clip_stream.h"

#include "log/log_desktop.h"
#include "text/text_buf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

std::string ReadAll(std::FILE* f) {
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;)
        s.push_back(static_cast<char>(c));
    return s;
}

TEST(ClipOpen, WriteThenReadRoundTrip) {
    (void)DesktopClipboardSet(""); // setup
    {
        ClipStream out(ClipOpen(kClipWrite));
        ASSERT_TRUE(out);
        std::fputs("[Patterns]\nName = \"x\"\n", out.get());
        // A line that already ends in CR LF must not come out with a second CR.
        std::fputs("already\r\nmixed\n", out.get());
        EXPECT_EQ(DesktopClipboardGet(), ""); // nothing until the stream is closed
    }
    EXPECT_EQ(DesktopClipboardGet(), "[Patterns]\r\nName = \"x\"\r\nalready\r\nmixed\r\n");

    ClipStream in(ClipOpen(kClipRead));
    ASSERT_TRUE(in);
    EXPECT_EQ(ReadAll(in.get()), "[Patterns]\nName = \"x\"\nalready\nmixed\n");
}

// A CR without a line feed is no line end: it stays inside the line. The last line needs no ending
// to be returned.
TEST(ClipOpen, ReadsLinesWithTheLineReader) {
    (void)DesktopClipboardSet("one\r\ntwo\rhalf\r\nlast"); // setup
    ClipStream in(ClipOpen(kClipRead));
    ASSERT_TRUE(in);
    TextBuf t;
    std::vector<std::string> lines;
    while (TextReadLine(&t, 256, in.get()) > 0) {
        lines.emplace_back(t.c_str());
        EXPECT_TRUE(TextTruncate(&t, 0));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one\n", "two\rhalf\n", "last"}));
}

TEST(ClipOpen, EmptyWriteLeavesClipboardAlone) {
    (void)DesktopClipboardSet("keep me"); // setup
    ClipStream out(ClipOpen(kClipWrite));
    ASSERT_TRUE(out);
    out.reset();
    EXPECT_EQ(DesktopClipboardGet(), "keep me");
}

TEST(ClipOpen, EmptyClipboardReadsNothing) {
    (void)DesktopClipboardSet(""); // setup
    ClipStream in(ClipOpen(kClipRead));
    ASSERT_TRUE(in);
    EXPECT_EQ(std::fgetc(in.get()), EOF);
}

// The explicit length 14 carries the NUL and hidden into the clipboard; without it the string
// would end at visible.
TEST(ClipOpen, TextEndsAtFirstNul) {
    (void)DesktopClipboardSet(std::string("visible\0hidden", 14)); // setup
    ClipStream in(ClipOpen(kClipRead));
    ASSERT_TRUE(in);
    EXPECT_EQ(ReadAll(in.get()), "visible");
}

// The 20000 lines come to 208890 bytes.
TEST(ClipOpen, LargeWrite) {
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + std::to_string(i) + "\n";
    {
        ClipStream out(ClipOpen(kClipWrite));
        ASSERT_TRUE(out);
        std::fwrite(big.data(), 1, big.size(), out.get());
    }
    ClipStream in(ClipOpen(kClipRead));
    EXPECT_EQ(ReadAll(in.get()), big);
}

TEST(ClipOpen, BadModeFails) {
    EXPECT_EQ(ClipOpen(7), nullptr);
}

} // namespace
} // namespace sievo
