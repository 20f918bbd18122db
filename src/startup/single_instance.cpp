/*
 * Keeps one running instance per socket path and passes a second start's argument to the first.
 * SingleInstanceClaim takes a file lock: the winner binds the socket and runs Serve on a thread,
 * while a loser sends its text through HandOver and reads back the port. Both ends check that the
 * peer has their own user id. gServer holds the winner's descriptors until SingleInstanceRelease,
 * which has to stop the thread before it closes them.
 */
#include "startup/single_instance.h"

#include "core/app_state.h"
#include "platform/posix.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace sievo {
namespace {

// lock_fd stays open as long as the instance is claimed, because closing it gives up the lock.
// wake is a pipe whose only use is to end Serve. A listen_fd below 0 means nothing is claimed.
struct Server {
    int lock_fd = -1;
    int listen_fd = -1;
    int wake[2] = {-1, -1};
    std::string path;
    std::function<void(std::string)> on_argument;
    std::thread thread;
};
Server gServer;
int gRunningPort = 0;

bool FillAddr(const std::string& path, sockaddr_un* addr) {
    // The terminating NUL must fit too: with the 108 bytes of Linux, 107 characters is the longest
    // path.
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Reads one handed-over text: bytes up to a NUL or the end of the stream.
bool ReadHandover(int fd, std::string* text) {
    char buf[4096];
    // One deadline for the whole text, so a peer that sends slowly holds up Serve for about a
    // second at most.
    uint64_t until = TickMs() + 1000;
    for (;;) {
        uint64_t now = TickMs();
        if (now >= until) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, int(until - now)) <= 0) return false;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        const char* nul = static_cast<const char*>(std::memchr(buf, 0, size_t(n)));
        text->append(buf, nul ? size_t(nul - buf) : size_t(n));
        if (text->size() > kHandoverMax) return false;
        if (nul) return true;
    }
}

void Serve() {
    for (;;) {
        pollfd p[2] = {{gServer.listen_fd, POLLIN, 0}, {gServer.wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Tested before the listening socket, so shutdown goes ahead of a waiting connection.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int c = accept4(gServer.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::string text;
        // Only our own user may hand us something to open.
        if (PeerIsUs(c) && ReadHandover(c, &text)) {
            // The acknowledgement carries our port, so that a second start can tell the user.
            const std::string ack = "1" + std::to_string(Port.load());
            // Sent before on_argument runs, so the second start does not wait for the action. Port
            // 8080 goes out as "18080".
            send(c, ack.data(), ack.size(), MSG_NOSIGNAL);
            close(c);
            // Runs on this thread, so the callback must not call SingleInstanceRelease, which
            // joins it.
            gServer.on_argument(std::move(text));
        } else {
            close(c);
        }
    }
}

// The result is 0 on every path; gRunningPort changes only when an acknowledgement arrived.
int HandOver(const std::string& path, const std::string& arg) {
    sockaddr_un addr;
    if (!FillAddr(path, &addr)) return 0;
    uint64_t until = TickMs() + kHandoverWaitMs;
    // The running instance may be a moment away from listening: try again for a while.
    while (TickMs() < until) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            SleepMs(50);
            continue;
        }
        if (PeerIsUs(fd)) {
            std::string msg = arg;
            msg.push_back('\0');
            size_t done = 0;
            while (done < msg.size()) {
                ssize_t n = send(fd, msg.data() + done, msg.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += size_t(n);
            }
            // Ends only the sending half; the acknowledgement still comes in on this socket.
            shutdown(fd, SHUT_WR);
            std::string ack;
            for (char buf[32];;) {
                uint64_t now = TickMs();
                pollfd p{fd, POLLIN, 0};
                if (now >= until || poll(&p, 1, int(until - now)) <= 0) break;
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0 || ack.size() > 16) break;
                ack.append(buf, size_t(n));
            }
            if (ack.size() > 1 && ack[0] == '1') gRunningPort = std::atoi(ack.c_str() + 1);
        }
        close(fd);
        return 0;
    }
    return 0;
}

} // namespace

int RunningInstancePort() {
    return gRunningPort;
}

std::string InstanceSocketPath(const std::string& folder, const std::string& runtime_dir) {
    // FNV-1a of the folder: one socket per program folder.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : folder)
        h = (h ^ c) * 1099511628211ull;
    char name[64];
    std::snprintf(name, sizeof name, "sievomat-%016llx.sock", static_cast<unsigned long long>(h));
    if (!runtime_dir.empty() && runtime_dir.front() == '/' && DirExists(runtime_dir))
        return runtime_dir + (runtime_dir.back() == '/' ? "" : "/") + name;
    return folder + ".instance.sock";
}

int SingleInstanceClaim(const std::string& socket_path, const std::string& arg,
                        std::function<void(std::string)> on_argument) {
    sockaddr_un addr;
    if (!FillAddr(socket_path, &addr)) return -1;
    std::string lock_path = socket_path + ".lock";
    // O_CLOEXEC matters for the lock: a program started later would otherwise inherit the
    // descriptor and could keep the lock held after this process ends.
    int lock_fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return -1;
    if (flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        close(lock_fd);
        if (errno != EWOULDBLOCK) return -1;
        return HandOver(socket_path, arg);
    }
    // We hold the lock: a socket file left there is stale.
    unlink(socket_path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        close(lock_fd);
        return -1;
    }
    // Gives the socket file mode 0600 from the moment bind creates it. The mask is process-wide,
    // so it is put back at once.
    mode_t old = umask(0177);
    int rc = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old);
    if (rc != 0 || chmod(socket_path.c_str(), 0600) != 0 || listen(fd, 8) != 0 ||
        pipe2(gServer.wake, O_CLOEXEC) != 0) {
        close(fd);
        close(lock_fd);
        unlink(socket_path.c_str());
        return -1;
    }
    gServer.lock_fd = lock_fd;
    gServer.listen_fd = fd;
    gServer.path = socket_path;
    gServer.on_argument = std::move(on_argument);
    // Started last, since Serve reads the fields of gServer without a lock.
    gServer.thread = std::thread(Serve);
    return 1;
}

void SingleInstanceRelease() {
    if (gServer.listen_fd < 0) return;
    char b = 1;
    [[maybe_unused]] ssize_t n = write(gServer.wake[1], &b, 1);
    if (gServer.thread.joinable()) gServer.thread.join();
    // Done while the lock is still held: once it is given up, a new instance could bind its own
    // socket here and would lose it.
    unlink(gServer.path.c_str());
    close(gServer.listen_fd);
    close(gServer.wake[0]);
    close(gServer.wake[1]);
    close(gServer.lock_fd);
    // The thread must be joined by now, as assigning over a joinable one ends the process.
    // listen_fd returns to -1, so a second call does nothing.
    gServer = Server{};
}

} // namespace sievo
