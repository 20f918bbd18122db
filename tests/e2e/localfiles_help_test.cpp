// The help pages that ship in help/: a page for every topic the program opens, links that lead
// somewhere, and configuration examples that the real program reads without dropping anything.

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace sievo {
namespace {

namespace fs = std::filesystem;

// Reads the shipped help pages from disk and checks them as plain text, with regular expressions
// and string searches rather than an HTML parser. Pages() loads the folder into a map that the
// link test and the example test walk. Links are resolved against the files and the id attributes
// of the target page. Preformatted blocks that look like configuration are unescaped, written to a
// temporary home and handed to the built program. Both of those tests end with a minimum count, so
// a pattern that stops matching fails instead of passing with nothing checked.
const std::string kHelpDir = std::string(SIEVOMAT_BIN_DIR) + "/help/";

std::string Unescape(std::string s) {
    // The ampersand entity comes last. Decoded first, "&amp;lt;" would turn into "&lt;" and then
    // into "<", while the page means the literal text "&lt;".
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities)
        for (std::size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::strlen(from), to);
    return s;
}

// Turns %XX into one byte, so "a%20b" becomes "a b". A percent sign with fewer than two characters
// after it is copied as it is. The two characters must start with a hex digit, because std::stoi
// throws otherwise.
std::string UrlDecode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Every page of the help folder, by file name.
std::map<std::string, std::string> Pages() {
    std::map<std::string, std::string> pages;
    for (const auto& e : fs::directory_iterator(kHelpDir))
        if (e.path().extension() == ".html")
            pages[e.path().filename().string()] = test::Slurp(e.path().string());
    return pages;
}

TEST(LocalFilesHelp, EveryTopicTheProgramOpensHasItsPage) {
    for (const char* topic :
         {"Contents", "Welcome", "Mainscreen", "Log", "Web Page Filters", "Default Web Filters",
          "Web Page Filter Editor", "HTTP Header Filters", "Default Header Filters", "Header Filter Editor",
          "External Proxy Dialog", "Configuration Dialog", "Matching Test Window", "Matching Expressions",
          "Blocklists", "URL Commands"})
        EXPECT_TRUE(fs::is_regular_file(kHelpDir + topic + ".html")) << topic;
}

TEST(LocalFilesHelp, LinksBetweenThePagesLeadSomewhere) {
    const auto pages = Pages();
    ASSERT_FALSE(pages.empty());
    // Group 1 is the file and group 3 the fragment. The colon is excluded from the file part, so
    // links with a scheme such as http: do not match and are not checked.
    const std::regex href("<a href=\"([^\"#:]*)(#([^\"]*))?\"");
    const std::regex id("id=\"([^\"]+)\"");
    int links = 0;
    for (const auto& [name, text] : pages) {
        for (std::sregex_iterator it(text.begin(), text.end(), href), end; it != end; ++it) {
            // A link that is only a fragment, like "#top", points into the page it stands on.
            const std::string target = (*it)[1].str().empty() ? name : UrlDecode((*it)[1]);
            // Fatal, so that a missing page ends the test here with a message and does not reach
            // pages.at() below, which would throw.
            ASSERT_TRUE(fs::is_regular_file(kHelpDir + target)) << name << " links to " << target;
            links++;
            if (!(*it)[3].matched) continue;
            std::set<std::string> ids;
            // Pages() keeps only .html files, so at("help.css") would throw; the linking page's
            // own text is searched for that target.
            const std::string& linked = target == "help.css" ? text : pages.at(target);
            for (std::sregex_iterator i(linked.begin(), linked.end(), id), e; i != e; ++i)
                ids.insert((*i)[1]);
            EXPECT_TRUE(ids.count((*it)[3])) << name << " links to " << target << "#" << (*it)[3];
        }
    }
    EXPECT_GT(links, 50);
}

TEST(LocalFilesHelp, ConfigurationExamplesLoadWithoutLosingARecord) {
    ASSERT_TRUE(fs::exists(std::string(SIEVOMAT_BIN_DIR) + "/sievomat"));
    test::TempDir home;
    home.Write("default.cfg", "");
    int examples = 0;
    for (const auto& [name, text] : Pages()) {
        for (std::size_t at = 0; (at = text.find("<pre>", at)) != std::string::npos;) {
            const std::size_t stop = text.find("</pre>", at);
            ASSERT_NE(stop, std::string::npos) << name;
            // The 5 is the length of "<pre>": the block starts behind the tag and ends just before
            // "</pre>".
            const std::string block = Unescape(text.substr(at + 5, stop - at - 5));
            at = stop;
            // rfind with position 0 is a prefix test. Blocks that do not open with one of these
            // two section names are other samples and are not counted.
            if (block.rfind("[Patterns]", 0) != 0 && block.rfind("[HTTP headers]", 0) != 0) continue;
            const std::string file = home.Write("example" + std::to_string(++examples) + ".cfg", block);
            const test::ToolResult r = test::RunTool(
                {std::string(SIEVOMAT_BIN_DIR) + "/sievomat", "--home", home.path(), "--check", file}, 20000);
            EXPECT_EQ(r.exit, 0) << name << ":\n" << block << "\n" << r.output;
            // The leading space keeps a count such as "10 header filters, 0 web filters" from
            // being taken for an empty result.
            EXPECT_EQ(r.output.find(" 0 header filters, 0 web filters"), std::string::npos)
                << name << r.output;
        }
    }
    EXPECT_GE(examples, 6);
}

} // namespace
} // namespace sievo
