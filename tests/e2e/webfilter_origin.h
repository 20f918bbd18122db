/*
 * Builds one large HTML page, stores the same bytes below several directories of a temporary web
 * root, and starts an nginx on a loopback port that delivers each directory in a different way.
 * All of this happens in the FilterOrigin constructor, in a fixed order: port, files,
 * configuration, process, then the wait for the port. A failure does not throw but is kept for
 * ready() and error(), so a test has to check ready() before it asks for a Url(). Since the
 * content is the same everywhere, what a client receives from one directory can be compared with
 * the file of another.
 */
#pragma once

// nginx as the origin of the filtering scenarios: the same files plain (with a length),
// gzip-compressed (chunked), stored brotli and zstd files sent with their Content-Encoding,
// chunked without compression, and slowly in small pieces; its
// access log names the User-Agent and DNT headers it was sent.

#include "support/child_process.h"
#include "support/deflate.h"
#include "support/free_port.h"
#include "support/nginx_origin.h"
#include "support/temp_dir.h"
#include "support/tools.h"

#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <thread>

namespace sievo::test {

// A realistic page of about `size` bytes: head with style sheets and scripts, navigation,
// articles with inline scripts, pictures, tables and comments. The same for the same seed.
inline std::string RealisticPage(size_t size, unsigned seed = 7) {
    // Every choice below draws from this one generator, so adding or removing a draw changes all
    // the text that follows it.
    std::mt19937 rng(seed);
    // "script" stands here as a bare word, so the text also holds it where no tag begins.
    const char* words[] = {"proxy", "filter", "page", "stream", "header", "browser", "server", "the",
                           "of",    "and",    "a",    "to",     "in",     "is",      "script", "content",
                           "quick", "brown",  "fox",  "jumps",  "over",   "lazy",    "dog",    "network"};
    auto text = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += std::string(i ? " " : "") + words[rng() % (sizeof words / sizeof *words)];
        return s;
    };
    std::string p = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>A realistic page</title>\n<link rel=\"stylesheet\" href=\"/plain/style.css\">\n"
                    "<script src=\"/plain/app.js\"></script>\n"
                    "<script>window.dataLayer = window.dataLayer || [];</script>\n</head>\n<body>\n"
                    "<p id=\"script\">script did not run</p>\n";
    // The 200 bytes leave room for the closing lines. Only whole articles are added, so the result
    // can end somewhat above or below size. The subtraction is unsigned, so size must be at least
    // 200.
    for (int n = 0; p.size() < size - 200; ++n) {
        p += "<div class=\"nav\"><ul>";
        for (int i = 0; i < 6; ++i)
            p +=
                "<li><a href=\"/section/" + std::to_string(rng() % 1000) + ".html\">" + text(2) + "</a></li>";
        p += "</ul></div>\n<article id=\"a" + std::to_string(n) + "\">\n<h2>" + text(5) + "</h2>\n";
        for (int i = 0; i < 3; ++i)
            p += "<p>" + text(40 + int(rng() % 40)) + "</p>\n";
        p += "<img src=\"/img/" + std::to_string(rng() % 500) + ".png\" alt=\"" + text(3) +
             "\" width=\"300\">\n";
        p += "<script type=\"text/javascript\">var t" + std::to_string(n) + " = \"" + text(4) + "\"; if (t" +
             std::to_string(n) + ".length > 3) { console.log(t" + std::to_string(n) + "); }</script>\n";
        if (n % 3 == 0)
            p += "<table><tr><td>" + text(3) + "</td><td>" + std::to_string(rng()) + "</td></tr></table>\n";
        // The upper-case tag checks that matching ignores case. Article 0 passes both this test
        // and the one for tables, so /ads/0.js is in every page that has an article.
        if (n % 4 == 0)
            p += "<!-- " + text(6) + " -->\n<SCRIPT async src=\"/ads/" + std::to_string(n) +
                 ".js\"></SCRIPT>\n";
        p += "</article>\n";
    }
    // Runs last and replaces the paragraph's "script did not run", so the final DOM tells whether
    // scripts were executed.
    p += "<script>document.getElementById('script').textContent = 'script ran';</script>\n</body>\n</html>\n";
    return p;
}

class FilterOrigin {
public:
    // A target, not the exact length of Page(). At kSlowRate it takes 1048576 / 204800, about 5.1
    // seconds.
    static constexpr size_t kPageSize = 1024 * 1024;
    // The slow location's bytes per second; nginx sends them in pieces of 4 KB.
    static constexpr int kSlowRate = 200 * 1024;

    FilterOrigin() : port_(FreePort()) {
        const std::string nginx = NginxPath();
        // Without nginx the object stays usable only for ready() and error(): no page is built and
        // process_ stays null.
        if (nginx.empty()) {
            error_ = "nginx not found";
            return;
        }
        page_ = RealisticPage(kPageSize);
        // These four directories hold identical plain files; the differences in delivery come from
        // the locations in Config().
        for (const char* where : {"plain", "gz", "chunked", "slow"}) {
            dir_.Write(std::string("www/") + where + "/page.html", page_);
            dir_.Write(std::string("www/") + where + "/small.html", "<html><body>small page</body></html>\n");
            // The style sheet and the script both contain "var ", which shows on which of the two
            // a filter for that text has run.
            dir_.Write(std::string("www/") + where + "/style.css", "body { color: #335; } /* var */\n");
            dir_.Write(std::string("www/") + where + "/app.js", "var ran = 1;\n");
        }
        // Stored already compressed, and only under this name. nginx sends the bytes as they are,
        // and Config() adds the matching Content-Encoding.
        dir_.Write("www/br/page.html", Brotli(page_));
        dir_.Write("www/zst/page.html", Zstd(page_));
        dir_.Write("nginx.conf", Config());
        process_ = StartNginx(nginx, dir_);
        ready_ = WaitListening(port_);
        if (!ready_)
            error_ = "nginx did not start: " + process_->output() + Slurp(dir_.path() + "/error.log");
    }

    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    // path starts with a slash, as in "/plain/page.html".
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    const std::string& Page() const { return page_; }
    std::string Root() const { return dir_.path() + "/www"; }
    // Puts a file at path (below the root) for nginx to serve.
    void Write(const std::string& path, const std::string& bytes) const { dir_.Write("www" + path, bytes); }
    // One line per request: request line, status, bytes, then the User-Agent and DNT values.
    std::string AccessLog() const { return Slurp(dir_.path() + "/access.log"); }

private:
    // The sub_filter text never occurs in the files; the filter is there because nginx drops the
    // Content-Length when it may rewrite a body, which makes the reply chunked. gzip_min_length 0
    // lets even small files be compressed, and gzip_proxied any does so for requests that carry a
    // Via header. A header the client did not send is logged as "-".
    std::string Config() const {
        const std::string d = dir_.path();
        return NginxUserLine() +
               "worker_processes 1;\n"
               "events { worker_connections 256; }\n"
               "http {\n"
               "  types { text/html html; text/css css; text/javascript js; image/gif gif; }\n"
               "  default_type application/octet-stream;\n"
               "  log_format filters '$request $status $body_bytes_sent ua=\"$http_user_agent\" "
               "dnt=\"$http_dnt\"';\n"
               "  access_log " +
               d + "/access.log filters;\n" + NginxTempPaths(d) +
               "  sendfile on; tcp_nopush off; keepalive_requests 10000; keepalive_timeout 65;\n"
               "  server {\n"
               "    listen 127.0.0.1:" +
               std::to_string(port_) +
               ";\n"
               "    root " +
               d +
               "/www;\n"
               "    location /gz/ { gzip on; gzip_types text/css text/javascript; gzip_min_length 0;\n"
               "                    gzip_proxied any; }\n"
               "    location /br/ { add_header Content-Encoding br; }\n"
               "    location /zst/ { add_header Content-Encoding zstd; }\n"
               "    location /chunked/ { sub_filter 'NO-SUCH-TEXT' 'x'; sub_filter_once off; }\n"
               "    location /slow/ { sendfile off; output_buffers 1 4k; limit_rate " +
               std::to_string(kSlowRate) +
               "; }\n"
               "  }\n"
               "}\n";
    }

    // Declared first and so destroyed last: process_ goes before the directory that nginx serves
    // from.
    TempDir dir_;
    int port_;
    bool ready_ = false;
    std::string error_, page_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace sievo::test
