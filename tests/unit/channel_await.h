#pragma once

// Runs a task to its end from a test by spinning the event loop with a hard time limit.

#include <QTest>
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>

namespace testing {

template <typename T> struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
};

template <typename T> QCoro::Task<> captureInto(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        out->value = co_await task;
    } catch (...) {
        out->error = std::current_exception();
    }
    out->done = true;
}

// Starts the task at once; the outcome fills in as the event loop runs.
template <typename T> std::shared_ptr<Outcome<T>> start(QCoro::Task<T> task)
{
    auto out = std::make_shared<Outcome<T>>();
    captureInto(std::move(task), out);
    return out;
}

template <typename T> bool finish(const std::shared_ptr<Outcome<T>>& out, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return out->done; }, timeoutMs);
}

// The task's value, or nothing when it timed out or threw.
template <typename T> std::optional<T> await(QCoro::Task<T> task, int timeoutMs = 5000)
{
    auto out = start(std::move(task));
    if (!finish(out, timeoutMs) || out->error)
        return std::nullopt;
    return out->value;
}

// Void tasks: true when it finished without throwing.
inline QCoro::Task<bool> asBool(QCoro::Task<> task)
{
    co_await task;
    co_return true;
}

} // namespace testing
