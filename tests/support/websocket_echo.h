#pragma once

// A WebSocket echo server's side of one connection (RFC 6455), over a plain socket or TLS:
// a GET without an upgrade gets the test's page, an upgrade gets the opening handshake and
// then every message back as it came, until the browser closes.

#include "support/raw_http.h"
#include "upstream/base64.h"

#include <openssl/evp.h>

#include <strings.h>

#include <cstdint>
#include <functional>
#include <string>

namespace sievo::test {

// The connection's bytes: read gives at most n bytes (<= 0 at the end), write all or false.
struct ByteIo {
    std::function<int(char* buf, int n)> read;
    std::function<bool(const std::string& bytes)> write;
};

namespace ws_detail {

// Buffered reads over a ByteIo.
class Reader {
public:
    explicit Reader(ByteIo& io) : io_(io) {}
    // The request head up to and with its empty line; "" when the connection ended first.
    std::string Head() {
        size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos)
            if (!Fill()) return {};
        std::string head = in_.substr(0, end + 4);
        in_.erase(0, end + 4);
        return head;
    }
    bool Take(size_t n, std::string* out) {
        while (in_.size() < n)
            if (!Fill()) return false;
        *out = in_.substr(0, n);
        in_.erase(0, n);
        return true;
    }

private:
    bool Fill() {
        char buf[4096];
        const int n = io_.read(buf, sizeof buf);
        if (n <= 0) return false;
        in_.append(buf, size_t(n));
        return true;
    }
    ByteIo& io_;
    std::string in_;
};

// RFC 6455 4.2.2: the key with the protocol's GUID, hashed with SHA-1, in Base64.
inline std::string AcceptFor(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), md, &len, EVP_sha1(), nullptr);
    return Base64Encode(std::string_view(reinterpret_cast<const char*>(md), len));
}

// A server frame: unmasked, final, with the opcode.
inline std::string Frame(int opcode, const std::string& payload) {
    std::string f(1, char(0x80 | opcode));
    const size_t n = payload.size();
    if (n < 126) {
        f += char(n);
    } else if (n < 65536) {
        f += char(126);
        f += char(n >> 8);
        f += char(n & 0xff);
    } else {
        f += char(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            f += char((uint64_t(n) >> shift) & 0xff);
    }
    return f + payload;
}

} // namespace ws_detail

// Serves the connection: page for a plain GET, else the handshake and the echo.
inline void ServeWebSocketEcho(ByteIo& io, const std::string& page) {
    using namespace ws_detail;
    Reader in(io);
    RawMessage request;
    request.head = in.Head();
    if (request.head.empty()) return;
    const std::string key = request.Header("Sec-WebSocket-Key");
    if (strcasecmp(request.Header("Upgrade").c_str(), "websocket") != 0 || key.empty()) {
        (void)io.write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
                       "Content-Length: " +
                       std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page);
        return;
    }
    if (!io.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                  AcceptFor(key) + "\r\n\r\n"))
        return;
    for (;;) {
        std::string b, ext, mask, payload;
        if (!in.Take(2, &b)) return;
        const int opcode = b[0] & 0x0f;
        uint64_t n = uint8_t(b[1]) & 0x7f;
        const size_t ext_size = n == 126 ? 2 : n == 127 ? 8 : 0;
        if (ext_size) {
            if (!in.Take(ext_size, &ext)) return;
            n = 0;
            for (char c : ext)
                n = n << 8 | uint8_t(c);
        }
        if ((b[1] & 0x80) && !in.Take(4, &mask)) return;
        if (!in.Take(size_t(n), &payload)) return;
        for (size_t i = 0; i < payload.size() && !mask.empty(); i++)
            payload[i] = char(payload[i] ^ mask[i % 4]);
        const int reply = opcode == 9 ? 10 : opcode; // a ping gets its pong
        if (opcode == 10) continue;
        if (!io.write(Frame(reply, payload)) || opcode == 8) return;
    }
}

} // namespace sievo::test
