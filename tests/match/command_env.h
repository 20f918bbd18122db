#pragma once
// A request to run commands against: a parsed request line, reply status, header lists and
// variables, with its browser side as both connections of one MatchState, a recording seam
// and in-memory blocklists behind the blocklist hooks.

#include "core/header_list.h"
#include "core/header_node.h"
#include "core/session.h"
#include "match/expand_replace.h"
#include "match/list_hooks.h"
#include "match/match_expr.h"
#include "match/match_state.h"
#include "match/matcher.h"
#include "match/replace_code.h"
#include "proxy/url_parse.h"
#include "support/recording_ui.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace sievo::test {

// A seam whose prompts give a chosen answer (index of the button) and record the boxes.
class AnsweringUi : public RecordingUi {
public:
    AnsweringUi() { answer = 1; } // the second button: "No", "Cancel"
};

// Blocklists as plain vectors of compiled entries, tried in order at the state's position.
struct MemLists {
    struct List {
        std::string name;
        std::vector<ExprPtr> entries;
        std::vector<std::string> added; // texts appended at run time
    };
    static inline std::vector<List> lists;
    static inline int appends = 0;
    static inline bool refuse_appends = false;

    MemLists() {
        lists.clear();
        appends = 0;
        refuse_appends = false;
        gBlockListHooks = BlockListHooks{Find, Match, Append};
    }
    ~MemLists() {
        gBlockListHooks = BlockListHooks{};
        lists.clear();
    }
    // Adds a list (entries compiled now); returns its index.
    int Add(const std::string& name, const std::vector<std::string>& entries) {
        int i = Find(name.c_str(), 1);
        for (const auto& e : entries)
            lists[i].entries.emplace_back(CompileExpr(e.c_str()));
        return i;
    }

    static int Find(const char* name, int add) {
        for (size_t i = 0; i < lists.size(); ++i)
            if (lists[i].name == name) return static_cast<int>(i);
        if (!add) return -1;
        lists.push_back(List{name, {}, {}});
        return static_cast<int>(lists.size() - 1);
    }
    static const char* Match(int index, MatchState& st) {
        if (index < 0 || index >= static_cast<int>(lists.size())) return nullptr;
        const char* at = st.position;
        for (const auto& e : lists[index].entries) {
            if (!e) continue;
            st.position = at;
            if (const char* r = MatchRun(st, e.get())) return r;
        }
        return nullptr;
    }
    static int Append(int index, const char* text, int) {
        ++appends;
        if (refuse_appends || index < 0 || index >= static_cast<int>(lists.size())) return 0;
        lists[index].added.emplace_back(text);
        lists[index].entries.emplace_back(CompileExpr(text));
        return 1;
    }
};

inline constexpr const char* kEnvRequest =
    "GET http://www.example.invalid/dir/sub/page.html?q=1 HTTP/1.1\r\n";

class CommandEnv {
public:
    explicit CommandEnv(const char* line = kEnvRequest) {
        Conn& c = s->client;
        c.request = &s->req;
        c.status = &s->reply;
        c.line_buf = s->line;
        c.Set(ConnFlags::BrowserSide);
        c.content_kind = 2;
        c.ConnId = 7;
        s->reply.http_major = 1;
        s->reply.http_minor = 1;
        (void)TextSet(&s->reply.status, "200 OK"); // setup
        std::strncpy(s->line, line, sizeof s->line - 1);
        (void)ParseRequestLine(*s); // setup
        st.tag = kTagWeb;
        st.input = st.output = &c;
        MatchReset(st);
    }
    ~CommandEnv() { MatchRelease(st); }
    CommandEnv(const CommandEnv&) = delete;
    CommandEnv& operator=(const CommandEnv&) = delete;

    Conn& conn() { return s->client; }
    RequestInfo& req() { return s->req; }

    // Runs the expression at the start of text (kept for the captures). The end offset, -1 for
    // no match, -2 when the expression does not compile.
    long Match(const std::string& expr, const std::string& text) {
        ExprPtr e(CompileExpr(expr.c_str()));
        if (!e) return -2;
        texts_.push_back(std::make_unique<std::string>(text)); // captures point into it
        const char* b = texts_.back()->c_str();
        st.position = b;
        st.end = b + text.size();
        st.read_pos = const_cast<char*>(st.end) + 1;
        const char* r = MatchRun(st, e.get());
        exprs_.push_back(std::move(e)); // $SET slots point into the code
        return r ? r - b : -1;
    }
    // Expands a replacement text into a fixed area; "<none>" when it does not compile.
    std::string Expand(const std::string& replacement, int size = 4096) {
        ReplacePtr r(CompileReplace(replacement.c_str()));
        if (!r) return "<none>";
        std::vector<char> area(static_cast<size_t>(size) + 1, '#');
        int n = ExpandReplace(st, r.get(), area.data(), 0, size);
        codes_.push_back(std::move(r));
        if (n < 0) return "<failed>";
        return std::string(area.data(), static_cast<size_t>(n));
    }
    // Sets slot i to the text (kept alive by the env).
    void Slot(int i, const std::string& text) {
        texts_.push_back(std::make_unique<std::string>(text));
        st.slots[i] = CaptureSlot{texts_.back()->c_str(), static_cast<uint16_t>(text.size())};
    }
    void Var(const std::string& name, const std::string& value) {
        (void)HeaderAppend(s->reply.vars, name, value); // setup
    }
    // The variable's value, "<absent>" when there is none.
    std::string VarValue(const std::string& name) {
        const HeaderNode* n = HeaderFind(s->reply.vars, name);
        return n ? std::string(n->value.view()) : "<absent>";
    }
    std::string Url() { return s->req.url ? std::string(s->req.url) : ""; }

    AnsweringUi ui;
    UiScope scope{&ui};
    std::unique_ptr<Session> s = std::make_unique<Session>();
    MatchState st{};

private:
    std::vector<std::unique_ptr<std::string>> texts_;
    std::vector<ExprPtr> exprs_;
    std::vector<ReplacePtr> codes_;
};

} // namespace sievo::test
