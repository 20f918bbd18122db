#include "log/stderr_sink.h"

#include <gtest/gtest.h>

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

TEST(StderrSink, PlainDropsTheLetter) {
    EXPECT_EQ(Written(0, {"Rbad", "W", "wminor", "Xother"}), "bad\n\nminor\nother\n");
    EXPECT_EQ(Written(-1, {"Gnot a terminal"}), "not a terminal\n");
}

TEST(StderrSink, ColoursByLetter) {
    struct Case {
        const char* line;
        const char* want;
    };
    const Case cases[] = {
        {"Rred", "\033[31mred\033[0m\n"},         {"Wwhite", "\033[1;37mwhite\033[0m\n"},
        {"wgrey", "\033[37mgrey\033[0m\n"},       {"Ggreen", "\033[32mgreen\033[0m\n"},
        {"Yyellow", "\033[33myellow\033[0m\n"},   {"Ccyan", "\033[36mcyan\033[0m\n"},
        {"Vmagenta", "\033[35mmagenta\033[0m\n"}, {"Bblue", "\033[34mblue\033[0m\n"},
        {"zother", "\033[1;37mother\033[0m\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written(1, {c.line}), c.want) << c.line;
}

} // namespace
} // namespace sievo
