#pragma once
// The owner of a compiled expression block. It lives here, below the compilers, so that
// process state can own an expression without seeing the matcher.

#include <cstdlib>
#include <memory>

namespace sievo {

struct MatchExpr;

// Compiled blocks are single malloc'ed blocks.
struct ExprFree {
    void operator()(MatchExpr* e) const { std::free(e); }
};
using ExprPtr = std::unique_ptr<MatchExpr, ExprFree>;

} // namespace sievo
