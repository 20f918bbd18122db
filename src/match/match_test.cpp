/*
 * Compiles the fields of a filter test, walks the sample with them on a made-up request and turns
 * the outcome into display text. The checks run in a fixed order: expression, bounds, then sample,
 * so a syntax error is reported even when there is no sample. One MatchState and one output area
 * serve all repetitions; a profile run differs only in its repetition count and its text.
 */
#include "match/match_test.h"

#include "core/session.h"
#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/matcher.h"
#include "match/replace_code.h"
#include "match/sample_walk.h"
#include "proxy/proxy_hooks.h"
#include "proxy/url_parse.h"
#include "text/text_buf.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sievo {

namespace {

// A request that never reaches the network: a parsed request line, a "200 OK" reply status
// and an empty variable list. Its browser side is both input and output of the test's state.
struct FakeRequest {
    std::unique_ptr<Session> s = std::make_unique<Session>();

    // The connection gets pointers into the heap-held Session, so they are valid only while this
    // object lives.
    explicit FakeRequest(int conn_id) {
        Conn& c = s->client;
        c.request = &s->req;
        c.status = &s->reply;
        c.line_buf = s->line;
        c.Set(ConnFlags::BrowserSide);
        c.content_kind = 2; // HTML, so that $TYPE(htm) holds
        c.ConnId = conn_id;
        s->reply.http_major = 1;
        s->reply.http_minor = 1;
        (void)TextSet(&s->reply.status, "200 OK"); // best-effort
        std::strncpy(s->line, kMatchTestRequestLine, sizeof s->line - 1);
        (void)ParseRequestLine(*s); // infallible
    }
    Conn& conn() { return s->client; }
};

// Shows matches per walk, not the total: 3000 matches over 1000 walks print as 3. Zero walks print
// zeros instead of dividing by zero.
std::string ProfileText(size_t sample_len, int matches, int reps, double ms) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "Profile Results...\r\n\r\nSample Text: %d bytes\r\nSuccessful Matches: %d\r\n"
                  "Avg time: %f (milliseconds)\r\n",
                  static_cast<int>(sample_len), reps ? matches / reps : 0, reps ? ms / reps : 0.0);
    return text;
}

} // namespace

MatchTestResult MatchTestRun(const MatchTestFields& f, std::string_view sample, int run_number) {
    MatchTestResult res;
    if (gProxyHooks.ReloadBlockfiles) gProxyHooks.ReloadBlockfiles();
    if (f.expression.empty()) {
        res.outcome = MatchTestOutcome::NoExpression;
        return res;
    }
    ExprPtr expr(CompileExpr(f.expression.c_str()));
    if (!expr) {
        res.outcome = MatchTestOutcome::ExpressionError;
        return res;
    }
    // An empty replacement field leaves this null while has_replacement stays true, so the walk
    // can tell it from an absent field.
    ReplacePtr replacement(f.has_replacement && !f.replacement.empty() ? CompileReplace(f.replacement.c_str())
                                                                       : nullptr);
    ExprPtr bounds;
    if (f.has_bounds && !f.bounds.empty()) {
        bounds.reset(CompileExpr(f.bounds.c_str()));
        if (!bounds) {
            res.outcome = MatchTestOutcome::BoundsError;
            return res;
        }
    }
    if (sample.empty()) {
        res.outcome = MatchTestOutcome::NoSample;
        return res;
    }

    SampleWalk w;
    w.expr = expr.get();
    w.bounds = bounds.get();
    w.replacement = replacement.get();
    w.has_replacement = f.has_replacement;
    w.web = f.has_bounds;
    // With a bounds field, a negative limit becomes 0.
    w.limit = f.has_bounds ? (f.limit > 0 ? f.limit : 0) : kMatchTestFixedLimit;

    FakeRequest fake(run_number);
    MatchState st{};
    st.tag = f.has_bounds ? kTagWeb : kTagHeader;
    st.input = st.output = &fake.conn();
    std::string text(sample); // the walk needs the NUL after the sample
    std::unique_ptr<char[]> area(new char[kMatchTestOutput]);
    WalkOutput out{area.get(), kMatchTestOutput};

    const int reps = f.profile ? kProfileRepetitions : 1;
    // Started after compiling and setup, so that the walks dominate the measured time.
    auto start = std::chrono::steady_clock::now();
    auto elapsed_ms = [&] {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    };
    while (res.repetitions < reps) {
        // Clears the captures of the previous walk and gives back a lock it may still hold.
        MatchReset(st);
        WalkSample(st, w, text, out);
        res.matches += out.matches;
        ++res.repetitions;
        if (st.flags & kMatchEffect) break; // a prompt or a list change must not repeat
        // The time is read after every eighth walk only: at one second per walk, the loop ends
        // after 8 walks, not 6.
        if (res.repetitions % kProfileCheckEvery == 0 && elapsed_ms() > kProfileTimeLimitMs) break;
    }
    // No reset follows the last walk, so a lock it took is released here.
    MatchRelease(st);
    res.elapsed_ms = elapsed_ms();

    if (f.profile)
        res.text = ProfileText(sample.size(), res.matches, res.repetitions, res.elapsed_ms);
    else
        res.text = res.matches ? std::string(out.area, static_cast<size_t>(out.length)) : kMatchTestNoMatch;
    return res;
}

} // namespace sievo
