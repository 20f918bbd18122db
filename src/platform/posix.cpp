#include "platform/posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <memory>

extern char** environ;

namespace sievo {

uint64_t TickMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Seconds and nanoseconds are scaled separately: 2 s and 345678901 ns give 2000 + 345 = 2345,
    // the rest being cut off.
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void SleepMs(unsigned ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // A signal cuts the sleep short and leaves the remaining time in ts, so the loop sleeps the
    // remainder, not the full span again.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {
void* ThreadEntry(void* arg) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}
} // namespace

int ThreadStart(std::function<void()> fn, size_t stack) {
    auto owned = std::make_unique<std::function<void()>>(std::move(fn));
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return 0;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stack) pthread_attr_setstacksize(&attr, stack < kMinThreadStack ? kMinThreadStack : stack);
    pthread_t t;
    int rc = pthread_create(&t, &attr, ThreadEntry, owned.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return 0;
    // Ownership passes to ThreadEntry only once the thread exists; on the failure path above,
    // owned still frees the function. The thread may have deleted it by now, but release() does
    // not touch the object.
    owned.release();
    return 1;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

std::FILE* OpenRegularFile(const std::string& path, const char* mode) {
    // O_NONBLOCK keeps open() from waiting for a FIFO's writer, and O_NOCTTY keeps a terminal from
    // becoming our controlling one. The type is checked on the descriptor, so the file tested is
    // the one read even if the path changes in between.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    std::FILE* f = fdopen(fd, mode);
    if (!f) close(fd);
    return f;
}

int64_t FileModTime(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mtime;
}

int FileDelete(const std::string& path) {
    return unlink(path.c_str()) == 0 ? 1 : 0;
}

int MakeDirs(const std::string& path, mode_t mode) {
    if (path.empty()) return 0;
    // Each prefix that ends before a "/" is created in turn: "/a/b" gives "/a", then "/a/b".
    // Starting at 1 skips a leading slash, which would give an empty name.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return 0;
    }
    // EEXIST also comes back when a regular file has the name, so the end result is checked.
    return DirExists(path) ? 1 : 0;
}

namespace {
int CopyFile(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return 0;
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return errno == EEXIST ? 1 : 0;
    }
    char buf[16384];
    int ok = 1;
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = 0;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    close(in);
    // Some file systems report a failed write only at close, so its result counts too.
    if (close(out) != 0) ok = 0;
    return ok;
}
} // namespace

int CopyTree(const std::string& from, const std::string& to) {
    if (!MakeDirs(to)) return 0;
    DIR* dir = opendir(from.c_str());
    if (!dir) return 0;
    int ok = 1;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string src = from + "/" + name, dst = to + "/" + name;
        // stat follows links, so a link is copied as what it points to; a FIFO, socket or dangling
        // link is skipped without counting as a failure. A failed entry clears ok, but the rest is
        // still copied.
        if (DirExists(src))
            ok &= CopyTree(src, dst);
        else if (FileExists(src))
            ok &= CopyFile(src, dst);
    }
    closedir(dir);
    return ok;
}

std::string ExeFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

pid_t SpawnProcess(const std::vector<std::string>& argv, bool search) {
    if (argv.empty() || argv[0].empty()) return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The child starts with default signal handling and nothing blocked, whatever we changed.
    sigset_t def, none;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    sigaddset(&def, SIGINT);
    sigaddset(&def, SIGTERM);
    sigemptyset(&none);
    // An ignored signal stays ignored across exec, so a SIGPIPE we ignore has to be put back
    // explicitly.
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal sets take effect only with their flags. SETSID gives the child a session of
    // its own, so Ctrl+C at our terminal does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

    pid_t pid = -1;
    int rc = search ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ)
                    : posix_spawn(&pid, args[0], &fa, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

void ReapLater(pid_t pid) {
    if (pid <= 0) return;
    // If no thread can be started, one non-blocking try is the fallback; it reaps only a child
    // that has already ended.
    if (!ThreadStart([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }))
        waitpid(pid, nullptr, WNOHANG);
}

uint64_t RaiseOpenFileLimit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
    rlim_t want = kOpenFileWant;
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < want) want = lim.rlim_max;
    if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur < want) {
        rlimit raised = lim;
        raised.rlim_cur = want;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur;
}

} // namespace sievo
