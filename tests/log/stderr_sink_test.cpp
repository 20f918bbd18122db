/*
 * Checks what the sink prints for a line: a time stamp, then the text without its first letter,
 * coloured by that letter when colour is on. The tests print to a temporary file, read it back and
 * strip the stamps, as the clock makes them differ from run to run.
 */
#include "log/stderr_sink.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace sievo {
namespace {

std::string Written(int colour, std::initializer_list<const char*> lines) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    StderrSink sink(f, colour);
    for (const char* l : lines)
        sink.LogLineAdded(l, false);
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;)
        s.push_back(static_cast<char>(c));
    std::fclose(f);
    return s;
}

// The lines without their time stamps, after checking that each non-empty one has its stamp.
std::string Unstamped(const std::string& text) {
    // The first group holds the line start, so $1 can put the line break back. The dim codes
    // around the stamp are optional because plain output has none.
    const std::regex stamp("(^|\n)(\x1b\\[2m)?[0-9]{2}:[0-9]{2}:[0-9]{2}(\x1b\\[0m)? ");
    std::size_t lines = 0, stamps = 0;
    // The text has to end in a line feed: after the last one the next position equals the size,
    // and the loop ends.
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        if (text[at] != '\n') lines++;
    for (std::sregex_iterator it(text.begin(), text.end(), stamp), end; it != end; ++it)
        stamps++;
    EXPECT_EQ(stamps, lines) << text;
    return std::regex_replace(text, stamp, "$1");
}

TEST(StderrSink, PlainDropsTheLetter) {
    EXPECT_EQ(Unstamped(Written(0, {"Rbad", "W", "wminor", "Xother"})), "bad\n\nminor\nother\n");
    // With -1 the sink decides by itself, and a temporary file is no terminal, so no colour codes
    // appear.
    EXPECT_EQ(Unstamped(Written(-1, {"Gnot a terminal"})), "not a terminal\n");
}

// Readable on light and dark terminals: no bold white, the events in the terminal's own colour.
TEST(StderrSink, ColoursByLetter) {
    struct Case {
        const char* line;
        const char* want;
    };
    const Case cases[] = {
        {"Rred", "\033[31mred\033[0m\n"},         {"Wwhite", "\033[39mwhite\033[0m\n"},
        {"wgrey", "\033[2mgrey\033[0m\n"},        {"Ggreen", "\033[32mgreen\033[0m\n"},
        {"Yyellow", "\033[33myellow\033[0m\n"},   {"Ccyan", "\033[36mcyan\033[0m\n"},
        {"Vmagenta", "\033[35mmagenta\033[0m\n"}, {"Bblue", "\033[34mblue\033[0m\n"},
        {"zother", "\033[39mother\033[0m\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Unstamped(Written(1, {c.line})), c.want) << c.line;
}

} // namespace
} // namespace sievo
