#pragma once

// Byte-level HTTP/1 over a plain socket for tests: a browser that writes exactly what a test
// wants and reads replies apart, and the server side of the scripted origin.

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace sievo::test {

struct RawMessage {
    std::string head;     // start line and header lines, as received, up to the empty line
    std::string body;     // the body with any chunk framing taken off
    std::string raw_body; // the body bytes as they came
    bool chunked = false;
    // The body arrived whole by its framing: the last chunk and the trailer's end, or all of
    // Content-Length. A body that ends with the connection counts as whole.
    bool complete = false;

    // The start line without its line end.
    std::string StartLine() const { return head.substr(0, head.find_first_of("\r\n")); }
    // The status code of a reply, 0 when there is none.
    int Status() const {
        auto sp = head.find(' ');
        return sp == std::string::npos ? 0 : std::atoi(head.c_str() + sp + 1);
    }
    // The value of the first header of that name (without case), or "" / none.
    bool Has(std::string_view name) const { return Find(name) != std::string::npos; }
    std::string Header(std::string_view name) const {
        size_t at = Find(name);
        if (at == std::string::npos) return {};
        size_t v = head.find(':', at) + 1;
        while (v < head.size() && (head[v] == ' ' || head[v] == '\t'))
            v++;
        size_t end = head.find_first_of("\r\n", v);
        return head.substr(v, end - v);
    }
    // How many headers of that name.
    int HeaderCount(std::string_view name) const {
        int n = 0;
        for (size_t at = NextLine(0); at < head.size(); at = NextLine(at))
            if (LineHas(at, name)) n++;
        return n;
    }

private:
    size_t NextLine(size_t at) const {
        size_t nl = head.find('\n', at);
        return nl == std::string::npos ? head.size() : nl + 1;
    }
    bool LineHas(size_t at, std::string_view name) const {
        return head.size() > at + name.size() && head[at + name.size()] == ':' &&
               strncasecmp(head.c_str() + at, std::string(name).c_str(), name.size()) == 0;
    }
    size_t Find(std::string_view name) const {
        for (size_t at = NextLine(0); at < head.size(); at = NextLine(at))
            if (LineHas(at, name)) return at;
        return std::string::npos;
    }
};

// A request line and Host header for the proxy: the absolute URL of 127.0.0.1:port and path,
// then extra header lines and the empty line.
inline std::string ProxyGet(int port, const std::string& path, const std::string& extra = "",
                            const std::string& method = "GET", const std::string& version = "HTTP/1.1") {
    return method + " http://127.0.0.1:" + std::to_string(port) + path + " " + version +
           "\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

class RawConn {
public:
    explicit RawConn(int fd) : fd_(fd) {}
    ~RawConn() { Close(); }
    RawConn(const RawConn&) = delete;
    RawConn& operator=(const RawConn&) = delete;

    int fd() const { return fd_; }
    bool Send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data.remove_prefix(size_t(n));
        }
        return true;
    }
    // The next close resets the connection instead of ending it.
    void ResetOnClose() {
        linger abort{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    void Shutdown() {
        const int fd = fd_.load();
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    void Close() {
        const int fd = fd_.exchange(-1);
        if (fd >= 0) close(fd);
    }

    // One request: head, then a body of Content-Length bytes or a chunked body. False when
    // the connection ended before a head.
    bool ReadRequest(RawMessage* m) {
        if (!ReadHead(m)) return false;
        ReadBody(m, false, false);
        std::lock_guard<std::mutex> g(mu_);
        received_.push_back(*m);
        return true;
    }
    // One reply; head_request: a reply to HEAD has no body.
    bool ReadResponse(RawMessage* m, bool head_request = false) {
        if (!ReadHead(m)) return false;
        int status = m->Status();
        bool no_body = head_request || status == 304 || status == 204 || (status >= 100 && status < 200);
        ReadBody(m, no_body, true);
        return true;
    }
    // Everything until the peer closes (or the time-out).
    std::string ReadAll(int timeout_ms = 10000) {
        while (Fill(timeout_ms)) {
        }
        std::string s = in_;
        in_.clear();
        return s;
    }
    // True when the peer closed within the time (no more bytes may arrive before).
    bool WaitClosed(int timeout_ms = 10000) {
        while (Fill(timeout_ms)) {
        }
        return eof_;
    }
    std::vector<RawMessage> Received() {
        std::lock_guard<std::mutex> g(mu_);
        return received_;
    }
    // Bytes read but not yet taken apart.
    const std::string& Pending() const { return in_; }

private:
    // Reads more into in_; false at the end of the stream, on an error or after the time-out.
    bool Fill(int timeout_ms) {
        if (fd_ < 0 || eof_) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        in_.append(buf, size_t(n));
        return true;
    }
    bool ReadHead(RawMessage* m) {
        *m = RawMessage();
        for (;;) {
            size_t end = in_.find("\r\n\r\n");
            size_t len = 4;
            size_t lf = in_.find("\n\n");
            if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
                end = lf;
                len = 2;
            }
            if (end != std::string::npos) {
                m->head = in_.substr(0, end + len);
                in_.erase(0, end + len);
                return true;
            }
            if (!Fill(10000)) return false;
        }
    }
    // n bytes; on an early end, what came.
    bool Take(size_t n, std::string* out) {
        while (in_.size() < n) {
            if (!Fill(10000)) {
                *out += in_;
                in_.clear();
                return false;
            }
        }
        out->append(in_, 0, n);
        in_.erase(0, n);
        return true;
    }
    bool TakeLine(std::string* line) {
        size_t nl;
        while ((nl = in_.find('\n')) == std::string::npos)
            if (!Fill(10000)) return false;
        *line = in_.substr(0, nl + 1);
        in_.erase(0, nl + 1);
        return true;
    }
    void ReadBody(RawMessage* m, bool no_body, bool until_close) {
        if (no_body) {
            m->complete = true;
            return;
        }
        if (strcasecmp(m->Header("Transfer-Encoding").c_str(), "chunked") == 0) {
            m->chunked = true;
            std::string line;
            for (;;) {
                if (!TakeLine(&line)) return;
                m->raw_body += line;
                if (line.find_first_not_of("0123456789abcdefABCDEF") != line.find_first_of(";\r\n"))
                    return; // no size we can follow
                size_t size = std::strtoul(line.c_str(), nullptr, 16);
                if (size == 0) break;
                std::string data;
                if (!Take(size, &data)) {
                    m->raw_body += data;
                    return;
                }
                m->raw_body += data;
                m->body += data;
                if (!TakeLine(&line)) return;
                m->raw_body += line;
            }
            while (TakeLine(&line)) { // trailer
                m->raw_body += line;
                if (line == "\r\n" || line == "\n") {
                    m->complete = true;
                    break;
                }
            }
            return;
        }
        if (m->Has("Content-Length")) {
            size_t n = std::strtoull(m->Header("Content-Length").c_str(), nullptr, 10);
            std::string data;
            m->complete = Take(n, &data);
            m->body = m->raw_body = data;
            return;
        }
        if (until_close) m->body = m->raw_body = ReadAll();
        m->complete = true;
    }

    // Atomic: a server's Shutdown from its own thread may meet the handler's Close.
    std::atomic<int> fd_;
    bool eof_ = false;
    std::string in_;
    std::mutex mu_;
    std::vector<RawMessage> received_;
};

} // namespace sievo::test
