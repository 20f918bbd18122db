#pragma once
// How a request body is framed (RFC 9112 6.1, 6.3) and how it goes on: "Content-Length", or
// "Transfer-Encoding: chunked" with every chunk size read strictly and written anew. Anything
// else is refused, so that the proxy and the server never disagree about where a request ends.
// The body is kept as it went out, when it is small, so that a retry sends it whole again.

#include "core/request_body.h"

#include <cstddef>
#include <cstdint>

namespace sievo {

struct Conn;
struct Session;

// Room of a chunk size line of a request body.
inline constexpr int kRequestChunkLine = 510;
// A request body up to this size is kept for a retry; a larger one is never sent twice.
inline constexpr std::size_t kResendBodyMax = 64 * 1024;

// Where a body goes: the server (none: dropped) and the copy kept for a retry (none: no copy).
struct BodySink {
    Conn* remote = nullptr;
    RequestBody* copy = nullptr;

    // False when the server did not take all of it.
    [[nodiscard]] bool Write(const char* data, int n);
};

// 1 when the request's header names and body framing are unambiguous. Otherwise answers 400
// (closing the connection) and returns 0.
[[nodiscard]] int CheckRequestFraming(Session& s);

// True when the request headers announce a chunked body.
bool RequestIsChunked(const Conn& browser);

// Moves a chunked request body from the browser into sink, each chunk under a size line of
// our own and valid trailer fields as they came. 1 when the last chunk and the trailer went
// out. A body the browser framed wrongly gets a 400 page; a short one or a framing fault marks
// the browser conn BodyBroken.
[[nodiscard]] int RelayChunkedBody(Conn& browser, BodySink& sink);

// Moves n bytes of body from the browser into sink. 1 when all went out; a short read marks
// the browser conn BodyBroken.
[[nodiscard]] int RelayLengthBody(Conn& browser, BodySink& sink, int64_t n);

// Whether the request may be sent again: it had no body, or its body is kept whole.
bool BodyResendable(const Conn& browser);

} // namespace sievo
