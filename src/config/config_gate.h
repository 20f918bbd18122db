#pragma once
// The gate in front of the configuration: a load replaces what client threads read without
// locks, so it runs only while no request is served.

#include "config/config_file.h"

namespace sievo {

inline constexpr const char* kIdlePromptTitle = "Active Connections - Can't alter configuration";
inline constexpr const char* kIdlePromptText =
    "There are currently connections active\n\n"
    "The configuration can't be changed while connections are still active. Press stop on your web "
    "browser and  wait for the connection count to reach zero, then press \"Retry\". If that fails, use "
    "the \"Kill Connections\" button.";

// How long a load waits for the requests being served to end (new requests pause meanwhile,
// each at most kRequestGatePauseMs), and how often it looks.
inline constexpr int kIdleWaitMs = 3000;
inline constexpr int kIdlePollMs = 5;

// Enters LockTable[1] and returns true, still holding it, once the active connection count is
// 0 (no request can start until the caller leaves the lock); waits up to kIdleWaitMs for that,
// holding new requests back meanwhile. Otherwise leaves the lock and, with
// IdleWait::Prompt, asks the user to retry, abort all connections (UI thread only) or go back;
// false when the user went back or without a prompt.
[[nodiscard]] bool WaitForIdle(IdleWait wait = IdleWait::Prompt);

} // namespace sievo
