/*
 * Runs a real nginx for a test, with files, certificate, configuration and logs all in one
 * temporary folder. Constructing NginxOrigin does the whole start-up in order: pick ports, write
 * the files, make the certificate if TLS is wanted, write the configuration, start the process and
 * wait until the ports accept. Failures do not throw; they leave ready() false and a text in
 * error(), so a test checks ready() before it uses the URLs. The free functions supply the
 * configuration parts and the start command, and work without the class.
 */
#pragma once

// nginx as a real origin: its own configuration and files in a temporary folder, on free
// loopback ports (plain, and TLS with a certificate made here by openssl).

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

namespace sievo::test {

// The first line of an nginx.conf: as root, nginx's workers would run as nobody, who cannot
// enter the private folder.
inline std::string NginxUserLine() {
    // Without root the line is left out, because nginx ignores the user directive then and only
    // prints a warning.
    return geteuid() == 0 ? "user root;\n" : "";
}

// The http block's temporary folders, all inside d.
inline std::string NginxTempPaths(const std::string& d) {
    // nginx's built-in defaults for these folders may lie where an ordinary user cannot write, and
    // nginx creates them at start-up, so each one is set.
    return "  client_body_temp_path " + d + "/body; proxy_temp_path " + d +
           "/proxy;\n"
           "  fastcgi_temp_path " +
           d + "/fcgi; uwsgi_temp_path " + d + "/uwsgi; scgi_temp_path " + d + "/scgi;\n";
}

// nginx in the foreground with dir/nginx.conf; its start-up errors go to dir/error.log.
inline std::unique_ptr<ChildProcess> StartNginx(const std::string& nginx, const TempDir& dir) {
    // The -g text adds directives outside nginx.conf. The configuration must not set daemon or pid
    // itself, since nginx rejects a duplicate. With "daemon off" the child process is the nginx
    // master itself rather than a launcher that exits at once.
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        nginx, "-p", dir.path(), "-c", dir.path() + "/nginx.conf", "-e", dir.path() + "/error.log", "-g",
        "daemon off; pid " + dir.path() + "/nginx.pid;"});
}

struct NginxOptions {
    bool tls = false;     // also serve the same files over TLS on tls_port
    bool v6_only = false; // plain HTTP on [::1] only (no TLS)
};

class NginxOrigin {
public:
    // The exact length of /page100k.html, 102400 bytes; WriteFiles trims and closes the page to
    // hit it.
    static constexpr size_t kPageSize = 100 * 1024;
    static constexpr size_t kBigSize = 10 * 1024 * 1024;

    // tls_port_ stays 0 when TLS is not asked for. Both ports are chosen before the configuration
    // is written, because Config puts the numbers into it.
    explicit NginxOrigin(NginxOptions opt = {}) : port_(FreePort()), tls_port_(opt.tls ? FreePort() : 0) {
        const std::string nginx = NginxPath();
        // An early return leaves process_ null and ready_ false, with the reason in error_.
        if (nginx.empty()) {
            error_ = "nginx not found";
            return;
        }
        WriteFiles();
        // Has to come before the start: the configuration names the certificate and key files, and
        // nginx refuses to start if they cannot be loaded.
        if (opt.tls && !MakeCertificate()) return;
        dir_.Write("nginx.conf", Config(opt));
        process_ = StartNginx(nginx, dir_);
        // The plain port is tried over IPv6 when v6_only is set. The TLS port is waited for only
        // if requested, and only after the plain one answered, each with its own ten seconds.
        ready_ = WaitListening(port_, 10000, opt.v6_only) && (!opt.tls || WaitListening(tls_port_));
        // Start-up errors can appear on the process's own output or in error.log, so the message
        // carries both.
        if (!ready_)
            error_ = "nginx did not start: " + process_->output() + Slurp(dir_.path() + "/error.log");
    }

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    int tls_port() const { return tls_port_; }
    // path needs its leading slash, since it is joined straight to the port: "/style.css" on port
    // 12000 ends in ":12000/style.css".
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::string TlsUrl(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(tls_port_) + path;
    }
    // The file as nginx serves it from its root.
    std::string File(const std::string& path) const { return Slurp(dir_.path() + "/www" + path); }
    std::string Root() const { return dir_.path() + "/www"; }
    // Puts a file at path (below the root) for nginx to serve.
    void Write(const std::string& path, const std::string& bytes) const { dir_.Write("www" + path, bytes); }
    // One line per request: "$request $status $body_bytes_sent"
    std::string AccessLog() const { return Slurp(dir_.path() + "/access.log"); }
    // Whether the access log holds text, waiting up to wait_ms for it: nginx writes a request's
    // line only after the reply has gone out, so a client may have it first.
    bool Logged(const std::string& text, int wait_ms = 3000) const {
        return WaitForFileText(dir_.path() + "/access.log", text, wait_ms);
    }

private:
    void WriteFiles() {
        // Links a stylesheet, a script and two images, so loading this page in a browser leads to
        // requests for four more files.
        dir_.Write("www/index.html",
                   "<!DOCTYPE html>\n<html><head><title>Origin test page</title>\n"
                   "<link rel=\"stylesheet\" href=\"/style.css\">\n"
                   "<script src=\"/app.js\"></script>\n</head>\n"
                   "<body><h1 id=\"title\">Served by the origin</h1>\n"
                   "<img src=\"/img/one.gif\" alt=\"one\"> <img src=\"/img/two.png\" alt=\"two\">\n"
                   "<p id=\"script\">script did not run</p>\n</body></html>\n");
        dir_.Write("www/style.css", "body { background: #eef; }\nh1 { color: #335; }\n");
        // Replaces the "script did not run" text of index.html's paragraph with the id "script",
        // so the page itself shows whether the script was executed. The id has to match in both
        // files.
        dir_.Write("www/app.js",
                   "document.addEventListener('DOMContentLoaded', function () {\n"
                   "  document.getElementById('script').textContent = 'script ran through the proxy';\n"
                   "});\n");
        // A red 1x1 GIF and a blue 1x1 PNG.
        static const unsigned char gif[] = {
            0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0xf0, 0x00, 0x00, 0xff, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
            0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b,
        };
        static const unsigned char png[] = {
            0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
            0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01, 0x03, 0x00, 0x00,
            0x00, 0x25, 0xdb, 0x56, 0xca, 0x00, 0x00, 0x00, 0x03, 0x50, 0x4c, 0x54, 0x45, 0x00,
            0x00, 0xff, 0x8a, 0x78, 0xd2, 0x57, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54,
            0x08, 0xd7, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xe2, 0x21, 0xbc, 0x33,
            0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
        };
        // Built with an explicit length because the image data contains zero bytes, at which a
        // string made from a plain char pointer would end.
        dir_.Write("www/img/one.gif", std::string(reinterpret_cast<const char*>(gif), sizeof gif));
        dir_.Write("www/img/two.png", std::string(reinterpret_cast<const char*>(png), sizeof png));
        std::string page = "<html><body>\n";
        // Stops at 102380 bytes or more, with 41 bytes a line: 13 for the opening and 2497 lines
        // make 102390.
        while (page.size() < kPageSize - 20)
            page += "<p>line of the hundred kilobyte page</p>\n";
        // Leaves exactly 15 bytes for the closing tags and newline. Here it cuts 102390 to 102385,
        // dropping the last line's "</p>" and newline; the dots would pad a page that came out
        // shorter.
        page.resize(kPageSize - 15, '.');
        page += "</body></html>\n";
        dir_.Write("www/page100k.html", page);
        dir_.Write("www/big.bin", PatternBytes(kBigSize));
        dir_.Write("www/chunked/text.html", page.substr(0, 30000));
        dir_.Write("www/gz/text.txt", page);
        dir_.Write("www/slow/big.bin", PatternBytes(2 * 1024 * 1024, 7));
    }

    bool MakeCertificate() {
        const std::string openssl = OpensslPath();
        if (openssl.empty()) {
            error_ = "openssl not found";
            return false;
        }
        // Self-signed, with -nodes leaving the key unencrypted so that nginx can load it without a
        // passphrase. The subjectAltName is needed because clients that connect to an IP address
        // look for it there. The two output names must match those in Config.
        ToolResult r = RunTool({openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                                dir_.path() + "/tls.key", "-out", dir_.path() + "/tls.crt"});
        if (r.exit != 0) {
            error_ = "openssl failed: " + r.output;
            return false;
        }
        return true;
    }

    std::string Config(const NginxOptions& opt) const {
        const std::string d = dir_.path();
        // access_log names no format, so the lines follow nginx's predefined "combined" one, with
        // the request in quotes before the status and the body size. Text searched for with Logged
        // has to fit that.
        std::string c = NginxUserLine() +
                        "worker_processes 1;\n"
                        "events { worker_connections 256; }\n"
                        "http {\n"
                        "  types { text/html html; text/css css; application/javascript js; image/gif gif;\n"
                        "          image/png png; text/plain txt; application/octet-stream bin; }\n"
                        "  default_type application/octet-stream;\n"
                        "  access_log " +
                        d + "/access.log;\n" + NginxTempPaths(d) +
                        "  sendfile on; tcp_nopush off; keepalive_requests 10000; keepalive_timeout 65;\n"
                        "  server {\n"
                        "    listen " +
                        (opt.v6_only ? "[::1]:" : "127.0.0.1:") + std::to_string(port_) + ";\n";
        // A second listen in the same server block, so TLS serves the same root and locations as
        // plain HTTP.
        if (opt.tls)
            c += "    listen 127.0.0.1:" + std::to_string(tls_port_) +
                 " ssl;\n"
                 "    ssl_certificate " +
                 d + "/tls.crt; ssl_certificate_key " + d + "/tls.key;\n";
        // Each location forces one kind of reply. Under /chunked/ the sub_filter never finds its
        // text, but it drops Content-Length, so HTTP/1.1 replies go out chunked and otherwise
        // unchanged. Under /gz/ "gzip_proxied any" compresses even requests that carry a Via
        // header, which nginx would otherwise leave plain; the client must still accept gzip.
        // Under /slow/ 256 KiB a second makes the 2 MiB file last about eight seconds.
        c += "    root " + d +
             "/www;\n"
             "    location /chunked/ { sub_filter 'NO-SUCH-TEXT' 'x'; sub_filter_once off; sub_filter_types "
             "*; }\n"
             "    location /gz/ { gzip on; gzip_types text/plain; gzip_min_length 0; gzip_proxied any; }\n"
             "    location = /moved { return 301 /index.html; }\n"
             "    location /slow/ { limit_rate 256k; }\n"
             "  }\n"
             "}\n";
        return c;
    }

    // Declared before process_ so that it is destroyed after it: the folder object outlives the
    // nginx that works in it.
    TempDir dir_;
    int port_, tls_port_;
    bool ready_ = false;
    std::string error_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace sievo::test
