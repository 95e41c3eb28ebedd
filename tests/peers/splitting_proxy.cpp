/*
 * Relays each accepted connection through a pair of sockets with a queue and a timer. Client bytes
 * go straight upstream, while server bytes wait in the queue until the timer releases them. All of
 * this runs in handlers on the event loop, so nothing moves unless the test lets the loop run.
 */
#include "peers/splitting_proxy.h"

#include <QTcpSocket>
#include <QTimer>

namespace ftptest {

struct SplittingProxy::Pair {
    QTimer drip;
    QByteArray towardsClient;
    QTcpSocket upstream;
    std::unique_ptr<QTcpSocket> client;

    // Sockets closing as they are destroyed must not reach the handlers of a half-destroyed pair.
    ~Pair()
    {
        client->disconnect();
        upstream.disconnect();
    }
};

SplittingProxy::SplittingProxy(QString upstreamHost, int upstreamPort, QObject* parent)
    : QObject(parent), m_upstreamHost(std::move(upstreamHost)), m_upstreamPort(upstreamPort)
{
    connect(&m_server, &QTcpServer::newConnection, this, &SplittingProxy::accept);
}

SplittingProxy::~SplittingProxy() = default;

bool SplittingProxy::listen()
{
    return m_server.listen(QHostAddress(m_upstreamHost), 0);
}

void SplittingProxy::accept()
{
    while (QTcpSocket* accepted = m_server.nextPendingConnection()) {
        auto pair = std::make_unique<Pair>();
        Pair* p = pair.get();
        p->client.reset(accepted);
        // The accepted socket comes as a child of m_server; without a parent the pair's unique_ptr
        // is its only owner.
        p->client->setParent(nullptr);
        // Turns off Nagle's algorithm, which could hold back small writes and join them into one
        // segment.
        p->client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        p->drip.setInterval(1);
        connect(p->client.get(), &QIODevice::readyRead, this, [p] { p->upstream.write(p->client->readAll()); });
        connect(p->client.get(), &QAbstractSocket::disconnected, this, [p] { p->upstream.disconnectFromHost(); });
        connect(&p->upstream, &QIODevice::readyRead, this, [p] {
            p->towardsClient += p->upstream.readAll();
            p->drip.start();
        });
        // The server's hang-up reaches the client after the last byte.
        connect(&p->upstream, &QAbstractSocket::disconnected, this, [p] { p->drip.start(); });
        connect(&p->drip, &QTimer::timeout, this, [this, p] {
            // A five-byte reply takes five ticks; the sixth finds the queue empty, stops the timer
            // and, if the server has hung up, closes the client's side too.
            if (p->towardsClient.isEmpty()) {
                p->drip.stop();
                if (p->upstream.state() == QAbstractSocket::UnconnectedState)
                    p->client->disconnectFromHost();
                return;
            }
            p->client->write(p->towardsClient.first(1));
            p->client->flush();
            p->towardsClient.remove(0, 1);
            ++m_bytesSplit;
        });
        p->upstream.connectToHost(m_upstreamHost, quint16(m_upstreamPort));
        // The handlers keep the raw pointer p, which stays good because the pair itself does not
        // move when the vector grows.
        m_pairs.push_back(std::move(pair));
    }
}

} // namespace ftptest
