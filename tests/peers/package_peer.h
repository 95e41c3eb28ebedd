#pragma once

// A package server of our own over real HTTPS on loopback, with the backend peer's test CA. It
// streams a package of any size in chunks as the client takes them (never the whole body in
// memory), and produces the faults a real server will not on demand: a 404, a stall or a close in
// the middle of the body, a redirect.

#include "peers/backend_peer.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <memory>

class QSslSocket;

namespace packagetest {

// Bytes [offset, offset + length) of every package this peer serves: the same each time, and not
// repeating at any power-of-two period, so a chunk written twice or out of place shows.
QByteArray packageBytes(qint64 offset, qint64 length);
// SHA-256 of the first `size` bytes.
QByteArray packageDigest(qint64 size);

struct Route {
    enum class Kind {
        package,
        notFound,
        // Headers with the full Content-Length, half the body, then nothing; the connection stays open.
        stallMidBody,
        // Headers with the full Content-Length, half the body, then the connection is closed.
        closeMidBody,
        // 302 to `location`.
        redirect,
    };
    Kind kind = Kind::package;
    qint64 size = 0;
    qint64 chunkBytes = 16 << 10;
    // Transfer-Encoding: chunked, so the client learns the size only at the end.
    bool chunked = false;
    QByteArray location;

    static Route package(qint64 size, qint64 chunkBytes = 16 << 10, bool chunked = false)
    {
        Route r;
        r.size = size;
        r.chunkBytes = chunkBytes;
        r.chunked = chunked;
        return r;
    }
    static Route withKind(Kind kind, qint64 size = 0, qint64 chunkBytes = 16 << 10)
    {
        Route r = package(size, chunkBytes);
        r.kind = kind;
        return r;
    }
    static Route redirectTo(QByteArray location)
    {
        Route r = withKind(Kind::redirect);
        r.location = std::move(location);
        return r;
    }
};

class PackagePeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PackagePeer)

public:
    explicit PackagePeer(QObject* parent = nullptr);
    ~PackagePeer() override;

    // Serves with the PKI's server certificate. Empty once listening; otherwise why not.
    QString listen(const backendtest::TestPki& pki, const QHostAddress& address = QHostAddress::LocalHost,
                   quint16 port = 0);
    // "https://127.0.0.1:PORT" + path
    QUrl url(const QByteArray& path) const;

    // Paths not served answer 404.
    void serve(const QByteArray& path, Route route) { m_routes.insert(path, route); }

    // "METHOD TARGET" of each request, in arrival order.
    const QList<QByteArray>& requests() const { return m_requests; }
    qint64 bodyBytesSent() const { return m_bodyBytesSent; }
    int openConnections() const { return int(m_open.size()); }

private:
    struct Connection;

    void accept(QSslSocket* socket);
    void receive(Connection* connection);
    void pump(Connection* connection);

    std::unique_ptr<backendtest::TlsSocketServer> m_server;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QByteArray, Route> m_routes;
    QList<QByteArray> m_requests;
    QHash<QSslSocket*, std::shared_ptr<Connection>> m_open;
    qint64 m_bodyBytesSent = 0;
};

} // namespace packagetest
