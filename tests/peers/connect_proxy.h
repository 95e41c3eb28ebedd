#pragma once

// An HTTP proxy on loopback that knows only CONNECT. Every tunnel leads to the one loopback
// address the test sets, whatever host the client names, so a client can be sent "through the
// office proxy" to a made-up host name while no byte leaves the machine. It relays bytes as they
// are, so TLS runs from the client to the upstream peer, and it records what it was asked.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;

namespace httptest {

class ConnectProxy final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectProxy)

public:
    static constexpr qsizetype maxHeadBytes = 64 << 10;
    // A side that has this much still to write is not fed more until it drains.
    static constexpr qint64 maxUnwrittenBytes = 256 << 10;

    explicit ConnectProxy(QObject* parent = nullptr);
    ~ConnectProxy() override;

    // On 127.0.0.1, any port.
    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:PORT"
    QString url() const;

    // Where every tunnel leads. Only an address in 127.0.0.0/8 is taken; anything else is refused
    // (false) and the upstream stays as it was. Without one, a CONNECT is answered 502.
    bool setUpstream(const QHostAddress& address, quint16 port);
    // Every request is answered 407 with a Basic challenge, and the connection closed.
    void setRequireAuth(bool require) { m_requireAuth = require; }

    // The authority of each CONNECT, as the client wrote it ("backend.proxied.test:443").
    QList<QByteArray> connectTargets() const { return m_connectTargets; }
    // Each request head, request line to blank line.
    QList<QByteArray> requestHeads() const { return m_heads; }
    // CONNECTs answered 200.
    int tunnels() const { return m_tunnels; }
    // Both ways, all tunnels.
    qint64 bytesRelayed() const { return m_bytesRelayed; }
    // There was a tunnel, and the first byte the client sent through each one began a TLS
    // handshake record.
    bool sawTlsFirst() const { return m_tunnels > 0 && m_tlsFirstTunnels == m_tunnels; }

private:
    struct Tunnel;

    void accept();
    void receiveHead(Tunnel* tunnel);
    void refuse(Tunnel* tunnel, QByteArray answer);
    void establish(Tunnel* tunnel);
    // From one side to the other while the other has room; `all` empties a side that has closed.
    void relay(Tunnel* tunnel, QTcpSocket* from, QTcpSocket* to, bool all = false);
    void pass(Tunnel* tunnel, QTcpSocket* to, const QByteArray& bytes);
    void sideClosed(Tunnel* tunnel, QTcpSocket* from, QTcpSocket* to);

    QTcpServer m_server;
    std::vector<std::unique_ptr<Tunnel>> m_tunnelsHeld;
    QHostAddress m_upstream;
    quint16 m_upstreamPort = 0;
    bool m_requireAuth = false;
    QList<QByteArray> m_connectTargets;
    QList<QByteArray> m_heads;
    int m_tunnels = 0;
    int m_tlsFirstTunnels = 0;
    qint64 m_bytesRelayed = 0;
};

} // namespace httptest
