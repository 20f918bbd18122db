/*
 * Opens one verified TLS connection and fetches bodies over it with blocking calls. Open comes
 * first and connects the socket, asks the proxy for a tunnel if there is one, and does the
 * handshake; Get can then be called again and again. Decrypted bytes collect in one buffer, from
 * which lines and counted blocks are taken off the front, so what is left over serves the next
 * read. After a failed Get that buffer may hold part of a response, so the client should be
 * dropped and a new one opened.
 */
#pragma once
// A small HTTPS client for the benchmarks: one TLS connection to an origin, straight or through
// a proxy's CONNECT tunnel, and keep-alive GETs on it.

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace bench {

inline int Connect(const char* ip, int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // Sends small requests at once instead of holding them back until earlier data is
    // acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

struct Client {
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    std::string in;
    std::string host;

    ~Client() {
        // SSL_set_fd leaves the descriptor with the caller, so SSL_free does not close it and it
        // is closed here, last.
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
    }

    // Opens a TLS connection to host:port, straight or through the proxy at proxyPort.
    bool Open(const std::string& ip, int port, int proxyPort, const std::string& caFile) {
        host = ip;
        fd = Connect(proxyPort ? "127.0.0.1" : ip.c_str(), proxyPort ? proxyPort : port);
        if (fd < 0) return false;
        if (proxyPort) {
            std::string target = ip + ":" + std::to_string(port);
            std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
            if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != ssize_t(req.size())) return false;
            std::string head;
            char c;
            // Reads a byte at a time to stop right after the blank line; whatever follows belongs
            // to the TLS handshake and must stay in the socket.
            while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1)
                head += c;
            if (head.compare(0, 12, "HTTP/1.1 200") != 0 && head.compare(0, 12, "HTTP/1.0 200") != 0)
                return false;
        }
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // Ties the certificate to the origin's address, also when the socket leads to the proxy.
        // It must be set before SSL_connect, which fails if the certificate does not name that
        // address.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.c_str());
        return SSL_connect(ssl) == 1;
    }

    bool Fill() {
        char buf[16384];
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) return false;
        in.append(buf, size_t(n));
        return true;
    }
    bool Line(std::string* line) {
        size_t at;
        while ((at = in.find("\r\n")) == std::string::npos)
            if (!Fill()) return false;
        *line = in.substr(0, at);
        in.erase(0, at + 2);
        return true;
    }
    // Appends to *out rather than replacing it, which lets Get build a chunked body piece by
    // piece.
    bool Take(size_t n, std::string* out) {
        while (in.size() < n)
            if (!Fill()) return false;
        out->append(in, 0, n);
        in.erase(0, n);
        return true;
    }

    // One GET on the open connection; the body in *body. False on any failure.
    bool Get(const std::string& path, std::string* body) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        if (SSL_write(ssl, req.data(), int(req.size())) != int(req.size())) return false;
        std::string line;
        // In "HTTP/1.1 200 OK" the status code starts at offset 9.
        if (!Line(&line) || line.compare(9, 3, "200") != 0) return false;
        long length = -1;
        bool chunked = false;
        while (Line(&line) && !line.empty()) {
            if (strncasecmp(line.c_str(), "Content-Length:", 15) == 0) length = std::atol(line.c_str() + 15);
            if (strncasecmp(line.c_str(), "Transfer-Encoding:", 18) == 0 &&
                line.find("chunked") != std::string::npos)
                chunked = true;
        }
        body->clear();
        // Without chunks a length is required: a missing header leaves -1 and fails, while a
        // length of 0 succeeds with an empty body.
        if (!chunked) return length >= 0 && Take(size_t(length), body);
        for (;;) {
            if (!Line(&line)) return false;
            // Chunk sizes are hexadecimal, so "1a" is 26 bytes; strtoul stops at a ";" and so
            // skips any chunk extension.
            size_t size = std::strtoul(line.c_str(), nullptr, 16);
            // The empty line after the last chunk is consumed too, or the next Get would take it
            // for its status line.
            if (size == 0) return Line(&line);
            std::string crlf;
            if (!Take(size, body) || !Take(2, &crlf)) return false;
        }
    }
};

} // namespace bench
