#pragma once

#include <chrono>
#include <string_view>

// The verdict of matching a whole text against an ECMAScript expression in a child process.
enum class BoundedMatch {
    matched,
    notMatched,
    invalidPattern, // the expression does not compile (the child reports it, the caller raises it)
    abandoned,      // the child overran the limit, crashed or failed while matching
};

// Compiles the pattern and matches the whole text against it in a forked child that does only that
// and exits with its verdict: a backtracking engine can take minutes on a hostile pattern and a deeply
// nested one can exhaust the stack, neither of which may stall or crash this process. A child still
// running after the limit is killed; it is always reaped before this returns. Throws
// std::system_error when no child can be started.
BoundedMatch matchInChild(std::wstring_view pattern, std::wstring_view text, std::chrono::milliseconds limit);
