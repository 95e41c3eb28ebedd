/*
 * Serves HTTP CONNECT on loopback and copies bytes between each client and one preset upstream.
 * accept builds a Tunnel per client and wires both sockets' signals; receiveHead gathers the
 * request head, then refuses it or dials the upstream, whose connected signal leads to establish.
 * After that relay moves data both ways, woken by readyRead when a side has sent something and by
 * bytesWritten when a side has room again. sideClosed drains and closes the other side and frees
 * the Tunnel once both sockets are unconnected. The flags in Tunnel tell the handlers which phase
 * a signal falls in.
 */
#include "peers/connect_proxy.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace httptest {

namespace {

// Qt reads no more than this from the kernel ahead of us, so a side we stop reading pushes back
// on its sender.
constexpr qint64 readBufferBytes = 64 << 10;

// The protocol test matters: ::1 is loopback too but is turned down, and so is a
// default-constructed address, which is how receiveHead notices that no upstream was set.
bool isLoopbackV4(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.isLoopback();
}

} // namespace

struct ConnectProxy::Tunnel {
    std::unique_ptr<QTcpSocket> client;
    std::unique_ptr<QTcpSocket> upstream;
    QByteArray inbox;
    // A CONNECT is being served: the head is no longer read.
    bool connecting = false;
    bool established = false;
    bool clientSentByte = false;
    bool finished = false;

    // Sockets closing as they are destroyed must not reach the handlers of a half-destroyed tunnel.
    ~Tunnel()
    {
        client->disconnect();
        upstream->disconnect();
    }
};

ConnectProxy::ConnectProxy(QObject* parent) : QObject(parent)
{
    // Without this an application-wide proxy setting would apply to the listening socket too.
    m_server.setProxy(QNetworkProxy::NoProxy);
    connect(&m_server, &QTcpServer::newConnection, this, &ConnectProxy::accept);
}

// Defined here because the header only declares Tunnel, and the unique_ptrs in m_tunnelsHeld need
// the full type to delete it.
ConnectProxy::~ConnectProxy() = default;

bool ConnectProxy::listen()
{
    return m_server.listen(QHostAddress::LocalHost, 0);
}

QString ConnectProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort());
}

bool ConnectProxy::setUpstream(const QHostAddress& address, quint16 port)
{
    if (!isLoopbackV4(address)) {
        qWarning("ConnectProxy: refused an upstream off loopback: %s", qPrintable(address.toString()));
        return false;
    }
    m_upstream = address;
    m_upstreamPort = port;
    return true;
}

void ConnectProxy::accept()
{
    while (QTcpSocket* accepted = m_server.nextPendingConnection()) {
        auto held = std::make_unique<Tunnel>();
        Tunnel* t = held.get();
        t->client.reset(accepted);
        // A pending socket is a child of the server; clearing the parent leaves the unique_ptr as
        // its sole owner.
        t->client->setParent(nullptr);
        t->upstream = std::make_unique<QTcpSocket>();
        t->upstream->setProxy(QNetworkProxy::NoProxy);
        for (QTcpSocket* socket : {t->client.get(), t->upstream.get()}) {
            socket->setReadBufferSize(readBufferBytes);
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        }
        m_tunnelsHeld.push_back(std::move(held));

        QTcpSocket* client = t->client.get();
        QTcpSocket* upstream = t->upstream.get();
        connect(client, &QIODevice::readyRead, this, [this, t, client, upstream] {
            if (t->established)
                relay(t, client, upstream);
            else if (!t->connecting)
                receiveHead(t);
        });
        connect(upstream, &QIODevice::readyRead, this, [this, t, client, upstream] { relay(t, upstream, client); });
        // Bytes leaving for the upstream make room there, so this resumes a client that relay
        // stopped reading at maxUnwrittenBytes.
        connect(upstream, &QIODevice::bytesWritten, this, [this, t, client, upstream] { relay(t, client, upstream); });
        connect(client, &QIODevice::bytesWritten, this, [this, t, client, upstream] {
            if (t->established)
                relay(t, upstream, client);
        });
        connect(upstream, &QAbstractSocket::connected, this, [this, t] { establish(t); });
        // Only a failed dial gets the 502. After refuse the client is closing rather than
        // connected, so a further error cannot send a second answer.
        connect(upstream, &QAbstractSocket::errorOccurred, this, [this, t] {
            if (t->connecting && !t->established && t->client->state() == QAbstractSocket::ConnectedState)
                refuse(t, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
        connect(client, &QAbstractSocket::disconnected, this,
                [this, t, client, upstream] { sideClosed(t, client, upstream); });
        connect(upstream, &QAbstractSocket::disconnected, this,
                [this, t, client, upstream] { sideClosed(t, upstream, client); });

        // The head may have arrived before readyRead was connected, so look once without waiting
        // for a signal.
        receiveHead(t);
    }
}

void ConnectProxy::receiveHead(Tunnel* t)
{
    t->inbox += t->client->readAll();
    const qsizetype headEnd = t->inbox.indexOf("\r\n\r\n");
    // The limit counts the blank line: a terminator found at 65532 gives a head of exactly 65536
    // bytes and passes, one at 65533 does not. With no terminator yet, 65537 buffered bytes are
    // enough to drop the client.
    if (headEnd < 0 ? t->inbox.size() > maxHeadBytes : headEnd + 4 > maxHeadBytes) {
        t->connecting = true; // nothing more is read from this client
        t->client->abort();
        return;
    }
    if (headEnd < 0)
        return;
    const QByteArray head = t->inbox.first(headEnd + 4);
    // What the client sent after the head belongs to the tunnel.
    t->inbox.remove(0, head.size());
    t->connecting = true;
    m_heads << head;

    // "CONNECT a.test:443 HTTP/1.1" splits into three parts, and part 1 is the target. value()
    // yields an empty array for a missing part, so a malformed line ends in the 405 branch.
    const QList<QByteArray> requestLine = head.first(head.indexOf('\r')).split(' ');
    const bool isConnect = requestLine.value(0) == "CONNECT";
    if (isConnect)
        m_connectTargets << requestLine.value(1);

    // The checks run in this order, so with auth required even a GET gets 407. Head and target are
    // already recorded by now, whatever the answer.
    if (m_requireAuth) {
        refuse(t, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"office\"\r\n"
                  "Content-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (!isConnect) {
        refuse(t,
               "HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (!isLoopbackV4(m_upstream)) {
        refuse(t, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else {
        // The named host is never looked up: the tunnel always leads to the test's upstream.
        t->upstream->connectToHost(m_upstream, m_upstreamPort);
    }
}

void ConnectProxy::refuse(Tunnel* t, QByteArray answer)
{
    t->client->write(answer);
    // disconnectFromHost lets the queued answer go out before it closes; abort would discard it.
    t->client->disconnectFromHost();
}

void ConnectProxy::establish(Tunnel* t)
{
    // Set first, because relay does nothing until it is true. The 200 is written before upstream
    // data can follow it, and the inbox goes ahead of bytes still in the client socket, which were
    // sent later.
    t->established = true;
    ++m_tunnels;
    t->client->write("HTTP/1.1 200 Connection established\r\n\r\n");
    if (!t->inbox.isEmpty())
        pass(t, t->upstream.get(), std::exchange(t->inbox, {}));
    relay(t, t->client.get(), t->upstream.get());
    relay(t, t->upstream.get(), t->client.get());
}

void ConnectProxy::relay(Tunnel* t, QTcpSocket* from, QTcpSocket* to, bool all)
{
    if (!t->established || to->state() != QAbstractSocket::ConnectedState)
        return;
    // Room is tested before each read of up to 64 KiB, so the queue can end just under 320 KiB,
    // not exactly at the 256 KiB mark.
    while (from->bytesAvailable() > 0 && (all || to->bytesToWrite() < maxUnwrittenBytes))
        pass(t, to, from->read(readBufferBytes));
}

void ConnectProxy::pass(Tunnel* t, QTcpSocket* to, const QByteArray& bytes)
{
    // bytes must not be empty, since front() needs a first byte; both callers check that there is
    // data.
    if (to == t->upstream.get() && !t->clientSentByte) {
        t->clientSentByte = true;
        // A TLS handshake record.
        if (bytes.front() == '\x16')
            ++m_tlsFirstTunnels;
    }
    to->write(bytes);
    m_bytesRelayed += bytes.size();
}

void ConnectProxy::sideClosed(Tunnel* t, QTcpSocket* from, QTcpSocket* to)
{
    // What the closed side sent last still goes through; the other side closes once it is written.
    relay(t, from, to, true);
    // Closing can emit disconnected at once and re-enter this method with the sides swapped. The
    // inner call may then finish the tunnel, and the finished flag keeps the outer one from
    // scheduling a second removal.
    if (to->state() == QAbstractSocket::ConnectedState)
        to->disconnectFromHost();
    else if (to->state() != QAbstractSocket::UnconnectedState)
        to->abort();
    if (t->finished || from->state() != QAbstractSocket::UnconnectedState ||
        to->state() != QAbstractSocket::UnconnectedState)
        return;
    t->finished = true;
    // Not from inside the signal of a socket that is about to be destroyed.
    QTimer::singleShot(0, this,
                       [this, t] { std::erase_if(m_tunnelsHeld, [t](const auto& held) { return held.get() == t; }); });
}

} // namespace httptest
