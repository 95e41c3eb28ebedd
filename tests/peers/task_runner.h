#pragma once

// Runs a coroutine from a test: the event loop spins until it ends or a hard time limit passes.
// The wait runs a real event loop (as QSignalSpy::wait does), not QTest::qWaitFor, which sleeps
// 10 ms between rounds of events and so would stretch every await of the code under test.

#include <QPointer>
#include <QTest>
#include <QTestEventLoop>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace peers {

template <typename T> struct TaskOutcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    QPointer<QTestEventLoop> waiting;
};

template <typename T> QCoro::Task<void> collect(QCoro::Task<T> task, std::shared_ptr<TaskOutcome<T>> outcome)
{
    try {
        outcome->value = co_await task;
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->finished = true;
    if (outcome->waiting)
        outcome->waiting->exitLoop();
}

// Starts the task now; the outcome fills in while the event loop runs.
template <typename T> std::shared_ptr<TaskOutcome<T>> start(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<TaskOutcome<T>>();
    collect(std::move(task), outcome);
    return outcome;
}

template <typename T> bool waitFor(const std::shared_ptr<TaskOutcome<T>>& outcome, std::chrono::milliseconds limit)
{
    if (outcome->finished)
        return true;
    QTestEventLoop loop;
    outcome->waiting = &loop;
    loop.enterLoopMSecs(int(limit.count()));
    outcome->waiting = nullptr;
    return outcome->finished;
}

// The task's value; nothing when it threw or did not end in time.
template <typename T>
std::optional<T> run(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto outcome = start(std::move(task));
    if (!waitFor(outcome, limit) || outcome->error)
        return std::nullopt;
    return outcome->value;
}

// For void tasks: true once the task ended without throwing.
inline QCoro::Task<bool> asBool(QCoro::Task<> task)
{
    co_await task;
    co_return true;
}

} // namespace peers
