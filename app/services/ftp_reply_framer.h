#pragma once

// Reply framing of an FTP control connection, shared by the login test and the recordings probe.

#include "app/services/event_waiter.h"
#include "app/utils/utf8_stream.h"

#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>

class QAbstractSocket;

namespace quorvane {

// How one reply wait ended: the reply as received (every line with its CR LF) and the code of the
// line that closed it, or the error.
struct FtpReply {
    std::optional<QString> text;
    QString code;
    QString error;

    bool ok() const { return text.has_value(); }
    // A reply is judged by the code of its closing line; an error matches no code.
    bool hasCode(QLatin1String expected) const { return text && code == expected; }

    static FtpReply received(QString text, QString code) { return {std::move(text), std::move(code), {}}; }
    static FtpReply failed(QString error) { return {std::nullopt, {}, std::move(error)}; }
};

namespace detail {

// Turns the bytes of a control connection into complete replies; see FtpReplyFramer.
class FtpReplyAssembler
{
public:
    struct Reply {
        QString text;
        QString code;
        friend bool operator==(const Reply&, const Reply&) = default;
    };

    explicit FtpReplyAssembler(qint64 maxReplyBytes);

    // The replies that these bytes complete, in order. `overflow` is set when the reply still
    // open grew past the limit; it has then been thrown away.
    QList<Reply> feed(QByteArrayView bytes, bool* overflow = nullptr);

    // What has arrived of the reply that is not complete yet.
    QString partial() const { return m_reply + m_line; }

private:
    void takeLine(QStringView line, QList<Reply>* replies);

    Utf8StreamDecoder m_decoder;
    QString m_line;     // received after the last CR LF
    QString m_reply;    // complete lines of the reply that is still open
    QString m_openCode; // the code of a "ddd-" first line, until its closing line comes
    const qint64 m_maxReplyBytes;
};

} // namespace detail

// Owns the reply buffer and the one pending wait of a control connection.
//
// The bytes go through one UTF-8 decoder for the whole connection, so a character split between
// two reads survives (malformed bytes still become U+FFFD); NUL characters are dropped. A line
// counts once its CR LF has arrived. A reply is one line "ddd text", or, when its first line is
// "ddd-text", every line up to the one that starts with the same three digits and a space. A
// complete reply goes to the pending wait; with no wait pending it is dropped. Socket errors and
// the end of the data fail the pending wait, or are ignored. A reply that grows past the size
// limit fails the pending wait too and is thrown away, so a flooding server cannot make it grow
// without end.
class FtpReplyFramer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FtpReplyFramer)

    struct Slot;

public:
    // One armed wait for the next complete reply. Awaiting it gives the reply, or an error when
    // the connection failed or its deadline passed first.
    class Wait
    {
    public:
        bool isSettled() const;

        struct Awaiter {
            std::shared_ptr<Slot> slot;
            EventWaiter::Awaiter inner;
            bool await_ready() const noexcept;
            void await_suspend(std::coroutine_handle<> handle) { inner.await_suspend(handle); }
            FtpReply await_resume() const;
        };
        Awaiter operator co_await() const;

    private:
        friend class FtpReplyFramer;
        explicit Wait(std::shared_ptr<Slot> slot) : m_slot(std::move(slot)) {}
        std::shared_ptr<Slot> m_slot;
    };

    static constexpr qint64 defaultMaxBufferBytes = 64 << 10;

    explicit FtpReplyFramer(qint64 maxBufferBytes = defaultMaxBufferBytes, QObject* parent = nullptr);
    ~FtpReplyFramer() override;

    // Starts receiving from a connected socket and arms the wait for the greeting. Bytes that
    // arrived before are framed on the next turn of the event loop, after the wait is armed.
    Wait start(QAbstractSocket* socket, QDeadlineTimer greetingDeadline);
    // Stops receiving: nothing from the socket reaches the framer afterwards.
    void stop();

    // Writes the line with CR LF as UTF-8 and arms the wait for its reply before any more data
    // can arrive.
    Wait send(const QString& line, QDeadlineTimer deadline);
    // Writes the line with CR LF as UTF-8; nobody waits for the reply.
    void write(const QString& line);
    // Arms a wait for the next complete reply, replacing any earlier one (which then ends by its
    // own deadline unless it has ended already).
    Wait arm(QDeadlineTimer deadline);

    void feed(QByteArrayView chunk);
    void fail(const QString& error);

    // What has arrived of the reply that is not complete yet.
    QString buffer() const { return m_assembler.partial(); }

private:
    QString timeoutError(qint64 limitMs) const;
    void readAvailable();
    void drain();
    void onSocketError();
    void onDisconnected();

    detail::FtpReplyAssembler m_assembler;
    const qint64 m_maxBufferBytes;
    std::shared_ptr<Slot> m_pending;
    QPointer<QAbstractSocket> m_socket;
    QList<QMetaObject::Connection> m_connections;
};

// True when a line ends a reply on its own: three ASCII digits, then a space.
bool isFinalReplyLine(QStringView line);

// The error text of a server that ended the connection.
QString connectionClosedError();

} // namespace quorvane
