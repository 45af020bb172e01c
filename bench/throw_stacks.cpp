// Cost of a throw and catch before and after throw stacks are kept (what
// install_panic_hook switches on), with a call depth like a command's.
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "shell/backtrace.h"

namespace {

__attribute__((noinline)) void thrower(int depth) {
    if (depth == 0) throw std::runtime_error("x");
    thrower(depth - 1);
    asm volatile("");  // keep the frames
}

double microseconds_per_throw(int depth, int rounds) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        try {
            thrower(depth);
        } catch (const std::exception&) {
        }
    }
    std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / rounds;
}

}  // namespace

int main() {
    constexpr int kRounds = 20000;
    for (int depth : {5, 30}) {
        double before = microseconds_per_throw(depth, kRounds);
        std::printf("depth %2d, plain throw:        %.2f us\n", depth, before);
    }
    nabrisk::backtrace::keep_throw_stacks();
    for (int depth : {5, 30}) {
        double after = microseconds_per_throw(depth, kRounds);
        std::printf("depth %2d, throw with stack:   %.2f us\n", depth, after);
    }
    return 0;
}
