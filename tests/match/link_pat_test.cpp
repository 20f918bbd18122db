/*
 * Exercises the linked chain of LinkPat nodes through lookup, copy and free, the message and exit
 * code when memory runs out, and the web filter counter under eight threads. The chain test builds
 * one list of three nodes and passes it through the operations in turn, so the frees have to come
 * last.
 */
#include "match/fatal_box.h"
#include "match/link_pat.h"
#include "match/web_filters_in_use.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace sievo {
namespace {

// i must lie in 0 to 7, the size of slots. Equal values of i give equal pointers, which the check
// of the copied list relies on.
Pattern* Fake(int i) {
    // Nodes never look at their Patterns, so any distinct addresses will do.
    static char slots[8];
    return reinterpret_cast<Pattern*>(&slots[i]);
}

TEST(LinkPat, ChainOperations) {
    LinkPat* c = LinkNew(Fake(2), nullptr);
    LinkPat* b = LinkNew(Fake(1), c);
    LinkPat* a = LinkNew(Fake(0), b);
    EXPECT_EQ(a->user, 0u);
    EXPECT_EQ(LinkFindPrev(a, c), b);
    EXPECT_EQ(LinkFindPrev(a, b), a);
    EXPECT_EQ(LinkFindPrev(a, a), nullptr);
    LinkPat stranger;
    EXPECT_EQ(LinkFindPrev(a, &stranger), nullptr);
    EXPECT_EQ(LinkFindPrev(a, nullptr), nullptr);

    LinkPat* copy = nullptr;
    EXPECT_EQ(LinkCopyList(&copy, a), 3);
    int i = 0;
    for (LinkPat* p = copy; p; p = p->next, ++i) {
        EXPECT_EQ(p->pat, Fake(i));
        EXPECT_NE(p, a);
        EXPECT_NE(p, b);
        EXPECT_NE(p, c);
    }
    EXPECT_EQ(i, 3);
    EXPECT_EQ(LinkFreeList(copy), 1);
    EXPECT_EQ(LinkFreeList(a), 1);

    // Starts out non-null, so the check below shows that copying an empty list writes null to the
    // target.
    LinkPat* empty = a;
    EXPECT_EQ(LinkCopyList(&empty, nullptr), 0);
    EXPECT_EQ(empty, nullptr);
    EXPECT_EQ(LinkFreeList(nullptr), 1);
}

TEST(LinkPatDeathTest, OutOfMemoryTellsTheUserAndExits) {
    EXPECT_EXIT(FatalBox(kLinkNoMemory), ::testing::ExitedWithCode(1),
                "Sievomat Application Error.*Not enough memory to create new LinkPat!");
}

TEST(WebFiltersInUse, CountsFromManyThreads) {
    int base = WebFiltersInUse(0);
    std::vector<std::thread> threads;
    // Every +1 is paired with a -1, so one lost update in the 160000 calls would leave the count
    // away from base.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i) {
                WebFiltersInUse(1);
                WebFiltersInUse(-1);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(WebFiltersInUse(0), base);
    EXPECT_EQ(WebFiltersInUse(1), base + 1);
    EXPECT_EQ(WebFiltersInUse(-1), base);
}

} // namespace
} // namespace sievo
