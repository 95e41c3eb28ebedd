#include "app/services/ftp_reply_framer.h"

#include <QAbstractSocket>

#include <algorithm>

namespace quorvane {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool startsWithCode(QStringView line)
{
    return line.size() >= 4 && isAsciiDigit(line[0]) && isAsciiDigit(line[1]) && isAsciiDigit(line[2]);
}

// Reads are taken in pieces, so that a flood is checked against the size limit as it comes.
constexpr qint64 readPieceBytes = 16 << 10;

} // namespace

bool isFinalReplyLine(QStringView line)
{
    return startsWithCode(line) && line[3] == u' ';
}

QString connectionClosedError()
{
    return QStringLiteral("connection closed");
}

namespace detail {

FtpReplyAssembler::FtpReplyAssembler(qint64 maxReplyBytes) : m_maxReplyBytes(maxReplyBytes) {}

QList<FtpReplyAssembler::Reply> FtpReplyAssembler::feed(QByteArrayView bytes, bool* overflow)
{
    QList<Reply> replies;
    QString text = m_decoder.decode(bytes);
    text.remove(QChar(u'\0'));
    // A CR at the end of the earlier text may be the first half of a CR LF.
    qsizetype from = std::max<qsizetype>(0, m_line.size() - 1);
    m_line += text;
    qsizetype lineStart = 0;
    for (qsizetype end; (end = m_line.indexOf(QLatin1String("\r\n"), from)) >= 0; from = lineStart) {
        takeLine(QStringView(m_line).sliced(lineStart, end - lineStart), &replies);
        lineStart = end + 2;
    }
    m_line.remove(0, lineStart);

    // Characters never outnumber the bytes they were decoded from.
    const bool tooLong = m_reply.size() + m_line.size() > m_maxReplyBytes;
    if (tooLong) {
        m_line.clear();
        m_reply.clear();
        m_openCode.clear();
        m_decoder.reset();
    }
    if (overflow)
        *overflow = tooLong;
    return replies;
}

void FtpReplyAssembler::takeLine(QStringView line, QList<Reply>* replies)
{
    m_reply += line;
    m_reply += QLatin1String("\r\n");
    bool closes = false;
    if (m_openCode.isEmpty()) {
        closes = isFinalReplyLine(line);
        if (!closes && startsWithCode(line) && line[3] == u'-')
            m_openCode = line.first(3).toString();
    } else {
        closes = line.startsWith(m_openCode) && line.size() >= 4 && line[3] == u' ';
    }
    if (closes) {
        replies->append(Reply{std::exchange(m_reply, {}), line.first(3).toString()});
        m_openCode.clear();
    }
}

} // namespace detail

struct FtpReplyFramer::Slot {
    std::optional<FtpReply> value;
    QDeadlineTimer deadline;
    qint64 limitMs = 0;
    EventWaiterPtr waiter = makeEventWaiter();
    QPointer<const FtpReplyFramer> framer;

    // False when the wait has ended already: settled, or its deadline passed.
    bool settle(FtpReply reply)
    {
        if (value || deadline.hasExpired())
            return false;
        value = std::move(reply);
        waiter->poke();
        return true;
    }
};

bool FtpReplyFramer::Wait::isSettled() const
{
    return m_slot->value.has_value();
}

FtpReplyFramer::Wait::Awaiter FtpReplyFramer::Wait::operator co_await() const
{
    return Awaiter{m_slot, m_slot->waiter->until(m_slot->deadline)};
}

bool FtpReplyFramer::Wait::Awaiter::await_ready() const noexcept
{
    return slot->value || inner.await_ready();
}

FtpReply FtpReplyFramer::Wait::Awaiter::await_resume() const
{
    inner.await_resume();
    if (!slot->value) {
        // The deadline passed: the wait ends now, and a reply that comes later is dropped.
        slot->value = FtpReply::failed(slot->framer ? slot->framer->timeoutError(slot->limitMs)
                                                    : QStringLiteral("no reply within %1 ms").arg(slot->limitMs));
    }
    return *slot->value;
}

FtpReplyFramer::FtpReplyFramer(qint64 maxBufferBytes, QObject* parent)
    : QObject(parent), m_assembler(maxBufferBytes), m_maxBufferBytes(maxBufferBytes)
{
}

FtpReplyFramer::~FtpReplyFramer()
{
    stop();
}

FtpReplyFramer::Wait FtpReplyFramer::start(QAbstractSocket* socket, QDeadlineTimer greetingDeadline)
{
    stop();
    m_socket = socket;
    m_connections << connect(socket, &QIODevice::readyRead, this, &FtpReplyFramer::readAvailable)
                  << connect(socket, &QAbstractSocket::errorOccurred, this, &FtpReplyFramer::onSocketError)
                  << connect(socket, &QAbstractSocket::disconnected, this, &FtpReplyFramer::onDisconnected);
    Wait greeting = arm(greetingDeadline);
    // The greeting may have arrived, or the server may have gone, while the connection was being
    // set up: nothing signals that again.
    QMetaObject::invokeMethod(this, &FtpReplyFramer::drain, Qt::QueuedConnection);
    return greeting;
}

void FtpReplyFramer::stop()
{
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_socket = nullptr;
}

FtpReplyFramer::Wait FtpReplyFramer::send(const QString& line, QDeadlineTimer deadline)
{
    write(line);
    return arm(deadline);
}

void FtpReplyFramer::write(const QString& line)
{
    if (!m_socket)
        return;
    m_socket->write(line.toUtf8() + "\r\n");
    // Hand the bytes to the system now: the caller may close the socket right after.
    m_socket->flush();
}

FtpReplyFramer::Wait FtpReplyFramer::arm(QDeadlineTimer deadline)
{
    auto slot = std::make_shared<Slot>();
    slot->deadline = deadline;
    slot->limitMs = remainingMs(deadline);
    slot->framer = this;
    m_pending = slot;
    return Wait(std::move(slot));
}

void FtpReplyFramer::feed(QByteArrayView chunk)
{
    bool overflow = false;
    const QList<detail::FtpReplyAssembler::Reply> replies = m_assembler.feed(chunk, &overflow);
    for (const auto& reply : replies) {
        if (const auto slot = std::exchange(m_pending, nullptr))
            slot->settle(FtpReply::received(reply.text, reply.code));
    }
    if (overflow)
        fail(QStringLiteral("reply longer than %1 bytes").arg(m_maxBufferBytes));
}

void FtpReplyFramer::fail(const QString& error)
{
    if (const auto slot = std::exchange(m_pending, nullptr))
        slot->settle(FtpReply::failed(error));
}

QString FtpReplyFramer::timeoutError(qint64 limitMs) const
{
    const QString partial = m_assembler.partial().trimmed();
    if (partial.isEmpty())
        return QStringLiteral("no reply within %1 ms").arg(limitMs);
    // The last line that came shows where the server stopped.
    constexpr qsizetype shown = 60;
    QString last = partial.mid(partial.lastIndexOf(u'\n') + 1).trimmed();
    if (last.size() > shown)
        last = last.first(shown) + QStringLiteral("...");
    return QStringLiteral("no complete reply within %1 ms (the server stopped after \"%2\")").arg(limitMs).arg(last);
}

void FtpReplyFramer::readAvailable()
{
    while (m_socket && m_socket->bytesAvailable() > 0)
        feed(m_socket->read(readPieceBytes));
}

void FtpReplyFramer::drain()
{
    readAvailable();
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
        fail(connectionClosedError());
}

void FtpReplyFramer::onSocketError()
{
    if (!m_socket)
        return;
    // Data that came before the error is framed first.
    readAvailable();
    if (!m_socket)
        return;
    if (m_socket->error() == QAbstractSocket::RemoteHostClosedError)
        fail(connectionClosedError());
    else
        fail(m_socket->errorString());
}

void FtpReplyFramer::onDisconnected()
{
    readAvailable();
    fail(connectionClosedError());
}

} // namespace quorvane
