// Waiting for what another process does: the one way the tests wait.
#pragma once

#include <chrono>
#include <functional>

/// Whether condition holds, or comes to hold within limit. It is asked at
/// once, then again after 1 ms, 2 ms and so on up to every 10 ms: what
/// another process does is seen soon, without a busy loop. Nothing else
/// in a test sleeps: a test that needs a process to reach a point waits
/// for a sign of it (a file complete, a state in /proc) through this.
bool eventually(const std::function<bool()> &condition,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
