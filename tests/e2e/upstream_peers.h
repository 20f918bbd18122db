#pragma once
// The real peers of the external proxy tests, each on a free loopback port with its own
// configuration in a folder of its own: nginx as the origin, tinyproxy and squid as upstream
// proxies. Each one logs what it received so that a test can check every hop.

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/free_port.h"
#include "support/raw_http.h"
#include "support/temp_dir.h"
#include "support/tools.h"

namespace sievo::test {

// Peers here may take longer to start than the tests' own servers.
inline constexpr int kPeerStartMs = 15000;

// How long a peer's log may take to show a request.
inline constexpr int kPeerLogMs = 5000;

// A peer program; the daemons drop root for their workers, so its folder is opened to them.
class Peer {
public:
    Peer() { chmod(dir.path().c_str(), 0777); }
    // A clean stop first, so that no helper process of the daemon is left behind.
    virtual ~Peer() {
        if (proc && proc->started()) {
            proc->Signal(SIGTERM);
            proc->Wait(5000);
        }
    }
    bool Start(const std::vector<std::string>& argv) {
        proc = std::make_unique<ChildProcess>(argv);
        return proc->started() && WaitListening(port, kPeerStartMs);
    }
    std::string Log() const { return ReadFile(log_path); }

    TempDir dir;
    int port = FreePort();
    std::string log_path;
    std::unique_ptr<ChildProcess> proc;
};

// nginx serving dir/www, logging the request line and the headers that must not reach it.
class Nginx : public Peer {
public:
    bool Start() {
        log_path = dir.slash() + "access.log";
        dir.Write("www/page.html", "<html><body>origin page</body></html>\n");
        for (int i = 1; i <= 30; ++i)
            dir.Write("www/r" + std::to_string(i), "reply " + std::to_string(i) + "\n");
        chmod((dir.slash() + "www").c_str(), 0755);
        std::string conf = "worker_processes 1;\n"
                           "error_log " +
                           dir.slash() +
                           "error.log;\n"
                           "events { worker_connections 64; }\n"
                           "http {\n"
                           "  log_format hops '$request auth=[$http_proxy_authorization] "
                           "pconn=[$http_proxy_connection] conn=[$http_connection]';\n"
                           "  access_log " +
                           log_path +
                           " hops;\n"
                           "  tcp_nopush off;\n"
                           "  server { listen 127.0.0.1:" +
                           std::to_string(port) + "; root " + dir.slash() +
                           "www; }\n"
                           "}\n";
        std::string file = dir.Write("nginx.conf", conf);
        return Peer::Start({"/usr/sbin/nginx", "-p", dir.path(), "-c", file, "-e", dir.slash() + "error.log",
                            "-g", "daemon off; master_process off; pid " + dir.slash() + "nginx.pid;"});
    }
};

// tinyproxy with an optional Basic login and the ports it lets CONNECT reach.
class TinyProxy : public Peer {
public:
    bool Start(const std::string& login = "", const std::vector<int>& connect_ports = {}) {
        log_path = dir.slash() + "tinyproxy.log";
        std::string conf = "Port " + std::to_string(port) +
                           "\nListen 127.0.0.1\nTimeout 30\n"
                           "LogFile \"" +
                           log_path + "\"\nLogLevel Info\nMaxClients 50\nAllow 127.0.0.1\n";
        if (!login.empty()) conf += "BasicAuth " + login + "\n";
        for (int p : connect_ports)
            conf += "ConnectPort " + std::to_string(p) + "\n";
        return Peer::Start({"/usr/bin/tinyproxy", "-d", "-c", dir.Write("tinyproxy.conf", conf)});
    }
};

// squid with CONNECT to any port, logging the headers each request carried.
class Squid : public Peer {
public:
    bool Start(bool deny = false) {
        log_path = dir.slash() + "access.log";
        std::string d = dir.slash();
        std::string conf = "http_port 127.0.0.1:" + std::to_string(port) +
                           "\n"
                           "pid_filename " +
                           d +
                           "squid.pid\n"
                           "logformat hops %rm %ru from=%>p auth=[%{Proxy-Authorization}>h] "
                           "pconn=[%{Proxy-Connection}>h] conn=[%{Connection}>h] %>Hs\n"
                           "access_log stdio:" +
                           log_path +
                           " hops\n"
                           "cache_log " +
                           d +
                           "cache.log\n"
                           "cache_store_log none\ncache deny all\ncache_mem 8 MB\n"
                           "coredump_dir " +
                           d +
                           "\npinger_enable off\nnetdb_filename none\n"
                           "shutdown_lifetime 0 seconds\nvisible_hostname sievo-test\n"
                           "acl SSL_ports port 1-65535\nhttp_access " +
                           std::string(deny ? "deny" : "allow") + " all\n";
        return Peer::Start({"/usr/sbin/squid", "-N", "-f", dir.Write("squid.conf", conf)});
    }
};

// A TLS server with a fresh self-signed certificate that answers with its status page.
class TlsServer : public Peer {
public:
    bool Start() {
        std::string key = dir.slash() + "key.pem", cert = dir.slash() + "cert.pem";
        ChildProcess make({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                           key, "-out", cert, "-subj", "/CN=localhost", "-days", "1"});
        if (make.Wait(30000) != 0) return false;
        return Peer::Start({"/usr/bin/openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                            "-cert", cert, "-key", key, "-www", "-quiet"});
    }
};

} // namespace sievo::test

namespace sievo::test {

const std::string kSievomat = std::string(SIEVOMAT_BIN_DIR) + "/sievomat";

// The real program with its own program folder and default.cfg, on a free port.
class Sievomat {
public:
    bool Start(const std::string& config) {
        home.Write("default.cfg", config);
        proc = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSievomat, "--home", home.path(), "--port", std::to_string(port),
                                     "--headless", "--log=full"},
            std::vector<std::string>{"XDG_RUNTIME_DIR=" + run.path(), "HOME=" + home.path()});
        return proc->started() && proc->WaitForOutput("Listening on port") &&
               WaitListening(port, kPeerStartMs);
    }
    ~Sievomat() {
        if (proc && proc->started()) {
            proc->Signal(SIGTERM);
            proc->Wait(10000);
        }
    }
    // The log so far.
    std::string Output() {
        proc->WaitForOutput("\x01", 200); // takes in what arrived
        return proc->output();
    }

    TempDir home, run;
    int port = FreePort();
    std::unique_ptr<ChildProcess> proc;
};

struct CurlResult {
    int code = -1;      // curl's exit code
    std::string output; // the body, then the status code on the last line
    int Status() const {
        size_t nl = output.rfind('\n');
        return std::atoi(output.c_str() + (nl == std::string::npos ? 0 : nl + 1));
    }
};

// curl through the proxy; the body followed by a line with the status code.
inline CurlResult Curl(int proxy_port, const std::string& url, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"/usr/bin/curl",
                                  "-s",
                                  "--max-time",
                                  "20",
                                  "-x",
                                  "http://127.0.0.1:" + std::to_string(proxy_port),
                                  "-w",
                                  "\n%{http_code}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    ToolResult t = RunTool(argv, 30000);
    return {t.exit, t.output};
}

inline bool Quiet(const std::string& out) {
    return SanitizersQuiet(out);
}

} // namespace sievo::test
