#pragma once
// One request's body as it went to the server (chunk framing included), kept by the Session so
// that a retry can send it whole again (proxy/request_body.h).

#include <string>

namespace sievo {

struct RequestBody {
    bool present = false; // the request had a body
    bool kept = false;    // bytes hold all of it
    std::string bytes;
};

} // namespace sievo
