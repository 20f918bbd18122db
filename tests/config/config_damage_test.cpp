// Configuration files that are not what they claim: what is dropped is reported, and a save
// over a file that was not read whole keeps the file as it was.

#include "config/config_damage.h"
#include "config_fixture.h"

#include <sys/stat.h>

namespace sievo {
namespace {

using ConfigDamage = ConfigTest;

TEST_F(ConfigDamage, BytesNoReaderTakesAreReported) {
    struct Case {
        const char* what;
        std::string text;
        std::string drop; // a part of the one report expected, "" for none
    };
    const Case cases[] = {
        {"plain text", "[Global]\nEnable = TRUE\n", ""},
        {"CR LF lines and tabs", "[Global]\r\nEnable\t= TRUE\r\n", ""},
        {"no line end at the end", "[Global]\nEnable = TRUE", ""},
        {"NUL bytes", std::string("[Global]\nEnable = TRUE\n") + '\0' + "x\n",
         "file|line 3|holds a NUL byte"},
        {"binary", "[Global]\n\x01\x02\x7f\x1b[1m\n", "file|line 2|holds control bytes"},
        {"a 1 MB line", "[Global]\nAutoRun = \"" + std::string(1 << 20, 'a') + "\"\nEnable = TRUE\n",
         "file|line 2|longer than a line may be"},
    };
    for (const Case& c : cases) {
        drops_.clear();
        ListenForDrops();
        ASSERT_EQ(Load(c.text), 1) << c.what;
        SetConfigDropSink(nullptr);
        if (c.drop.empty()) {
            EXPECT_TRUE(drops_.empty()) << c.what << ": " << (drops_.empty() ? "" : drops_[0]);
            EXPECT_TRUE(ReadWhole(home_.slash() + "load.cfg")) << c.what;
        } else {
            ASSERT_FALSE(drops_.empty()) << c.what;
            EXPECT_EQ(drops_[0].rfind(c.drop, 0), 0u) << c.what << ": " << drops_[0];
            EXPECT_FALSE(ReadWhole(home_.slash() + "load.cfg")) << c.what;
        }
    }
    // What follows the damage still loads.
    ASSERT_EQ(Load(std::string("[Global]\n") + '\0' + "\nEnable = FALSE\nClientTimeout = 33\n"), 1);
    EXPECT_EQ(gApp.ClientTimeout, 33);
}

TEST_F(ConfigDamage, ASaveOverAFileNotReadWholeKeepsIt) {
    const std::string original =
        std::string("[Global]\nClientTimeout = 21\n\x01\x02 binary tail\0\xff\n", 45);
    const std::string path = Write("user.cfg", original);
    ASSERT_EQ(ReadConfig(path, kFullLoad), 1);
    ASSERT_EQ(WriteConfig(path), 1);
    EXPECT_EQ(Read(path + ".keep"), original) << "the user's file was not kept";
    EXPECT_NE(Read(path).find("ClientTimeout = 21\n"), std::string::npos);
    // Once kept, later saves replace the file as usual, and a second damaged load keeps anew.
    ASSERT_EQ(WriteConfig(path), 1);
    struct stat st {};
    EXPECT_NE(stat((path + ".keep2").c_str(), &st), 0);
    Write("user.cfg", original);
    ASSERT_EQ(ReadConfig(path, kFullLoad), 1);
    ASSERT_EQ(WriteConfig(path), 1);
    EXPECT_EQ(Read(path + ".keep2"), original);
    // A clean file is replaced without a copy.
    const std::string clean = Write("clean.cfg", "[Global]\nEnable = TRUE\n");
    ASSERT_EQ(ReadConfig(clean, kFullLoad), 1);
    ASSERT_EQ(WriteConfig(clean), 1);
    EXPECT_NE(stat((clean + ".keep").c_str(), &st), 0);
}

} // namespace
} // namespace sievo
