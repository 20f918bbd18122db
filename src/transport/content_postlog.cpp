#include "transport/content_postlog.h"

#include "log/log.h"
#include "transport/conn.h"
#include "transport/stage.h"

#include <memory>

namespace sievo {

namespace {

struct PostLogData : StageData {
    int count = 0;         // characters in the line
    bool pending = false;  // the line holds posted bytes not yet logged
    char line[1 + kPostLogLine + 1] = {'w'};
};

PostLogData& D(Stage& st) { return st.Data<PostLogData>(); }

void LogPending(PostLogData& d) {
    if (d.pending) {
        d.line[1 + d.count] = 0;
        LogPost(d.line);
    }
    d.count = 0;
    d.pending = false;
}

int PostLogWrite(Stage& st, const char* data, int n) {
    PostLogData& d = D(st);
    for (int i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\n' || c == '&') {
            LogPending(d);
            continue;
        }
        d.line[1 + d.count++] = static_cast<unsigned char>(c) < 32 ? ' ' : c;
        d.pending = true;
        if (d.count == kPostLogLine) {
            LogPending(d);
            for (; d.count < kPostLogIndent; ++d.count) d.line[1 + d.count] = ' ';
        }
    }
    return PassWrite(st, data, n);
}

int PostLogRead(Stage& st, char* dst, int n) {
    LogPending(D(st));
    return PassRead(st, dst, n);
}

void PostLogDestroy(Stage& st) {
    LogPending(D(st));
    StandardDestroy(st);
}

}  // namespace

int AddPostLog(Conn& conn) {
    if (!LogWants(kLogPostedData)) return 0;
    Stage* st = NewStage(conn, StageKind::PostLogStage, std::make_unique<PostLogData>());
    if (!st) return 0;
    st->write = PostLogWrite;
    st->read = PostLogRead;
    st->destroy = PostLogDestroy;
    PushStage(st);
    return 1;
}

void RemovePostLog(Conn& conn) {
    if (Stage* st = FindStage(conn.chain, StageKind::PostLogStage)) st->destroy(*st);
}

}  // namespace sievo
