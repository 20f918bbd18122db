/*
 * Holds the process-wide state; a mutex guards the configuration path, so threads copy a complete
 * string.
 */
#include "core/app_state.h"

#include <mutex>

namespace sievo {

AppState gApp;
Counters gCounters;

namespace {
std::atomic<int> gMaxCapURL{kDefaultMaxCapURL};
std::mutex gPathMutex;
std::string gCurrentPath;
} // namespace

int MaxCapURL() {
    return gMaxCapURL.load();
}

void SetMaxCapURL(int capacity) {
    gMaxCapURL = capacity;
    // The hook is null until installed; the capacity is stored first, so MaxCapURL already returns
    // it.
    if (auto hook = UrlCapacityHook.load()) hook(capacity);
}

std::string CurrentConfigPath() {
    std::lock_guard<std::mutex> g(gPathMutex);
    return gCurrentPath;
}

void SetCurrentConfigPath(std::string path) {
    std::lock_guard<std::mutex> g(gPathMutex);
    gCurrentPath = std::move(path);
}

} // namespace sievo
