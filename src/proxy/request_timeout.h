#pragma once
// Time limits on what a browser sends: a request head must arrive whole within a bound, a
// request body must keep moving. A peer that trickles bytes must not hold a client thread.

namespace sievo {

struct Conn;

// However long ClientTimeout is (0 = an idle browser may wait for ever), a request head that
// has begun arrives within this many seconds, and a body never pauses longer.
inline constexpr int kHeadHardCap = 60;

// Seconds from a head's first byte to its empty line.
int HeadLimitSeconds();
// Seconds a request body may go without a byte.
int BodyIdleSeconds();

// Waits up to ClientTimeout for the next request to begin, then reads its request line into
// line (size bytes) with the head deadline armed; the deadline stays armed for the header
// block. The line's length as ReadLine gives it; 0 when no request began (idle, closed); -1
// when the deadline cut the line (408 answered).
[[nodiscard]] int ReadRequestLine(Conn& client, char* line, int size);

// Writes the 408 page. Returns 0, the caller's "connection ends".
int AnswerRequestTimeout(Conn& client);

} // namespace sievo
