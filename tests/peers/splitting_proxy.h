#pragma once

// A TCP proxy on loopback that passes what the client sends on as it is, and what the server
// answers one byte per write, a millisecond apart, so that every reply reaches the client cut
// into single bytes.

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace ftptest {

class SplittingProxy final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SplittingProxy)

public:
    SplittingProxy(QString upstreamHost, int upstreamPort, QObject* parent = nullptr);
    ~SplittingProxy() override;

    // Listens on the upstream's own address, so that passive data connections, which go to the
    // control connection's peer, still reach the real server.
    bool listen();
    QString host() const { return m_server.serverAddress().toString(); }
    int port() const { return m_server.serverPort(); }
    // Writes made towards clients, one per byte.
    qint64 bytesSplit() const { return m_bytesSplit; }

private:
    struct Pair;

    void accept();

    QString m_upstreamHost;
    int m_upstreamPort;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Pair>> m_pairs;
    qint64 m_bytesSplit = 0;
};

} // namespace ftptest
