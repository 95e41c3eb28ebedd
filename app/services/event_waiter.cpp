/*
 * Lets a coroutine sleep until an event or a deadline wakes it, and builds on that a socket
 * connect with a time limit. A wake goes through poke(), which marks it pending and, if a
 * coroutine is suspended, queues resume() on the event loop. The waiter holds one coroutine
 * handle, so it serves one wait at a time. A wake doesn't say what happened, so the connect loop
 * reads the socket's state again after each one.
 */
#include "app/services/event_waiter.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QNetworkProxy>

#include <algorithm>
#include <limits>
#include <utility>

namespace quorvane {

EventWaiter::EventWaiter(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &EventWaiter::poke);
}

EventWaiter::~EventWaiter() = default;

// With no coroutine suspended, the flag stays set and the next non-yielding wait returns at once,
// so the wake isn't lost.
void EventWaiter::poke()
{
    m_pending = true;
    if (m_handle)
        queueResume();
}

void EventWaiter::detach()
{
    m_handle = {};
    m_timer.stop();
}

bool EventWaiter::Awaiter::await_ready() const noexcept
{
    return !yield && (waiter->m_pending || deadline.hasExpired());
}

void EventWaiter::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    waiter->m_handle = handle;
    if (yield) {
        waiter->queueResume();
        return;
    }
    if (!deadline.isForever()) {
        // Round up so that the timer never fires before the deadline.
        const qint64 ns = std::max<qint64>(0, deadline.remainingTimeNSecs());
        // With 1,200,000 ns left the timer gets 2 ms; waits too long for an int are capped.
        waiter->m_timer.start(int(std::min<qint64>((ns + 999'999) / 1'000'000, std::numeric_limits<int>::max())));
    }
}

void EventWaiter::Awaiter::await_resume() const noexcept
{
    waiter->m_pending = false;
}

void EventWaiter::queueResume()
{
    // Several pokes before the loop runs give one resumption.
    if (m_resumeQueued)
        return;
    m_resumeQueued = true;
    QMetaObject::invokeMethod(this, &EventWaiter::resume, Qt::QueuedConnection);
}

void EventWaiter::resume()
{
    m_resumeQueued = false;
    if (!m_handle)
        return;
    m_timer.stop();
    // The handle is cleared first because the coroutine may wait again, storing a new one, before
    // this call returns.
    std::exchange(m_handle, {}).resume();
}

void EventWaiterDeleter::operator()(EventWaiter* waiter) const
{
    // A resume() already queued then finds no handle. Deletion is deferred because the coroutine
    // may drop its waiter while running inside resume().
    waiter->detach();
    waiter->deleteLater();
}

EventWaiterPtr makeEventWaiter()
{
    return EventWaiterPtr(new EventWaiter);
}

qint64 remainingMs(QDeadlineTimer deadline)
{
    return (std::max<qint64>(0, deadline.remainingTimeNSecs()) + 999'999) / 1'000'000;
}

QCoro::Task<std::optional<ConnectFailure>> connectWithin(QAbstractSocket* socket, QString host, int port,
                                                         QDeadlineTimer deadline, std::chrono::milliseconds atOnce)
{
    if (port < 1 || port > 65535)
        co_return ConnectFailure{QStringLiteral("invalid port %1").arg(port)};
    const qint64 limitMs = remainingMs(deadline);
    EventWaiterPtr waiter = makeEventWaiter();
    waiter->watch(socket, &QAbstractSocket::stateChanged);
    waiter->watch(socket, &QAbstractSocket::errorOccurred);
    socket->setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer clock;
    clock.start();
    socket->connectToHost(host, quint16(port));
    for (;;) {
        switch (socket->state()) {
        case QAbstractSocket::ConnectedState:
            co_return std::nullopt;
        case QAbstractSocket::UnconnectedState: {
            // Qt reports EHOSTUNREACH and ENETUNREACH as NetworkError, EACCES and EPERM as SocketAccessError.
            const QAbstractSocket::SocketError kind = socket->error();
            // With `atOnce` at 50 ms, a NetworkError after 10 ms counts as blocked, one after 80
            // ms doesn't.
            const bool blocked =
                (kind == QAbstractSocket::NetworkError || kind == QAbstractSocket::SocketAccessError) &&
                clock.elapsed() < atOnce.count();
            ConnectFailure failure{socket->errorString(), blocked};
            socket->abort();
            co_return failure;
        }
        default:
            break;
        }
        // Checked after the state, so a connection found at the deadline still succeeds.
        if (deadline.hasExpired()) {
            socket->abort();
            co_return ConnectFailure{QStringLiteral("not connected within %1 ms").arg(limitMs)};
        }
        co_await waiter->until(deadline);
    }
}

} // namespace quorvane
