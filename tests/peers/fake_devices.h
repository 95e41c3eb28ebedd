#pragma once

// Fake office devices on loopback for the discovery tests: listeners that accept and stay silent,
// listeners that never answer a connection attempt, and web servers (http, or https with a
// self-signed certificate) that serve a page, stall, or stream without end.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <memory>
#include <vector>

class QTcpSocket;

namespace peers {

// 127.0.0.x
QHostAddress loopback(int lastOctet);

// Connections open at the same moment across any number of servers, as the kernel sees them
// whenever one is accepted (Qt itself learns of a closed peer only later).
class Crowd
{
public:
    void joined(QTcpSocket* socket);
    int peak() const { return m_peak; }

private:
    QList<QPointer<QTcpSocket>> m_open;
    int m_peak = 0;
};

// Accepts every connection and says nothing; counts connections.
class SilentListener final : public QTcpServer
{
    Q_OBJECT
public:
    explicit SilentListener(Crowd* crowd = nullptr, QObject* parent = nullptr);
    Q_DISABLE_COPY_MOVE(SilentListener)

    int connections() const { return m_connections; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    Crowd* m_crowd;
    int m_connections = 0;
};

// A listening socket whose accept queue is already full: the kernel drops every further SYN, so a
// connection attempt neither succeeds nor is refused until the client gives up. Loopback's
// stand-in for a host that does not answer.
class UnansweringListener
{
public:
    UnansweringListener() = default;
    ~UnansweringListener();
    UnansweringListener(const UnansweringListener&) = delete;
    UnansweringListener& operator=(const UnansweringListener&) = delete;

    bool listen(const QHostAddress& address, quint16 port);

private:
    int m_listener = -1;
    int m_filler = -1;
};

struct WebBehaviour {
    enum class Kind {
        Respond, // send `response` once the request head is in; then close if closeAfterResponse
        Silent,  // read the request and never answer
        Endless, // send `response`, then filler bytes as fast as the client takes them, up to endlessBytes
    };
    Kind kind = Kind::Respond;
    QByteArray response;
    bool closeAfterResponse = true;
    qint64 endlessBytes = 100 * 1024 * 1024;
};

// A complete response with a Content-Length.
QByteArray httpPage(const QByteArray& body, int status = 200);
// A chunked response, `chunk` bytes per chunk.
QByteArray httpChunkedPage(const QByteArray& body, int chunk);
// An HTTP/1.0 response without a length: the body ends when the server closes.
QByteArray httpPageUntilClose(const QByteArray& body);

class FakeWebServer final : public QTcpServer
{
    Q_OBJECT
public:
    // tls: serve https with the fake device certificate.
    FakeWebServer(bool tls, WebBehaviour behaviour, Crowd* crowd = nullptr, QObject* parent = nullptr);
    ~FakeWebServer() override;
    Q_DISABLE_COPY_MOVE(FakeWebServer)

    int connections() const { return m_connections; }
    const QList<QByteArray>& requests() const { return m_requests; }
    qint64 bytesSent() const { return m_bytesSent; }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection;
    void onReadyRead(Connection* connection);
    void pump(Connection* connection);
    void forget(Connection* connection);

    bool m_tls;
    WebBehaviour m_behaviour;
    Crowd* m_crowd;
    std::vector<std::unique_ptr<Connection>> m_live;
    QList<QByteArray> m_requests;
    int m_connections = 0;
    qint64 m_bytesSent = 0;
};

// The self-signed certificate and key of the fake devices, made at build time.
QSslCertificate deviceCertificate();
QSslKey deviceKey();

// A port that is free on every given address, or 0.
quint16 commonFreePort(const QList<QHostAddress>& addresses);

} // namespace peers
