// Commands that read ahead in the page ($AV, $NEST, $TST without a pattern, the URL parts,
// $LST) give the same result whether the text is in memory or arrives through the input
// connection in pieces.

#include "command_env.h"
#include "support/script_conn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

using test::CommandEnv;
using test::MemLists;
using test::ScriptConn;

// The end of expr over text delivered in pieces of n bytes, -1 for no match.
long Streamed(CommandEnv& env, const MatchExpr* e, const std::string& text, size_t n) {
    ScriptConn in;
    in.Feed(text, n);
    in.request = env.conn().request;
    in.status = env.conn().status;
    in.content_kind = 2;
    std::vector<char> buf(1 << 16);
    BufferDesc desc{buf.data(), static_cast<int>(buf.size())};
    MatchState& st = env.st;
    st.input = &in;
    st.buffer = &desc;
    st.position = st.read_pos = buf.data();
    st.available = buf.data();
    st.end = buf.data() + buf.size() - 2;
    MatchReset(st);
    const char* r = MatchRun(st, e);
    st.input = &env.conn();
    return r ? r - buf.data() : -1;
}

TEST(CommandsStreamed, SameEndInPieces) {
    MemLists lists;
    lists.Add("ads", {"banner.*", "*.ads.invalid"});
    const struct {
        const char* expr;
        const char* text;
    } cases[] = {
        {"$AV(*foo*)>", "\"a foo b\">"},
        {"$AV(*foo*)", "a foo"},
        {"$AVQ(\"*')!", "'x\\'y'!"},
        {"$NEST(<div,</div>)y", "<div><div>x</div></div>y"},
        {"<div$INEST(<div,</div>)", "<div><div>x</div></div>y"},
        {"$NEST(<b,*x*,</b>)", "<b>\"q</b>\"axb</b>"},
        {"$TST(x)!", "ABC!"},
        {"\\h/", "cdn.example.invalid/"},
        {"\\p.", "/dir/sub/page.html."},
        {"$LST(ads)/", "x.ads.invalid/"},
    };
    for (const auto& c : cases) {
        CommandEnv env;
        env.Var("x", "abc");
        long in_memory = env.Match(c.expr, c.text);
        ExprPtr e(CompileExpr(c.expr));
        ASSERT_TRUE(e) << c.expr;
        for (size_t n : {1, 2, 3, 7})
            EXPECT_EQ(Streamed(env, e.get(), c.text, n), in_memory) << c.expr << " in pieces of " << n;
    }
}

} // namespace
} // namespace sievo
