/*
 * Checks that the version string holds at least one dot.
 */
#include "core/version.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(Version, IsDotted) {
    EXPECT_EQ(std::strchr(sievo::kVersion, '.') != nullptr, true);
}
