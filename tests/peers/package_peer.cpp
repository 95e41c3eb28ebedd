/*
 * Answers one GET per TLS connection with a generated body, and can stall or close halfway through
 * it. accept sets up a record for each socket, receive gathers the request head and picks a route,
 * and pump writes the body whenever the socket's queue drains. Each body byte depends only on its
 * offset, so a test can work out the expected bytes or digest without the peer storing a package.
 */
#include "peers/package_peer.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSslSocket>

namespace packagetest {

namespace {

// A prime length, so the pattern lines up with no power of two.
constexpr qint64 patternBytes = 65521;
// A threshold, not a cap: pump stops adding at 256 KiB, but the last chunk written can go past it.
constexpr qint64 queueBytes = 256 << 10;
constexpr qsizetype maxHeadBytes = 16 << 10;

const QByteArray& pattern()
{
    static const QByteArray bytes = [] {
        QByteArray b(patternBytes, Qt::Uninitialized);
        // The fixed seed gives the same bytes on each run. It must not be zero, because these
        // shifts and XORs would then yield zeros for ever.
        quint32 x = 0x9E3779B9u;
        for (qint64 i = 0; i < patternBytes; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b[i] = char(x & 0xFF);
        }
        return b;
    }();
    return bytes;
}

} // namespace

// Copies the pattern piece by piece, wrapping at its end. Offset 65520 with length 3 takes one
// byte at 65520, then two from position 0. The offset must not be negative.
QByteArray packageBytes(qint64 offset, qint64 length)
{
    QByteArray out;
    out.reserve(length);
    const QByteArray& p = pattern();
    while (length > 0) {
        const qint64 at = offset % patternBytes;
        const qint64 n = qMin(length, patternBytes - at);
        out.append(p.constData() + at, n);
        offset += n;
        length -= n;
    }
    return out;
}

// Hashes in blocks of 1 MiB, so a large size costs no more memory than a small one. For 1.5 MiB
// the blocks are 1 MiB and 512 KiB.
QByteArray packageDigest(qint64 size)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (qint64 offset = 0; offset < size; offset += 1 << 20)
        hash.addData(packageBytes(offset, qMin<qint64>(1 << 20, size - offset)));
    return hash.result();
}

struct PackagePeer::Connection {
    QPointer<QSslSocket> socket;
    QByteArray inbox;
    bool answered = false;
    Route route;
    // Offset of the next body byte to write, without chunk framing.
    qint64 next = 0;
    // Where the body stops: the size, or half of it for the faults.
    qint64 stop = 0;
    // Set once nothing more is to be written, also for a stall whose connection is still open.
    bool finished = false;
};

PackagePeer::PackagePeer(QObject* parent)
    : QObject(parent),
      m_server(std::make_unique<backendtest::TlsSocketServer>(this, [this](QSslSocket* socket) { accept(socket); }))
{
}

PackagePeer::~PackagePeer()
{
    // Aborting a socket can run its disconnected handler, which removes it from m_open, so the
    // loop walks a copy of the keys.
    const auto open = m_open.keys();
    for (QSslSocket* socket : open)
        socket->abort();
}

QString PackagePeer::listen(const backendtest::TestPki& pki, const QHostAddress& address, quint16 port)
{
    // Stored before listening, since accept hands them to each new socket.
    m_certificate = pki.certificate;
    m_key = pki.key;
    if (!m_server->listen(address, port))
        return m_server->errorString();
    return {};
}

// Reads the port in use, so it is meaningful only after listen. The path follows the port directly
// and needs its leading slash.
QUrl PackagePeer::url(const QByteArray& path) const
{
    return QUrl(QStringLiteral("https://%1:%2").arg(m_server->serverAddress().toString()).arg(m_server->serverPort()) +
                QString::fromUtf8(path));
}

void PackagePeer::accept(QSslSocket* socket)
{
    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    m_open.insert(socket, connection);
    Connection* raw = connection.get();
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        m_open.remove(socket);
        socket->deleteLater();
    });
    connect(socket, &QIODevice::readyRead, this, [this, raw] { receive(raw); });
    // Plain bytes are taken in as they are encrypted, so the queue drains on the TLS side.
    connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, raw] { pump(raw); });
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    // The client is not asked for a certificate.
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->startServerEncryption();
}

void PackagePeer::receive(Connection* connection)
{
    QSslSocket* socket = connection->socket;
    if (!socket || connection->answered)
        return;
    connection->inbox += socket->readAll();
    const qsizetype headEnd = connection->inbox.indexOf("\r\n\r\n");
    if (headEnd < 0) {
        if (connection->inbox.size() > maxHeadBytes)
            socket->abort();
        return;
    }
    connection->answered = true;
    // "GET /a HTTP/1.1" gives method "GET" and target "/a". value() turns missing parts into empty
    // ones, so a malformed line ends in a 404.
    const QList<QByteArray> requestLine = connection->inbox.first(connection->inbox.indexOf("\r\n")).split(' ');
    const QByteArray method = requestLine.value(0);
    const QByteArray target = requestLine.value(1);
    m_requests << method + ' ' + target;

    const auto found = m_routes.constFind(target);
    if (method != "GET" || found == m_routes.cend() || found->kind == Route::Kind::notFound) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
                      "Connection: close\r\n\r\nnot found");
        connection->finished = true;
        socket->disconnectFromHost();
        return;
    }
    // A copy, so a later serve() for the same path does not alter a body already under way.
    connection->route = *found;
    if (found->kind == Route::Kind::redirect) {
        socket->write("HTTP/1.1 302 Found\r\nLocation: " + found->location +
                      "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nmoved");
        connection->finished = true;
        socket->disconnectFromHost();
        return;
    }
    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n";
    if (found->chunked)
        head += "Transfer-Encoding: chunked\r\n";
    else
        head += "Content-Length: " + QByteArray::number(found->size) + "\r\n";
    head += "\r\n";
    socket->write(head);
    const bool faulty = found->kind == Route::Kind::stallMidBody || found->kind == Route::Kind::closeMidBody;
    // With size 1001 a faulty route stops after 500 bytes, although the head has announced 1001.
    connection->stop = faulty ? found->size / 2 : found->size;
    pump(connection);
}

void PackagePeer::pump(Connection* connection)
{
    QSslSocket* socket = connection->socket;
    // Handshake traffic triggers this too. Without the answered check, next and stop would both be
    // 0 and the connection would be closed before its request.
    if (!socket || !connection->answered || connection->finished)
        return;
    while (connection->next < connection->stop && socket->state() == QAbstractSocket::ConnectedState &&
           socket->encryptedBytesToWrite() + socket->bytesToWrite() < queueBytes) {
        // The last chunk is shorter: 40000 bytes in chunks of 16384 go out as 16384, 16384 and
        // 7232. chunkBytes must be above zero, or next would not advance.
        const qint64 n = qMin(connection->route.chunkBytes, connection->stop - connection->next);
        const QByteArray body = packageBytes(connection->next, n);
        if (connection->route.chunked)
            socket->write(QByteArray::number(n, 16) + "\r\n" + body + "\r\n");
        else
            socket->write(body);
        connection->next += n;
        // Counts body bytes handed to the socket, without heads or chunk framing.
        m_bodyBytesSent += n;
    }
    if (connection->next < connection->stop)
        return;
    switch (connection->route.kind) {
    case Route::Kind::package:
        connection->finished = true;
        if (connection->route.chunked)
            socket->write("0\r\n\r\n");
        // What is still queued goes out before the connection closes.
        socket->disconnectFromHost();
        return;
    case Route::Kind::closeMidBody:
        connection->finished = true;
        socket->disconnectFromHost();
        return;
    default:
        // A stall: the connection stays open and silent.
        connection->finished = true;
        return;
    }
}

} // namespace packagetest
