#pragma once

// Reply framing of an FTP control connection, shared by the login test and the recordings probe,
// plus the little socket plumbing both of them need.

#include <QByteArray>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

class QAbstractSocket;
class QTcpSocket;

namespace quorvane {

namespace detail {

// A value that one side settles and one coroutine awaits, with a time limit. The awaiting
// coroutine is resumed from the event loop, never from inside the signal that settled the value,
// so it may delete the socket or timer that woke it. Copies share one state.
template <typename T> class LoopWait
{
public:
    LoopWait(QObject* context, std::chrono::milliseconds timeout, T onTimeout) : m_state(std::make_shared<State>())
    {
        m_state->context = context;
        m_state->timer.setSingleShot(true);
        m_state->timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_state->timer, &QTimer::timeout, context,
                         [weak = std::weak_ptr<State>(m_state), value = std::move(onTimeout)]() {
                             if (const auto state = weak.lock())
                                 settle(*state, value);
                         });
        m_state->timer.start(timeout);
    }

    // False when the wait had already ended (settled or timed out).
    bool settle(T value) const { return settle(*m_state, std::move(value)); }
    bool isSettled() const { return m_state->value.has_value(); }

    bool await_ready() const noexcept { return m_state->value.has_value(); }
    void await_suspend(std::coroutine_handle<> awaiting) const noexcept { m_state->awaiting = awaiting; }
    T await_resume() const { return *m_state->value; }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> awaiting;
        QPointer<QObject> context;
        QTimer timer;
    };

    static bool settle(State& state, T value)
    {
        if (state.value)
            return false;
        state.value = std::move(value);
        state.timer.stop();
        if (const auto awaiting = std::exchange(state.awaiting, {}); awaiting && state.context)
            QMetaObject::invokeMethod(
                state.context.data(), [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        return true;
    }

    std::shared_ptr<State> m_state;
};

} // namespace detail

// How one reply wait ended: the reply as received (every line with its CR LF), or the error.
struct FtpReply {
    std::optional<QString> text;
    QString error;

    bool ok() const { return text.has_value(); }
    // A reply is judged by its first characters; an error matches no code.
    bool hasCode(QLatin1String code) const { return text && text->startsWith(code); }

    static FtpReply received(QString text) { return {std::move(text), {}}; }
    static FtpReply failed(QString error) { return {std::nullopt, std::move(error)}; }
};

// Owns the reply buffer and the one pending wait of a control connection.
//
// Each chunk is decoded by itself as UTF-8 (malformed bytes become U+FFFD) and appended to the
// buffer. When the last non-empty line of the buffer starts with three ASCII digits and a space,
// the whole buffer is one complete reply and goes to the pending wait; with no wait pending it is
// dropped. Socket errors and the end of the data fail the pending wait, or are ignored. A buffer
// that grows past the byte limit fails the pending wait too, so a flooding server cannot make it
// grow without end.
class FtpReplyFramer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FtpReplyFramer)

public:
    using Wait = detail::LoopWait<FtpReply>;

    static constexpr qint64 defaultMaxBufferBytes = 64 << 10;

    explicit FtpReplyFramer(qint64 maxBufferBytes = defaultMaxBufferBytes, QObject* parent = nullptr);
    ~FtpReplyFramer() override;

    // Starts receiving from a connected socket and arms the wait for the greeting. Bytes that
    // arrived before are framed on the next turn of the event loop, after the wait is armed.
    Wait start(QAbstractSocket* socket, std::chrono::milliseconds greetingTimeout);
    // Stops receiving: nothing from the socket reaches the framer afterwards.
    void stop();

    // Writes the line with CR LF as UTF-8 and arms the wait for its reply before any more data
    // can arrive.
    Wait send(const QString& line, std::chrono::milliseconds timeout);
    // Writes the line with CR LF as UTF-8; nobody waits for the reply.
    void write(const QString& line);
    // Arms a wait for the next complete reply, replacing any earlier one (which then ends by its
    // own time-out unless it has ended already).
    Wait arm(std::chrono::milliseconds timeout);

    void feed(const QByteArray& chunk);
    void fail(const QString& error);

    QString buffer() const { return m_buffer; }

private:
    void complete(QString text);
    void readAvailable();
    void drain();
    void onSocketError();
    void onDisconnected();

    QString m_buffer;
    qint64 m_bufferBytes = 0;
    const qint64 m_maxBufferBytes;
    std::optional<Wait> m_pending;
    QPointer<QAbstractSocket> m_socket;
    QList<QMetaObject::Connection> m_connections;
};

// True when a line ends a reply: three ASCII digits, then a space.
bool isFinalReplyLine(QStringView line);

// The error text of a server that ended the connection.
QString connectionClosedError();

// Opens a TCP connection within the time limit. Nothing when connected, otherwise the error's
// description; the socket is then closed again.
QCoro::Task<std::optional<QString>> connectWithin(QTcpSocket* socket, QString host, int port,
                                                  std::chrono::milliseconds timeout);

} // namespace quorvane
