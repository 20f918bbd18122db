/*
 * Formats onto a TextBuf that already holds "ab"; the 17 returned counts the whole text, not the
 * 15 bytes added.
 */
#include "match/text_buf.h"

#include <gtest/gtest.h>

namespace sievo {
namespace {

TEST(TextBuf, AppendAndFormat) {
    TextBuf t;
    ASSERT_EQ(TextAppendStr(&t, "ab"), 1);
    TextBuf s;
    TextView(&s, "cd");
    EXPECT_EQ(TextFormat(&t, "%s-%S-%c-%d-%03x-%%", "x", &s, 'q', -5, 10), 17);
    EXPECT_STREQ(t.c_str(), "abx-cd-q--5-00a-%");
}

} // namespace
} // namespace sievo
