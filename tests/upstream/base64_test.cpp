/*
 * Checks Base64 in both directions against known pairs, and checks that malformed text is refused
 * with an emptied result.
 */
#include "upstream/base64.h"

#include <gtest/gtest.h>

namespace sievo {
namespace {

TEST(Base64, KnownValuesBothWays) {
    // The last plain text needs its explicit length because it contains a zero byte. Its bits ff
    // 00 fe split into 63, 48, 3 and 62, which are "/wD+".
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"user:pass", "dXNlcjpwYXNz"},
        {":", "Og=="},
        {std::string("\xff\x00\xfe", 3), "/wD+"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(Base64Encode(plain), encoded);
        std::string back;
        ASSERT_EQ(Base64Decode(encoded, &back), 1) << encoded;
        EXPECT_EQ(back, plain);
    }
    std::string back;
    EXPECT_EQ(Base64Decode("Zm8", &back), 1); // padding left out
    EXPECT_EQ(back, "fo");
}

TEST(Base64, RefusesWhatNoEncodingHolds) {
    for (const char* text : {"Zm9v!", "Z", "Zm=v", "key-0a1b", "a b=", "Zm9v\n"}) {
        // Starts non-empty to prove that a refusal clears it.
        std::string out = "old";
        EXPECT_EQ(Base64Decode(text, &out), 0) << text;
        EXPECT_TRUE(out.empty()) << text;
    }
}

} // namespace
} // namespace sievo
