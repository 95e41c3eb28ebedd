#include "app/services/ftp_reply_framer.h"

#include <QAbstractSocket>
#include <QTcpSocket>

namespace quorvane {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// The last piece of the buffer split at CR LF, empty pieces left out.
QStringView lastNonEmptyLine(QStringView text)
{
    const QLatin1String crlf("\r\n");
    while (text.endsWith(crlf))
        text.chop(2);
    const qsizetype lineBreak = text.lastIndexOf(crlf);
    return lineBreak < 0 ? text : text.sliced(lineBreak + 2);
}

} // namespace

bool isFinalReplyLine(QStringView line)
{
    return line.size() >= 4 && isAsciiDigit(line[0]) && isAsciiDigit(line[1]) && isAsciiDigit(line[2]) &&
           line[3] == u' ';
}

QString connectionClosedError()
{
    return QStringLiteral("connection closed");
}

FtpReplyFramer::FtpReplyFramer(qint64 maxBufferBytes, QObject* parent)
    : QObject(parent), m_maxBufferBytes(maxBufferBytes)
{
}

FtpReplyFramer::~FtpReplyFramer()
{
    stop();
}

FtpReplyFramer::Wait FtpReplyFramer::start(QAbstractSocket* socket, std::chrono::milliseconds greetingTimeout)
{
    stop();
    m_socket = socket;
    m_connections << connect(socket, &QIODevice::readyRead, this, &FtpReplyFramer::readAvailable)
                  << connect(socket, &QAbstractSocket::errorOccurred, this, &FtpReplyFramer::onSocketError)
                  << connect(socket, &QAbstractSocket::disconnected, this, &FtpReplyFramer::onDisconnected);
    Wait greeting = arm(greetingTimeout);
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

FtpReplyFramer::Wait FtpReplyFramer::send(const QString& line, std::chrono::milliseconds timeout)
{
    write(line);
    return arm(timeout);
}

void FtpReplyFramer::write(const QString& line)
{
    if (!m_socket)
        return;
    m_socket->write(line.toUtf8() + "\r\n");
    // Hand the bytes to the system now: the caller may close the socket right after.
    m_socket->flush();
}

FtpReplyFramer::Wait FtpReplyFramer::arm(std::chrono::milliseconds timeout)
{
    Wait wait(this, timeout, FtpReply::failed(QStringLiteral("no reply within %1 ms").arg(timeout.count())));
    m_pending = wait;
    return wait;
}

void FtpReplyFramer::feed(const QByteArray& chunk)
{
    m_buffer += QString::fromUtf8(chunk);
    m_bufferBytes += chunk.size();
    if (m_bufferBytes > m_maxBufferBytes) {
        m_buffer.clear();
        m_bufferBytes = 0;
        fail(QStringLiteral("reply longer than %1 bytes").arg(m_maxBufferBytes));
        return;
    }
    if (!isFinalReplyLine(lastNonEmptyLine(m_buffer)))
        return;
    m_bufferBytes = 0;
    complete(std::exchange(m_buffer, {}));
}

void FtpReplyFramer::fail(const QString& error)
{
    if (!m_pending)
        return;
    const Wait wait = *std::exchange(m_pending, std::nullopt);
    wait.settle(FtpReply::failed(error));
}

void FtpReplyFramer::complete(QString text)
{
    if (!m_pending)
        return;
    const Wait wait = *std::exchange(m_pending, std::nullopt);
    wait.settle(FtpReply::received(std::move(text)));
}

void FtpReplyFramer::readAvailable()
{
    if (m_socket && m_socket->bytesAvailable() > 0)
        feed(m_socket->readAll());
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

QCoro::Task<std::optional<QString>> connectWithin(QTcpSocket* socket, QString host, int port,
                                                  std::chrono::milliseconds timeout)
{
    // A port outside the TCP range would otherwise be truncated into some other port.
    if (port < 1 || port > 65535)
        co_return QStringLiteral("invalid port %1").arg(port);

    const detail::LoopWait<std::optional<QString>> done(
        socket, timeout, QStringLiteral("not connected within %1 ms").arg(timeout.count()));
    const auto onConnected =
        QObject::connect(socket, &QAbstractSocket::connected, socket, [done] { done.settle(std::nullopt); });
    const auto onError = QObject::connect(socket, &QAbstractSocket::errorOccurred, socket,
                                          [done, socket] { done.settle(socket->errorString()); });
    socket->connectToHost(host, static_cast<quint16>(port));
    auto error = co_await done;
    QObject::disconnect(onConnected);
    QObject::disconnect(onError);
    if (error)
        socket->abort();
    co_return error;
}

} // namespace quorvane
