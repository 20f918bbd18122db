/*
 * Carries a connection's calls along a linked chain of stages, from the outermost at Conn::chain
 * inward by next. NewStage fills a stage with pass-on functions, PushStage puts it at the head,
 * and the Chain functions call whatever is at the head. A peek that reads ahead swaps the stage's
 * read pointer until those bytes are used up, so a caller must go through st.read each time and
 * not keep a copy of it.
 */
#include "transport/stage.h"

#include "core/conn.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sievo {

// Slack the standard peek keeps beyond what was asked.
constexpr int kPeekSlack = 8;

// A stage that keeps this function answers 0 for its own kind, which ends the request there. Other
// kinds travel inward, and 0 is also the answer at the end of the chain.
intptr_t PassControl(Stage& st, StageKind kind, intptr_t a, intptr_t b) {
    if (kind == st.kind || !st.next) return 0;
    return st.next->control(*st.next, kind, a, b);
}

int PassRead(Stage& st, char* dst, int n) {
    return st.next ? st.next->read(*st.next, dst, n) : -1;
}

int PassWrite(Stage& st, const char* data, int n) {
    return st.next ? st.next->write(*st.next, data, n) : -1;
}

int PassFlush(Stage& st) {
    return st.next ? st.next->flush(*st.next) : -1;
}

int PassEnd(Stage& st) {
    return st.next ? st.next->end(*st.next) : -1;
}

int PassClose(Stage& st) {
    return st.next ? st.next->close(*st.next) : -1;
}

namespace {

// Stands in for the stage's read while the peek buffer holds bytes.
int ReadHeld(Stage& st, char* dst, int n) {
    // Gives held bytes alone, even when n asks for more: with 10 held, a read of 4 moves the other
    // 6 to the front, and a read of 20 then returns 6 and puts the stage's own read back.
    int c = std::min(n, st.peek_held);
    if (c <= 0) return 0;
    if (dst) std::memcpy(dst, st.peek_buf.data(), c);
    st.peek_held -= c;
    std::memmove(st.peek_buf.data(), st.peek_buf.data() + c, st.peek_held);
    if (st.peek_held == 0) {
        st.read = st.peek_saved_read;
        st.peek_saved_read = nullptr;
    }
    return c;
}

} // namespace

int StandardPeek(Stage& st, char* dst, int n) {
    if (n <= 0) return 0;
    // Refills only an empty buffer, so after a peek of 4 a peek of 10 still returns at most 4.
    if (st.peek_held == 0) {
        if (st.peek_buf.size() < static_cast<size_t>(n) + kPeekSlack)
            st.peek_buf.resize(static_cast<size_t>(n) + kPeekSlack);
        int got = st.read(st, st.peek_buf.data(), n);
        if (got <= 0) return got;
        st.peek_held = got;
        // Saved before the swap; afterwards st.read is ReadHeld and the stage's own read would be
        // lost.
        st.peek_saved_read = st.read;
        st.read = ReadHeld;
    }
    int c = std::min(n, st.peek_held);
    std::memcpy(dst, st.peek_buf.data(), c);
    return c;
}

void StandardDestroy(Stage& st) {
    if (Conn* c = st.owner) {
        // link is the address of the pointer that leads to a stage, so the head and an inner stage
        // are unlinked the same way.
        for (Stage** link = &c->chain; *link; link = &(*link)->next) {
            if (*link == &st) {
                *link = st.next;
                break;
            }
        }
        // Keeps DestroyStages from deleting this stage a second time as the base.
        if (c->base == &st) c->base = nullptr;
    }
    delete &st;
}

Stage* NewStage(Conn& owner, StageKind kind, std::unique_ptr<StageData> data) {
    Stage* st = new (std::nothrow) Stage{};
    if (!st) return nullptr;
    st->control = PassControl;
    st->read = PassRead;
    st->peek = StandardPeek;
    st->write = PassWrite;
    st->flush = PassFlush;
    st->end = PassEnd;
    st->close = PassClose;
    st->destroy = StandardDestroy;
    st->owner = &owner;
    st->data = std::move(data);
    st->kind = kind;
    return st;
}

Stage* PushStage(Stage* st) {
    // A null from NewStage passes straight through, so the caller can test the result once, after
    // the push.
    if (!st || !st->owner) return st;
    st->next = st->owner->chain;
    st->owner->chain = st;
    return st;
}

Stage* FindStage(Stage* chain, StageKind kind) {
    for (Stage* st = chain; st; st = st->next)
        if (st->kind == kind) return st;
    return nullptr;
}

void DestroyStages(Conn& conn) {
    while (Stage* st = conn.chain) {
        Stage* before = conn.chain;
        st->destroy(*st);
        // A destroy that left the stage linked would loop for ever; unlink it by force.
        if (conn.chain == before) {
            conn.chain = st->next;
            delete st;
        }
    }
    // A base stage that was never put on the chain.
    if (conn.base) {
        Stage* st = conn.base;
        conn.base = nullptr;
        delete st;
    }
}

int ChainRead(Conn& conn, char* dst, int n) {
    return conn.chain ? conn.chain->read(*conn.chain, dst, n) : -1;
}

int ChainPeek(Conn& conn, char* dst, int n) {
    return conn.chain ? conn.chain->peek(*conn.chain, dst, n) : -1;
}

int ChainWrite(Conn& conn, const char* data, int n) {
    return conn.chain ? conn.chain->write(*conn.chain, data, n) : -1;
}

int ChainFlush(Conn& conn) {
    return conn.chain ? conn.chain->flush(*conn.chain) : -1;
}

int ChainEnd(Conn& conn) {
    return conn.chain ? conn.chain->end(*conn.chain) : -1;
}

int ChainClose(Conn& conn) {
    return conn.chain ? conn.chain->close(*conn.chain) : -1;
}

} // namespace sievo
