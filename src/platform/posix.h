#pragma once

// The small POSIX layer: time, threads, files and processes.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace sievo {

// Threads get at least this much stack whatever they ask for: sanitizer builds and libc
// formatting need far more than the few kilobytes a Windows thread could live with.
inline constexpr size_t kMinThreadStack = 256 * 1024;

// Milliseconds from a monotonic clock.
uint64_t TickMs();
void SleepMs(unsigned ms);
// Starts fn on a detached thread. stack 0 = the default size. 1 or 0.
[[nodiscard]] int ThreadStart(std::function<void()> fn, size_t stack = 0);

bool FileExists(const std::string& path); // a regular file
bool DirExists(const std::string& path);
// Size in bytes, -1 when there is no such file.
int64_t FileSize(const std::string& path);
// Last-write time in seconds since 1970, -1 when there is no such file.
int64_t FileModTime(const std::string& path);
[[nodiscard]] int FileDelete(const std::string& path); // 1 or 0
// Opens a regular file for reading (mode "r" or "rb"); null for anything else. A FIFO, device
// or folder is refused without waiting for a writer or touching the device.
[[nodiscard]] std::FILE* OpenRegularFile(const std::string& path, const char* mode);
// Creates the folder and its missing parents with mode `mode`. 1 or 0.
[[nodiscard]] int MakeDirs(const std::string& path, mode_t mode = 0700);
// Copies a folder tree; files already present in `to` are kept. 1 or 0.
[[nodiscard]] int CopyTree(const std::string& from, const std::string& to);
// The folder of the running executable, with a trailing "/"; empty when unknown.
std::string ExeFolder();

// Starts argv[0] (searched in PATH when `search`) with argv as its arguments, no shell in
// between, stdin from /dev/null and no descriptors of ours beyond 0-2. Returns the pid, or
// -1. The caller reaps it (waitpid) or hands it to ReapLater.
[[nodiscard]] pid_t SpawnProcess(const std::vector<std::string>& argv, bool search);
// Waits for the process on a thread of its own, so that it leaves no zombie.
void ReapLater(pid_t pid);

// Each browser connection holds a descriptor or two, and the client cap is well above the
// 1,024 most desktops start a program with; the hard limit is the user's real bound.
inline constexpr uint64_t kOpenFileWant = 65536;
// Raises the soft open-file limit towards min(hard limit, kOpenFileWant), never lowering it.
// Returns the soft limit in force afterwards.
uint64_t RaiseOpenFileLimit();

} // namespace sievo
