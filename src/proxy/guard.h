#pragma once
// Containment for the risky steps of a client thread: a fault inside one step is reported with
// the step's two tags and the thread goes on with its next step.

#include <exception>
#include <new>

#include "platform/ui_seam.h"

namespace sievo {

// Fault codes shown in the report.
inline constexpr unsigned kFaultNoMemory = 0xC0000017;
inline constexpr unsigned kFaultException = 0xE0000001;

// Runs fn(); on an exception shows ExceptBox with module and step and gives on_fault.
template <class F, class R> R Guarded(const char* module, const char* step, R on_fault, F&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        ExceptBox(module, step, kFaultNoMemory);
    } catch (...) {
        ExceptBox(module, step, kFaultException);
    }
    return on_fault;
}

// The same for steps without a result.
template <class F> void GuardedStep(const char* module, const char* step, F&& fn) {
    try {
        fn();
    } catch (const std::bad_alloc&) {
        ExceptBox(module, step, kFaultNoMemory);
    } catch (...) {
        ExceptBox(module, step, kFaultException);
    }
}

} // namespace sievo
