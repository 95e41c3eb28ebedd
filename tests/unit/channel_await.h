#pragma once

// The channel and host tests' names for the shared task runner.

#include "peers/task_runner.h"

namespace testing {

using peers::asBool;
using peers::start;

template <typename T> bool finish(const std::shared_ptr<peers::TaskOutcome<T>>& outcome, int timeoutMs = 5000)
{
    return peers::waitFor(outcome, std::chrono::milliseconds(timeoutMs));
}

template <typename T> std::optional<T> await(QCoro::Task<T> task, int timeoutMs = 5000)
{
    return peers::run(std::move(task), std::chrono::milliseconds(timeoutMs));
}

} // namespace testing
