// The matching side of the $COMMANDS: what each yields at the point of the match, and the
// effects on the request, the state, the lists and the user.

#include "command_env.h"
#include "support/log_capture.h"

#include "match/command_hooks.h"
#include "match/link_pat.h"
#include "platform/lock_table.h"
#include "proxy/proxy_hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sievo {
namespace {

using test::CommandEnv;
using test::MemLists;

// The end is the offset just behind the match, so 0 is a match that consumes nothing, as for a
// command that only tests.
struct MatchCase {
    const char* expr;
    const char* text;
    long end; // -1: no match
};

// Each case gets its own CommandEnv, since a match can change variables, flags and the request.
// The setup is a plain function pointer, so the lambdas passed in cannot capture.
void RunCases(const std::vector<MatchCase>& cases, void (*setup)(CommandEnv&)) {
    for (const auto& c : cases) {
        CommandEnv env;
        setup(env);
        EXPECT_EQ(env.Match(c.expr, c.text), c.end) << c.expr << " over " << c.text;
    }
}

// Commands that test the request consume no input, so $TYPE(htm)x ends at 1 by its x alone. The
// backslash codes match parts of the request in the text: the path /dir/sub/page.html has 18
// characters, and with the dot the match ends at 19. $CON(2,2,4) takes 7 / 4 = 1, then 1 % 2 = 1,
// which is 2 - 1.
TEST(CommandMatch, RequestTests) {
    RunCases(
        {
            {"$TYPE(htm)x", "x", 1},
            {"$TYPE(js)x", "x", -1},
            {"$CON(2,3)x", "x", 1}, // ConnId 7: 7 % 3 = 1 = 2 - 1
            {"$CON(1,3)x", "x", -1},
            {"$CON(2,2,4)x", "x", 1}, // (7 / 4) % 2 = 1
            {"$CON(1,2,4)x", "x", -1},
            {"$URL(http:)", "", 0}, // a prefix is enough
            {"$URL(https:)", "", -1},
            {"$RESP(200*)", "", 0},
            {"$IHDR(Host:www.*)", "", 0},
            {"$OHDR(Accept:*)", "", -1},
            {"\\p.", "/DIR/sub/page.html.", 19},
            {"\\q!", "?Q=1!", 5},
            {"x\\a", "x", 1}, // no fragment: matches empty
            {"\\u", "http://www.example.invalid/dir/sub/page.html?q=1", 48},
            {"\\h/", "www.example.invalid/", 20},
            {"\\h/", "cdn.EXAMPLE.invalid/", 20}, // the last two labels decide
            {"\\h", "example.invalid>", 15},
            {"\\h", "www.other.invalid", -1},
            {"\\h", "\"www.example.invalid\"", -1},
        },
        [](CommandEnv& env) {
            EXPECT_TRUE(HeaderAppend(env.conn().headers, "Host", "www.example.invalid"));
        });
}

TEST(CommandMatch, OwnHostAddress) {
    CommandEnv env;
    std::strcpy(env.st.peer_addr, "10.1.2.3");
    EXPECT_EQ(env.Match("\\h/", "10.1.2.3/x"), 9);
    EXPECT_EQ(env.Match("\\h", "10.1.2.4"), -1);
}

// The subject may be a variable, a slot or a bracketed text that is expanded first: $GET(x) and \h
// give abcwww.example.invalid, which abcwww.* then matches. Values compare without case, so ABC
// matches abc.
TEST(CommandMatch, VariableAndSlotTests) {
    RunCases(
        {
            {"a$TST(x=abc)", "a", 1},
            {"$TST(x=ab)", "", -1},  // must match the whole value
            {"$TST(x)!", "ABC!", 4}, // no pattern: the input must be the value
            {"$TST(x)", "abd", -1},
            {"$TST(none)", "", -1},
            {"(bc)\\1$TST(\\1=b?)", "bc", 2},
            {"$TST(($GET(x)\\h)=abcwww.*)", "", 0},
        },
        [](CommandEnv& env) { env.Var("x", "abc"); });
}

// $NEST counts opening and closing tags until they balance and ends behind the last close, at 5 +
// 5 + 1 + 6 + 6 = 23, before the y. $INEST starts inside an element already opened and stops
// before its closing tag: 4 + 1 + 5 + 1 + 6 = 17.
TEST(CommandMatch, PageTextCommands) {
    RunCases(
        {
            {"$AV(*foo*)>", "\"a foo b\">", 10}, // moves past the closing quote
            {"$AV(*foo*)", "a foo", -1},         // unquoted: the value is only "a"
            {"$AV(a)", "a>", 1},
            {"$AVQ(\"*')", "'x\\'y' z", 6}, // a backslash hides a quote
            {"$AV(x\\\"y)", "'x\"y'", 5},
            {"$AV(?x)", "\"x", 2}, // no closing quote: the unquoted run
            {"$AV(*)", ">", -1},
            {"$NEST(<div,</div>)y", "<div><div>x</div></div>y", 24},
            {"<div$INEST(<div,</div>)", "<div><div>x</div></div>y", 17},
            {"$NEST(<b,</b>)", "<b>\"</b>\"</b>", 13}, // a quoted close does not count
            {"$NEST(<b,</b>)", "<b>\"</b>\n</b>", 8},  // a line end stops the quote
            {"$NEST(<b,*x*,</b>)", "<b>axb</b>", 10},
            {"$NEST(<b,*x*,</b>)", "<b>ab</b>", -1},
            {"$NEST(<b,</b>)", "<b><b></b>", -1},
        },
        [](CommandEnv&) {});
}

// MatchText runs without connections, so these commands have no request to work on and give no
// match. The expressions are checked to compile first, so the 0 comes from running them.
TEST(CommandMatch, EveryCommandFailsWithoutConnections) {
    for (const char* expr : {"$TYPE(htm)", "\\h", "\\p", "$SET(a=1)", "$URL(*)", "$AV(*)", "$STOP()"}) {
        ExprPtr e(CompileExpr(expr));
        ASSERT_TRUE(e) << expr;
        EXPECT_EQ(MatchText("/x", e.get()), 0) << expr;
    }
}

TEST(CommandMatch, SetStoresVariables) {
    CommandEnv env;
    EXPECT_EQ(env.Match("(a)\\1$SET(v=<\\1\\h>)", "a"), 1);
    EXPECT_EQ(env.VarValue("v"), "<awww.example.invalid>");
    EXPECT_EQ(env.Match("$SET(V=new)", ""), 0); // names compare without case
    EXPECT_EQ(env.VarValue("v"), "new");
    EXPECT_EQ(env.Match("$SET(v=\\9)", ""), 0); // an empty result changes nothing
    EXPECT_EQ(env.VarValue("v"), "new");
    // A value left empty in the code removes the variable, unlike one that expands to nothing.
    EXPECT_EQ(env.Match("$SET(v=)", ""), 0);
    EXPECT_EQ(env.VarValue("v"), "<absent>");
    EXPECT_EQ(env.Expand("[$GET(v)]"), "[]");
}

TEST(CommandMatch, VariablesAreBounded) {
    CommandEnv env;
    std::string big(20000, 'v');
    env.Expand("$SET(v=" + big + ")");
    EXPECT_EQ(env.VarValue("v"), big.substr(0, 16383));
    env.Expand("$SET(w=" + big.substr(0, 600) + ")"); // past the first area, within the bound
    EXPECT_EQ(env.VarValue("w").size(), 600u);
}

TEST(CommandMatch, SetGivesNumberedSlotsTakenByItsTextBack) {
    CommandEnv env;
    // The inner $SET takes a numbered slot while the outer value is being built and yields no
    // text. The value is therefore y, and the count of numbered slots is back at 0 afterwards.
    EXPECT_EQ(env.Match("$SET(v=$SET(#=x)y)", ""), 0);
    EXPECT_EQ(env.VarValue("v"), "y");
    EXPECT_EQ(env.st.numbered, 0);
}

TEST(CommandMatch, FilterSwitches) {
    CommandEnv env;
    EXPECT_EQ(env.Match("$FILTER(true)", ""), 0);
    EXPECT_TRUE(env.req().Has(ReqFlags::ForceFilter));
    EXPECT_FALSE(env.req().Has(ReqFlags::NoWebFilter));
    EXPECT_EQ(env.Match("$FILTER(no)", ""), 0);
    // Compared with the whole mask, so each bit of Bypass has to be set, not just one.
    EXPECT_EQ(env.req().flags & ReqFlags::Bypass, ReqFlags::Bypass);
}

// A request can be rewritten once: after $RDIR or $JUMP a further $JUMP fails and the first URL
// stays. $JUMP also sets JumpReply, which $RDIR leaves clear.
TEST(CommandMatch, JumpAndRedirectRewriteOnce) {
    test::LogCapture log({2});
    CommandEnv env;
    EXPECT_EQ(env.Match("$RDIR(http://new.invalid/\\1)", ""), 0);
    EXPECT_EQ(env.Url(), "http://new.invalid/");
    EXPECT_TRUE(env.conn().Has(ConnFlags::Redirected));
    EXPECT_FALSE(env.conn().Has(ConnFlags::JumpReply));
    EXPECT_TRUE(log.Has("WRedirectTo: http://new.invalid/")) << log.All();

    EXPECT_EQ(env.Match("$JUMP(http://jump.invalid/)", ""), -1); // rewritten once already
    EXPECT_EQ(env.Url(), "http://new.invalid/");

    CommandEnv jump;
    EXPECT_EQ(jump.Match("$JUMP(http://jump.invalid/)", ""), 0);
    EXPECT_TRUE(jump.conn().Has(ConnFlags::JumpReply));
    EXPECT_TRUE(jump.conn().Has(ConnFlags::LineRewritten));
    EXPECT_EQ(jump.Match("$JUMP(http://again.invalid/)", ""), -1);
    EXPECT_EQ(jump.Url(), "http://jump.invalid/");
    EXPECT_TRUE(log.Has("WJumpTo: http://jump.invalid/")) << log.All();
}

// A command that fails must not use up the one rewrite, so Redirected stays clear.
TEST(CommandMatch, JumpFailsWithAnEmptyUrl) {
    CommandEnv env;
    EXPECT_EQ(env.Match("$JUMP(\\9)", ""), -1);
    EXPECT_FALSE(env.conn().Has(ConnFlags::Redirected));
}

// Only the addresses of these are used, as two distinct pointers to compare; nothing here reads
// through them as a ProxyEntry.
int dummy_proxy_a, dummy_proxy_b;
ProxyEntry* ProxyA() {
    return reinterpret_cast<ProxyEntry*>(&dummy_proxy_a);
}
ProxyEntry* ProxyB() {
    return reinterpret_cast<ProxyEntry*>(&dummy_proxy_b);
}

TEST(CommandMatch, ProxyChoice) {
    // Static, because the hook lambdas have no captures and can still reach variables with static
    // storage.
    static int selected_for;
    static std::string found_host;
    static int found_port;
    gProxyHooks.SelectProxy = [](int n) {
        selected_for = n;
        return ProxyA();
    };
    gCommandHooks.find_proxy = [](std::string_view host, int port) {
        found_host = host;
        found_port = port;
        return ProxyB();
    };
    CommandEnv env;
    EXPECT_EQ(env.Match("$USEPROXY(yes)", ""), 0);
    EXPECT_EQ(env.req().proxy, ProxyA());
    EXPECT_EQ(selected_for, 7);
    EXPECT_EQ(env.Match("$SETPROXY(up.invalid:3128)", ""), 0);
    EXPECT_EQ(env.req().proxy, ProxyB());
    EXPECT_EQ(found_host, "up.invalid");
    EXPECT_EQ(found_port, 3128);
    EXPECT_EQ(env.Match("$USEPROXY(1)", ""), 0); // already has one
    EXPECT_EQ(env.req().proxy, ProxyB());
    EXPECT_EQ(env.Match("$USEPROXY(false)", ""), 0);
    EXPECT_EQ(env.req().proxy, nullptr);
    env.req().flags |= ReqFlags::Forwarded; // too late to choose
    EXPECT_EQ(env.Match("$SETPROXY(up.invalid)", ""), 0);
    EXPECT_EQ(env.req().proxy, nullptr);
    // The hooks are global, so they are cleared for the tests that follow.
    gProxyHooks.SelectProxy = nullptr;
    gCommandHooks.find_proxy = nullptr;
}

TEST(CommandMatch, StopTakesTheFilterOutOfTheChain) {
    CommandEnv env;
    // The links carry plain addresses in place of real patterns, since the test compares pointers
    // and nothing more.
    int pats[3];
    Pattern* p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = reinterpret_cast<Pattern*>(&pats[i]);
    env.st.active = LinkNew(p[0], LinkNew(p[1], LinkNew(p[2], nullptr)));
    env.st.filter = p[1];
    EXPECT_EQ(env.Match("x$STOP()", "x"), 1);
    EXPECT_EQ(env.st.flags & (kMatchStop | kMatchCaptured), kMatchStop | kMatchCaptured);
    ASSERT_EQ(env.st.active->pat, p[0]);
    ASSERT_EQ(env.st.active->next->pat, p[2]);
    EXPECT_EQ(env.st.active->next->next, nullptr);
    // Removing the first link has to move st.active itself on to p[2].
    env.st.filter = p[0];
    env.Expand("$STOP()");
    EXPECT_EQ(env.st.active->pat, p[2]);
    LinkFreeList(env.st.active);
}

TEST(CommandMatch, LockIsHeldUntilReset) {
    CommandEnv env;
    // A second $LOCK in the same match neither blocks nor counts: one $UNLOCK is enough to clear
    // the flag.
    EXPECT_EQ(env.Match("$LOCK()$LOCK()", ""), 0);
    EXPECT_TRUE(env.st.flags & kMatchLocked);
    EXPECT_EQ(env.Match("$UNLOCK()", ""), 0);
    EXPECT_FALSE(env.st.flags & kMatchLocked);
    env.Match("$LOCK()", "");
    MatchReset(env.st);
    EXPECT_FALSE(env.st.flags & kMatchLocked);
}

TEST(CommandMatch, Prompts) {
    CommandEnv env;
    EXPECT_EQ(env.Match("$ALERT(Seen \\h)x", "x"), 1);
    ASSERT_EQ(env.ui.Boxes().size(), 1u);
    EXPECT_EQ(env.ui.Boxes()[0].title, "The Sievomat Says...");
    EXPECT_EQ(env.ui.Boxes()[0].text, "Seen www.example.invalid");
    EXPECT_EQ(env.ui.Boxes()[0].icon, MsgIcon::Info);
    EXPECT_TRUE(env.st.flags & kMatchEffect);
    EXPECT_EQ(env.Match("$ALERT(\\9)", ""), -1); // nothing to show

    // The answer is the index of the button: 0 takes Yes and lets the match go on, 1 takes No and
    // fails it.
    env.ui.answer = 0; // Yes
    EXPECT_EQ(env.Match("$CONFIRM(Go?)", ""), 0);
    env.ui.answer = 1;
    EXPECT_EQ(env.Match("$CONFIRM(Go?)", ""), -1);
    EXPECT_EQ(env.ui.Boxes().back().title, "The Sievomat Asks...");
    EXPECT_EQ(env.ui.Boxes().back().buttons, (std::vector<std::string>{"Yes", "No"}));
    // In a replacement a refusal keeps what is already written, so the text stops after a.
    EXPECT_EQ(env.Expand("a$CONFIRM(Go?)b"), "a");
    env.ui.answer = 0;
    EXPECT_EQ(env.Expand("a$CONFIRM(Go?)b"), "ab");
}

TEST(CommandMatch, LogAndKeys) {
    test::LogCapture log;
    CommandEnv env;
    EXPECT_EQ(env.Match("$LOG(Whost \\h)", ""), 0);
    EXPECT_EQ(env.Match("$LOG(!Gopened)", ""), 0);
    EXPECT_TRUE(log.Has("Whost www.example.invalid")) << log.All();
    EXPECT_TRUE(log.Has("Gopened")) << log.All();
    EXPECT_EQ(env.Expand("a$LOG(\\9)b"), "a"); // nothing to log stops the text

    EXPECT_EQ(env.Match("$KEYCHK(^C)", ""), -1);
    env.ui.ctrl_held = true;
    EXPECT_EQ(env.Match("$KEYCHK(^C)", ""), 0);
}

TEST(CommandMatch, ExecOpensThroughTheDesktop) {
    CommandEnv env;
    // The argument is expanded before it is opened, and the recording ui takes the URL, so no
    // browser starts.
    EXPECT_EQ(env.Match("$EXEC(http://\\h/help.html)", ""), 0);
    EXPECT_EQ(env.ui.Opened(), (std::vector<std::string>{"http://www.example.invalid/help.html"}));
    EXPECT_TRUE(env.st.flags & kMatchEffect);
}

TEST(CommandMatch, BlocklistLookup) {
    MemLists lists;
    lists.Add("ads", {"banner.*", "*.ads.invalid"});
    // Both entries call their own list, so the lookup goes deeper until the limit stops it, with
    // two entries that could each raise the message at every level.
    lists.Add("loop", {"$LST(loop)", "$LST(loop)x"});
    CommandEnv env;
    EXPECT_EQ(env.Match("$LST(ads)/", "x.ads.invalid/"), 14);
    EXPECT_EQ(env.Match("$LST(ads)", "www.invalid"), -1);
    EXPECT_EQ(env.Match("$LST(none)", "x"), -1); // an empty list matches nothing
    // The request URL matches no entry of ads, so the expansion stops there and the text behind
    // the command is left out.
    EXPECT_EQ(env.Expand("$LST(ads)no"), "");
    lists.Add("sites", {"www.example.invalid/"});
    EXPECT_EQ(env.Expand("$LST(sites)yes"), "yes"); // against the request URL from the host

    EXPECT_EQ(env.Match("$LST(loop)", "x"), -1);
    // Each level has to give its depth back on the way out, or later lookups would start nearer to
    // the limit.
    EXPECT_EQ(env.st.list_depth, 0);
    EXPECT_EQ(env.st.flags & (kMatchWriteFailed | kMatchStop), kMatchWriteFailed | kMatchStop);
    ASSERT_EQ(env.ui.Boxes().size(), 1u); // once, not once per entry tried
    EXPECT_EQ(env.ui.Boxes()[0].text, "Recursive blocklist call too deep!");
}

TEST(CommandMatch, AddingToLists) {
    MemLists lists;
    lists.Add("ads", {});
    CommandEnv env;
    EXPECT_EQ(env.Match("$ADDLST(ads,\\h/*)", ""), 0);
    EXPECT_EQ(MemLists::lists[0].added, (std::vector<std::string>{"www.example.invalid/*"}));
    EXPECT_TRUE(env.st.flags & kMatchEffect);
    MemLists::refuse_appends = true;
    EXPECT_EQ(env.Match("$ADDLST(ads,x)", ""), -1);
    MemLists::refuse_appends = false;

    env.ui.answer = 1; // Cancel
    EXPECT_EQ(env.Match("$ADDLSTBOX(ads,\\h,Block it?)", ""), -1);
    ASSERT_EQ(env.ui.Boxes().size(), 1u);
    EXPECT_EQ(env.ui.Boxes()[0].title, "Block it?");
    env.ui.answer = 0; // OK
    EXPECT_EQ(env.Match("$ADDLSTBOX(ads,\\h,Block it?)", ""), 0);
    EXPECT_EQ(MemLists::lists[0].added.back(), "www.example.invalid");
}

// A match in the first list makes $ASK false, one in the second makes it true, and the user is
// asked just when neither matches. The answer is stored, so the same request does not ask twice.
TEST(CommandMatch, AskConsultsBothListsBeforeAsking) {
    MemLists lists;
    lists.Add("yes", {});
    lists.Add("no", {});
    CommandEnv env;
    env.ui.answer = 1; // No: the entry goes to the second list, the test is true
    EXPECT_EQ(env.Match("$ASK(yes,no,Allow \\h?,\\h)", ""), 0);
    ASSERT_EQ(env.ui.Boxes().size(), 1u);
    EXPECT_EQ(env.ui.Boxes()[0].text, "Allow www.example.invalid?");
    EXPECT_EQ(MemLists::lists[1].added, (std::vector<std::string>{"www.example.invalid"}));
    EXPECT_EQ(env.Match("$ASK(yes,no,Allow \\h?,\\h)", ""), 0); // known now: no box
    EXPECT_EQ(env.ui.Boxes().size(), 1u);

    CommandEnv other("GET http://ads.invalid/x HTTP/1.1\r\n");
    other.ui.answer = 0; // Yes: the first list, false, and the filter stops
    EXPECT_EQ(other.Match("$ASK(yes,no,Allow?,\\h)", ""), -1);
    EXPECT_EQ(MemLists::lists[0].added, (std::vector<std::string>{"ads.invalid"}));
    EXPECT_TRUE(other.st.flags & kMatchStop);
    EXPECT_EQ(other.Expand("a$ASK(yes,no,Allow?,\\h)b"), "a"); // the first list matches now
    EXPECT_EQ(other.ui.Boxes().size(), 1u);

    // With a subject the lists are asked about it, and a false answer does not stop.
    other.st.flags = 0;
    // The flags were cleared because kMatchStop is still set from the earlier answers.
    EXPECT_EQ(other.Match("$ASK(yes,no,Allow?,x,ads.invalid)", ""), -1);
    EXPECT_FALSE(other.st.flags & kMatchStop);

    MemLists::refuse_appends = true;
    other.ui.answer = 1;
    // A failed store does not change the answer: No still yields true, and a second box reports
    // the failure.
    EXPECT_EQ(other.Match("$ASK(yes,no,Allow?,e,new.invalid)", ""), 0);
    EXPECT_EQ(other.ui.Boxes().back().text, "Failed to add new entry to block list!");
}

} // namespace
} // namespace sievo
