#pragma once

// The one way the network clients wait: a coroutine sleeps until one of the signals it watches
// fires, someone pokes it, or a deadline passes. It is always resumed from a queued call on the
// event loop, never from inside the signal that woke it, so it may delete the socket that did.

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class QAbstractSocket;

namespace quorvane {

// Events are remembered while the coroutine runs, so a caller checks its condition, then waits,
// in a loop: nothing that happened between two waits is lost.
class EventWaiter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(EventWaiter)

public:
    explicit EventWaiter(QObject* parent = nullptr);
    ~EventWaiter() override;

    template <typename Sender, typename Signal> void watch(Sender* sender, Signal signal)
    {
        connect(sender, signal, this, &EventWaiter::poke);
    }

    // Something the waiting coroutine cares about has happened.
    void poke();

    // Ends the waiting for good; the owner is about to let go of this object.
    void detach();

    struct Awaiter {
        EventWaiter* waiter;
        QDeadlineTimer deadline;
        bool yield;
        bool await_ready() const noexcept;
        void await_suspend(std::coroutine_handle<> handle);
        void await_resume() const noexcept;
    };

    // Resumes once an event comes (or came since the last wait) or the deadline passes.
    Awaiter until(QDeadlineTimer deadline) { return Awaiter{this, deadline, false}; }
    // Lets the event loop turn once (timers, other sockets) before going on.
    Awaiter nextTurn() { return Awaiter{this, QDeadlineTimer(0), true}; }

private:
    void queueResume();
    void resume();

    QTimer m_timer;
    std::coroutine_handle<> m_handle;
    bool m_pending = false;
    bool m_resumeQueued = false;
};

// Waiters are let go with deleteLater: a queued resume may still be on its way.
struct EventWaiterDeleter {
    void operator()(EventWaiter* waiter) const;
};
using EventWaiterPtr = std::unique_ptr<EventWaiter, EventWaiterDeleter>;
EventWaiterPtr makeEventWaiter();

// The earlier of two deadlines.
inline QDeadlineTimer earlier(QDeadlineTimer a, QDeadlineTimer b)
{
    return b < a ? b : a;
}

// Whole milliseconds left, rounded up, for messages.
qint64 remainingMs(QDeadlineTimer deadline);

struct ConnectFailure {
    // The socket's error text, or the time-out text.
    QString message;
    // Unreachable or not permitted, well before the deadline: what a LAN that the system blocks looks like.
    bool blockedAtOnce = false;
};

// A LAN that the system blocks (macOS's local-network permission) fails a connection within
// microseconds; a missing host fails as unreachable only after seconds of unanswered ARP.
inline constexpr std::chrono::milliseconds defaultAtOnce{300};

// Opens a TCP connection within the deadline, without a proxy. Callers that must not look names up
// pass an address. Nothing when connected; otherwise the failure, and the socket is aborted. A port
// outside 1..65535 fails at once instead of being cut down to some other port (not counted as blocked:
// nothing was tried). A failure as unreachable or not permitted sooner than `atOnce` is blockedAtOnce;
// refusals and time-outs never are.
QCoro::Task<std::optional<ConnectFailure>> connectWithin(QAbstractSocket* socket, QString host, int port,
                                                         QDeadlineTimer deadline,
                                                         std::chrono::milliseconds atOnce = defaultAtOnce);

} // namespace quorvane
