#pragma once

// Work on a long answer (a client's status of megabytes) that would stall the window for frames:
// run on Qt's shared pool, the caller resumed on its own thread with the result. The work gets only
// copies and touches nothing else.

#include <QFuture>
#include <QPromise>
#include <QThreadPool>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <type_traits>

namespace quorvane {

// Below this many bytes of input, reading it takes well under a millisecond: done in place.
inline constexpr qsizetype offThreadBytes = 64 * 1024;

template <typename Work> QCoro::Task<std::invoke_result_t<Work>> offUiThread(Work work)
{
    using Result = std::invoke_result_t<Work>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> done = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    co_return co_await done;
}

} // namespace quorvane
