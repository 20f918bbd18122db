/*
 * Defines the version text; inline gives all including sources one object.
 */
#pragma once

namespace sievo {
inline constexpr const char* kVersion = "0.1.0";
}
