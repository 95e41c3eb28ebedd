/*
 * Provides loopback peers with scripted behaviour, the HTTP responses they send, and their
 * certificate, key and port helpers. The two QTcpServer classes override incomingConnection, so
 * they take over the raw descriptor themselves and can report each new socket to a shared Crowd,
 * which measures how many were open at once. FakeWebServer keeps one Connection per socket:
 * onReadyRead gathers the head and starts the configured behaviour, pump feeds the endless body,
 * and forget cleans up on disconnect. UnansweringListener uses plain system sockets, because it
 * depends on a connection staying unaccepted in the kernel's queue.
 */
#include "fake_devices.h"

#include <QFile>
#include <QSslSocket>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace peers {

// The constructor takes the address in host byte order: 5 gives 0x7F000005, which is 127.0.0.5.
// Keep the value within 0 to 255, as a larger one spills into the third octet.
QHostAddress loopback(int lastOctet)
{
    return QHostAddress((127u << 24) | quint32(lastOctet));
}

namespace {

// Whether the peer has gone away, as the kernel knows it right now (Qt learns it only later).
bool peerGone(qintptr descriptor)
{
    char byte = 0;
    // MSG_PEEK leaves the byte for Qt to read, and MSG_DONTWAIT keeps an idle connection from
    // blocking the test.
    const ssize_t n = ::recv(int(descriptor), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0)
        return false;
    // Zero means the peer closed its side and nothing is left to read. Unread data counts as
    // present above, even if a close follows it.
    if (n == 0)
        return true;
    // These two codes mean open but idle; another error, such as a reset, counts as gone.
    return errno != EAGAIN && errno != EWOULDBLOCK;
}

QByteArray statusText(int status)
{
    return status == 200 ? QByteArrayLiteral("OK") : QByteArrayLiteral("Status");
}

} // namespace

void Crowd::joined(QTcpSocket* socket)
{
    // Departed sockets go before the new one is counted, otherwise connections made one after
    // another would look simultaneous. With three open, one of them closed, a newcomer makes 2 + 1
    // = 3 and the peak stays 3. Measuring only here is enough, since a close cannot raise the
    // number.
    m_open.removeIf([](const QPointer<QTcpSocket>& s) {
        return !s || s->state() != QAbstractSocket::ConnectedState || peerGone(s->socketDescriptor());
    });
    m_open.append(socket);
    m_peak = std::max(m_peak, int(m_open.size()));
}

SilentListener::SilentListener(Crowd* crowd, QObject* parent) : QTcpServer(parent), m_crowd(crowd) {}

void SilentListener::incomingConnection(qintptr descriptor)
{
    // The socket is not handed to addPendingConnection, so it belongs to this listener and is
    // deleted on disconnect or together with it.
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    ++m_connections;
    if (m_crowd)
        m_crowd->joined(socket);
    // Read and drop whatever arrives; keep the connection until the client leaves.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

UnansweringListener::~UnansweringListener()
{
    if (m_filler >= 0)
        ::close(m_filler);
    if (m_listener >= 0)
        ::close(m_listener);
}

bool UnansweringListener::listen(const QHostAddress& address, quint16 port)
{
    // The same address serves bind and the filler's connect, so the port must be a concrete one:
    // with 0 the kernel would choose a port that the filler does not know.
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    where.sin_addr.s_addr = htonl(address.toIPv4Address());
    // Both descriptors go straight into members, so the destructor closes them even when a later
    // step fails and this returns false.
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0)
        return false;
    // A backlog of 0 holds one connection; the filler takes it and is never accepted.
    if (::listen(m_listener, 0) != 0)
        return false;
    m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Loopback completes the handshake inside connect(), so this does not wait.
    return m_filler >= 0 && ::connect(m_filler, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
}

QByteArray httpPage(const QByteArray& body, int status)
{
    // The length counts bytes, not characters. A status other than 200 gets a generic phrase, for
    // example "HTTP/1.1 404 Status".
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + statusText(status) +
           "\r\nContent-Type: text/html\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray httpChunkedPage(const QByteArray& body, int chunk)
{
    QByteArray out = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nTransfer-Encoding: chunked\r\n\r\n";
    // chunk must be positive or the loop does not advance. Sizes are written in hex: 30 bytes in
    // chunks of 26 become "1a" and "4". An empty body yields just the closing zero chunk.
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const QByteArray part = body.mid(at, chunk);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

QByteArray httpPageUntilClose(const QByteArray& body)
{
    // Pair this with closeAfterResponse, or the client keeps waiting for the end of the body.
    return "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n" + body;
}

// State of one accepted socket. fillerLeft stays 0 except for Endless, which makes the pump call
// on each bytesWritten harmless for the other kinds.
struct FakeWebServer::Connection {
    QTcpSocket* socket = nullptr;
    QByteArray head;
    bool answered = false;
    qint64 fillerLeft = 0;
};

FakeWebServer::FakeWebServer(bool tls, WebBehaviour behaviour, Crowd* crowd, QObject* parent)
    : QTcpServer(parent), m_tls(tls), m_behaviour(std::move(behaviour)), m_crowd(crowd)
{
}

FakeWebServer::~FakeWebServer() = default;

void FakeWebServer::incomingConnection(qintptr descriptor)
{
    auto connection = std::make_unique<Connection>();
    Connection* raw = connection.get();
    if (m_tls) {
        auto* ssl = new QSslSocket(this);
        ssl->setSocketDescriptor(descriptor);
        // Certificate and key must be in place before the handshake starts on the line after them.
        ssl->setLocalCertificate(deviceCertificate());
        ssl->setPrivateKey(deviceKey());
        ssl->startServerEncryption();
        raw->socket = ssl;
    } else {
        raw->socket = new QTcpSocket(this);
        raw->socket->setSocketDescriptor(descriptor);
    }
    ++m_connections;
    if (m_crowd)
        m_crowd->joined(raw->socket);
    m_live.push_back(std::move(connection));
    connect(raw->socket, &QTcpSocket::readyRead, this, [this, raw] { onReadyRead(raw); });
    connect(raw->socket, &QTcpSocket::bytesWritten, this, [this, raw] { pump(raw); });
    connect(raw->socket, &QTcpSocket::disconnected, this, [this, raw] { forget(raw); });
}

void FakeWebServer::onReadyRead(Connection* connection)
{
    // Read even after the answer, so later input is drained and dropped. Each connection gets one
    // answer at most.
    const QByteArray data = connection->socket->readAll();
    if (connection->answered)
        return;
    connection->head += data;
    const qsizetype end = connection->head.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    connection->answered = true;
    m_requests.append(connection->head.left(end + 4));
    switch (m_behaviour.kind) {
    case WebBehaviour::Kind::Silent:
        return;
    case WebBehaviour::Kind::Respond:
        connection->socket->write(m_behaviour.response);
        // Counts bytes handed to the socket, which may be more than the client has received.
        m_bytesSent += m_behaviour.response.size();
        if (m_behaviour.closeAfterResponse)
            connection->socket->disconnectFromHost();
        return;
    case WebBehaviour::Kind::Endless:
        connection->socket->write(m_behaviour.response);
        m_bytesSent += m_behaviour.response.size();
        connection->fillerLeft = m_behaviour.endlessBytes;
        pump(connection);
        return;
    }
}

// Keeps a little queued in the socket, so that we send only as fast as the client reads.
void FakeWebServer::pump(Connection* connection)
{
    static const QByteArray filler(64 * 1024, 'a');
    QTcpSocket* socket = connection->socket;
    while (connection->fillerLeft > 0 && socket->bytesToWrite() < 256 * 1024 &&
           socket->state() == QAbstractSocket::ConnectedState) {
        // The last piece is cut to fit: 100 KiB goes out as 64 and then 36, after which the
        // connection closes. With endlessBytes at 0 the loop is not entered and the connection
        // stays open.
        const qint64 n = std::min<qint64>(filler.size(), connection->fillerLeft);
        socket->write(filler.constData(), n);
        connection->fillerLeft -= n;
        m_bytesSent += n;
        if (connection->fillerLeft == 0)
            socket->disconnectFromHost();
    }
}

void FakeWebServer::forget(Connection* connection)
{
    const auto found = std::find_if(m_live.begin(), m_live.end(), [connection](const std::unique_ptr<Connection>& c) {
        return c.get() == connection;
    });
    if (found == m_live.end())
        return;
    // This runs inside the socket's own disconnected signal, so the socket must outlive the call;
    // the Connection itself can go at once.
    connection->socket->deleteLater();
    m_live.erase(found);
}

QSslCertificate deviceCertificate()
{
    // Loaded once per process. If the file yields nothing, value(0) returns a null certificate.
    static const QList<QSslCertificate> certificates =
        QSslCertificate::fromPath(QStringLiteral(DISCOVERY_PEERS_CERT_DIR "/device-cert.pem"));
    return certificates.value(0);
}

QSslKey deviceKey()
{
    static const QSslKey key = [] {
        QFile file(QStringLiteral(DISCOVERY_PEERS_CERT_DIR "/device-key.pem"));
        if (!file.open(QIODevice::ReadOnly))
            return QSslKey();
        return QSslKey(&file, QSsl::Ec);
    }();
    return key;
}

quint16 commonFreePort(const QList<QHostAddress>& addresses)
{
    // The probe holds the port on the first address while the others are tried. If 40001 is taken
    // on the second, a new attempt gets a new port. All sockets are closed on return, so the port
    // is not reserved and should be bound soon. An empty list tests plain localhost.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer probe;
        if (!probe.listen(addresses.value(0, QHostAddress::LocalHost), 0))
            return 0;
        const quint16 port = probe.serverPort();
        bool freeEverywhere = true;
        for (const QHostAddress& address : addresses.mid(1)) {
            QTcpServer other;
            if (!other.listen(address, port)) {
                freeEverywhere = false;
                break;
            }
        }
        if (freeEverywhere)
            return port;
    }
    return 0;
}

} // namespace peers
