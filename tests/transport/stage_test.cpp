#include "support/script_conn.h"
#include "transport/stage.h"

#include <gtest/gtest.h>

#include <string>

namespace sievo {
namespace {

using test::ReadAll;
using test::ScriptConn;

// A stage that upper-cases what it reads, so that reads through it are told apart from reads
// that skip it.
int UpperRead(Stage& st, char* dst, int n) {
    char buf[64];
    int r = PassRead(st, buf, std::min(n, 64));
    for (int i = 0; i < r; ++i)
        if (dst) dst[i] = static_cast<char>(buf[i] >= 'a' && buf[i] <= 'z' ? buf[i] - 32 : buf[i]);
    return r;
}

Stage* PushUpper(Conn& c, StageKind kind = StageKind::SourceStage) {
    Stage* st = NewStage(c, kind);
    st->read = UpperRead;
    return PushStage(st);
}

TEST(Stage, StandardPeekServesLaterReads) {
    ScriptConn c({"abc", "def"});
    Stage* up = PushUpper(c);
    char b[8];
    EXPECT_EQ(ChainPeek(c, b, 2), 2);
    EXPECT_EQ(std::string(b, 2), "AB");
    // A second peek sees the same held bytes.
    EXPECT_EQ(ChainPeek(c, b, 8), 2);
    EXPECT_EQ(std::string(b, 2), "AB");
    EXPECT_EQ(ChainRead(c, b, 1), 1);
    EXPECT_EQ(b[0], 'A');
    EXPECT_NE(up->read, UpperRead);         // still serving the held byte
    EXPECT_EQ(ChainRead(c, nullptr, 5), 1); // uses up the last held byte only
    EXPECT_EQ(up->read, UpperRead);
    EXPECT_EQ(ReadAll(c), "CDEF");
}

TEST(Stage, PeekAtTheEndHoldsNothing) {
    ScriptConn c;
    Stage* up = PushUpper(c);
    char b[4];
    EXPECT_EQ(ChainPeek(c, b, 4), 0);
    EXPECT_EQ(up->read, UpperRead);
    EXPECT_EQ(up->peek_held, 0);
}

TEST(Stage, PushFindAndDestroy) {
    ScriptConn c({"xy"});
    Stage* a = PushUpper(c, StageKind::InflateStage);
    Stage* b = PushUpper(c, StageKind::PostLogStage);
    EXPECT_EQ(c.chain, b);
    EXPECT_EQ(b->next, a);
    EXPECT_EQ(a->next, c.base);
    EXPECT_EQ(FindStage(c.chain, StageKind::InflateStage), a);
    EXPECT_EQ(FindStage(c.chain, StageKind::BaseStage), c.base);
    EXPECT_EQ(FindStage(a, StageKind::PostLogStage), nullptr); // only inward

    a->destroy(*a); // from the middle
    EXPECT_EQ(b->next, c.base);
    b->destroy(*b); // the outermost
    EXPECT_EQ(c.chain, c.base);
    EXPECT_EQ(ReadAll(c), "xy");
}

TEST(Stage, ControlStopsAtItsKind) {
    ScriptConn c;
    Stage* a = PushUpper(c, StageKind::InflateStage);
    a->control = [](Stage&, StageKind, intptr_t x, intptr_t y) -> intptr_t { return x + y; };
    PushUpper(c, StageKind::SourceStage);
    EXPECT_EQ(c.chain->control(*c.chain, StageKind::PostLogStage, 2, 3), 5);
    EXPECT_EQ(c.chain->control(*c.chain, StageKind::SourceStage, 2, 3), 0);
}

TEST(Stage, ConnFreesItsStages) {
    // Runs under the sanitizers: the stages and the base stage must not leak.
    ScriptConn c;
    PushUpper(c);
    PushUpper(c);
    DestroyStages(c);
    EXPECT_EQ(c.chain, nullptr);
    EXPECT_EQ(c.base, nullptr);
    EXPECT_LT(ChainRead(c, nullptr, 1), 0);
}

} // namespace
} // namespace sievo
