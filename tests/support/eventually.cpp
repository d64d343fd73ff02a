#include "eventually.h"

#include <algorithm>
#include <thread>

bool eventually(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    // The deadline is the clock's, not a count of naps: on a loaded machine
    // each nap overruns, and counting them would stretch the limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::chrono::milliseconds nap(1);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::milliseconds(10));
    }
    return true;
}
