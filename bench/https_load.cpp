// HTTPS load for bench/users.sh: wrk cannot tunnel through a proxy, so this keeps CONNS TLS
// connections open (straight to the origin or through a proxy's CONNECT) and sends keep-alive
// GETs on each for SECONDS.
//
//   bench_https_load ORIGIN_IP ORIGIN_PORT PROXY_PORT|0 CA_FILE PATH CONNS SECONDS
//
// Prints one line: "requests/s p99_ms errors".
#include "https_client.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Load {
    std::string ip, ca, path;
    int port = 0, proxyPort = 0;
    Clock::time_point end;
};

// Each thread writes to a result of its own, so no lock is needed; main reads them after the
// joins.
struct ThreadResult {
    std::vector<double> latencyMs;
    long errors = 0;
};

// The outer loop opens connections, the inner one reuses the open one until the deadline or a
// failure. A failed or empty reply counts as an error and costs the connection.
void Run(const Load& load, ThreadResult* out) {
    std::string body;
    while (Clock::now() < load.end) {
        bench::Client c;
        if (!c.Open(load.ip, load.port, load.proxyPort, load.ca)) {
            out->errors++;
            // Keeps a refused connection from turning into a busy loop.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        while (Clock::now() < load.end) {
            // The clock starts after the handshake, so latencies cover the request and its reply
            // only.
            auto start = Clock::now();
            if (!c.Get(load.path, &body) || body.empty()) {
                out->errors++;
                break;
            }
            out->latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: %s ORIGIN_IP ORIGIN_PORT PROXY_PORT|0 CA_FILE PATH CONNS SECONDS\n",
                     argv[0]);
        return 2;
    }
    // Writing to a connection the peer has closed would otherwise end the process by signal;
    // ignored, it becomes a failed call that Run counts.
    signal(SIGPIPE, SIG_IGN);
    Load load;
    load.ip = argv[1];
    load.port = std::atoi(argv[2]);
    load.proxyPort = std::atoi(argv[3]);
    load.ca = argv[4];
    load.path = argv[5];
    int conns = std::max(1, std::atoi(argv[6]));
    double seconds = std::atof(argv[7]);
    auto start = Clock::now();
    // Microseconds keep fractions of a second: "0.5" becomes 500,000.
    load.end = start + std::chrono::microseconds(long(seconds * 1e6));
    // Sized before the threads start and not resized, because each thread holds a pointer to its
    // element.
    std::vector<ThreadResult> results(static_cast<size_t>(conns));
    std::vector<std::thread> threads;
    for (int i = 0; i < conns; i++)
        threads.emplace_back([&load, &results, i] { Run(load, &results[size_t(i)]); });
    for (auto& t : threads)
        t.join();
    // Taken after the joins, so requests that finish past the deadline are in both the count and
    // the time.
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> all;
    long errors = 0;
    for (auto& r : results) {
        all.insert(all.end(), r.latencyMs.begin(), r.latencyMs.end());
        errors += r.errors;
    }
    double p99 = 0;
    if (!all.empty()) {
        // With 250 samples this is index 247 (247.5 cut down), with one sample index 0.
        size_t at = std::min(all.size() - 1, size_t(double(all.size()) * 0.99));
        // Puts only that element in its sorted place, which is cheaper than sorting all latencies.
        std::nth_element(all.begin(), all.begin() + long(at), all.end());
        p99 = all[at];
    }
    std::printf("%.1f %.2f %ld\n", double(all.size()) / elapsed, p99, errors);
    return all.empty() ? 1 : 0;
}
