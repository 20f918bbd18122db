/*
 * Cuts a body passing through the conn into log lines and forwards the bytes unchanged. The parse
 * state lives in PostLogData, so a field may be split between two writes at any byte. A line goes
 * out at a separator, when it is full, when the conn is read, or when the stage is destroyed.
 */
#include "transport/content_postlog.h"

#include "core/conn.h"
#include "log/log.h"
#include "transport/stage.h"

#include <cstring>
#include <memory>

namespace sievo {

namespace {

// Field names that mark a value the log must not show (compared without case).
constexpr const char* kSecretNames[] = {"pass", "pwd", "secret", "token"};
constexpr const char kHidden[] = "(hidden)";

struct PostLogData : StageData {
    int count = 0;        // characters in the line
    bool pending = false; // the line holds posted bytes not yet logged
    // The leading 'w' goes to LogPost with the text, which starts at index 1; the last slot is for
    // the terminator.
    char line[1 + kPostLogLine + 1] = {'w'};
    // The field being read: its name so far, whether its value has begun, whether it is hidden.
    char name[kPostLogNameMax + 1] = {};
    int name_len = 0;
    bool in_value = false;
    bool hidden = false;
};

PostLogData& D(Stage& st) {
    return st.Data<PostLogData>();
}

void LogPending(PostLogData& d) {
    if (d.pending) {
        d.line[1 + d.count] = 0;
        LogPost(d.line);
    }
    d.count = 0;
    d.pending = false;
}

void NewField(PostLogData& d) {
    d.name_len = 0;
    d.in_value = false;
    d.hidden = false;
}

// Lower-cases the name in place and searches it for substrings, so "userPassword" is caught by
// "pass".
bool SecretName(PostLogData& d) {
    d.name[d.name_len] = 0;
    for (int i = 0; i < d.name_len; ++i)
        if (d.name[i] >= 'A' && d.name[i] <= 'Z') d.name[i] = static_cast<char>(d.name[i] + 32);
    for (const char* s : kSecretNames)
        if (std::strstr(d.name, s)) return true;
    return false;
}

// The indent of a continuation line does not set pending, so a line of blanks alone is not logged
// when the field ends exactly at the limit.
void Put(PostLogData& d, char c) {
    d.line[1 + d.count++] = static_cast<unsigned char>(c) < 32 ? ' ' : c;
    d.pending = true;
    if (d.count == kPostLogLine) {
        LogPending(d);
        for (; d.count < kPostLogIndent; ++d.count)
            d.line[1 + d.count] = ' ';
    }
}

int PostLogWrite(Stage& st, const char* data, int n) {
    PostLogData& d = D(st);
    for (int i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\n' || c == '&') {
            LogPending(d);
            NewField(d);
            continue;
        }
        if (d.hidden) continue;
        Put(d, c);
        if (d.in_value) continue;
        // The '=' is already in the line, so "pwd=abc" is logged as "pwd=(hidden)". A later '='
        // never gets here, as in_value skips this step.
        if (c == '=') {
            d.in_value = true;
            if (SecretName(d)) {
                for (const char* h = kHidden; *h; ++h)
                    Put(d, *h);
                d.hidden = true;
            }
        } else if (d.name_len < kPostLogNameMax) {
            d.name[d.name_len++] = c;
        }
    }
    return PassWrite(st, data, n);
}

int PostLogRead(Stage& st, char* dst, int n) {
    // The last field has no separator after it, so a read of the reply brings it out.
    LogPending(D(st));
    return PassRead(st, dst, n);
}

void PostLogDestroy(Stage& st) {
    LogPending(D(st));
    StandardDestroy(st);
}

} // namespace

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
    // Must go through the stage's own destroy, which logs the pending line first.
    if (Stage* st = FindStage(conn.chain, StageKind::PostLogStage)) st->destroy(*st);
}

} // namespace sievo
