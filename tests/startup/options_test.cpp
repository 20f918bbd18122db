/*
 * Checks ParseOptions on accepted and refused command lines, and UsageText against the options and
 * tool commands it has to name. The cases go through Parse, which adds the program name in front.
 * A result of 1 means the Options are filled in; 0 means refused, with the reason in the error
 * string.
 */
#include "startup/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace sievo {
namespace {

// Takes args by value because it inserts argv[0]; the cases then list just what follows the
// program name.
int Parse(std::vector<const char*> args, Options* out, std::string* error) {
    args.insert(args.begin(), "sievomat");
    return ParseOptions(int(args.size()), args.data(), out, error);
}

TEST(Options, AcceptsTheDocumentedForms) {
    Options o;
    std::string err;
    ASSERT_EQ(Parse({"--headless", "--home", "/tmp", "--port", "9090", "--log", "page.htm"}, &o, &err), 1)
        << err;
    EXPECT_TRUE(o.headless);
    EXPECT_TRUE(o.log);
    EXPECT_EQ(o.home, "/tmp");
    EXPECT_EQ(o.port, 9090);
    EXPECT_TRUE(o.has_arg);
    EXPECT_EQ(o.arg, "page.htm");

    // The same Options object is parsed into again, so has_arg and port must fall back to their
    // defaults and not keep page.htm and 9090.
    ASSERT_EQ(Parse({}, &o, &err), 1);
    EXPECT_FALSE(o.has_arg);
    EXPECT_EQ(o.port, 0);

    // After "--" an argument may start with a dash.
    ASSERT_EQ(Parse({"--", "-odd-name.cfg"}, &o, &err), 1);
    EXPECT_EQ(o.arg, "-odd-name.cfg");

    // 1 and 65535 are the ends of the accepted range; the refused list below has 0 and 65536 just
    // outside it.
    ASSERT_EQ(Parse({"--port", "1"}, &o, &err), 1);
    EXPECT_EQ(o.port, 1);
    ASSERT_EQ(Parse({"--port", "65535"}, &o, &err), 1);
    EXPECT_EQ(o.port, 65535);
    ASSERT_EQ(Parse({"--version"}, &o, &err), 1);
    EXPECT_TRUE(o.version);
    ASSERT_EQ(Parse({"--help"}, &o, &err), 1);
    EXPECT_TRUE(o.help);
}

TEST(Options, RefusesBadInputWithAReason) {
    const std::vector<std::vector<const char*>> bad = {
        {"--bogus"},         {"-x"},
        {"--port"},          {"--port", "0"},
        {"--port", "65536"}, {"--port", "70000"},
        {"--port", "-1"},    {"--port", "80a"},
        {"--port", ""},      {"--home"},
        {"--home", ""},      {"one.cfg", "two.cfg"},
    };
    for (const auto& args : bad) {
        Options o;
        std::string err;
        EXPECT_EQ(Parse(args, &o, &err), 0) << args[0];
        EXPECT_FALSE(err.empty()) << args[0];
    }
}

TEST(Options, UsageNamesEveryOption) {
    std::string u = UsageText();
    for (const char* word : {"--headless", "--home", "--port", "--log", "--help", "--version"})
        EXPECT_NE(u.find(word), std::string::npos) << word;
    // The table has no count; an entry with a null name ends it.
    for (const ToolCommand* t = kToolCommands; t->name; ++t)
        EXPECT_NE(u.find(t->name), std::string::npos);
    EXPECT_EQ(u.find(" \n"), std::string::npos) << u; // no line ends in a blank
}

} // namespace
} // namespace sievo
