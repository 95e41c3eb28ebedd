#pragma once

// An HTTP/1.1 server on loopback that answers every request with a script of raw bytes, over TLS
// with the backend peer's test CA or over plain TCP. The script says nothing about HTTP, so it
// produces what a well-behaved server never would: a head without end, a body that drips, floods
// or stops halfway, a member of gzip after another.

#include "peers/backend_peer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QSslSocket;

namespace httptest {

struct Step {
    enum class Kind { send, repeat, drip, pause, close, cut, closeNotify };
    Kind kind = Kind::send;
    // send: written once; repeat: written again and again; drip: written one byte at a time.
    QByteArray bytes;
    // repeat: stops after this many bytes in all, the last copy cut short; 0 goes on for as long as
    // the client reads.
    qint64 total = 0;
    // drip: between two bytes; pause: how long.
    int intervalMs = 0;

    static Step send(QByteArray bytes);
    static Step repeat(QByteArray bytes, qint64 total = 0);
    static Step drip(QByteArray bytes, int intervalMs);
    static Step pause(int ms);
    // Closes the connection once what was written before has gone out.
    static Step close();
    // Ends the TCP connection once what was written has gone out, without TLS close_notify, as an
    // attacker on the path who cuts the answer short would.
    static Step cut();
    // Sends TLS close_notify once what was written has gone out, and keeps the TCP connection open,
    // as a server that leaves the closing of the connection to the client does.
    static Step closeNotify();
};
using Script = QList<Step>;

// Played on each connection once its request (head and Content-Length body) has come. After the
// last step, unless it closes, the connection stays open and silent.
class ScriptedHttpPeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ScriptedHttpPeer)

public:
    static constexpr qsizetype maxHeadBytes = 64 << 10;
    static constexpr qint64 maxBodyBytes = 1 << 20;
    // What repeat leaves queued in the socket at most, on the plain and TLS side together.
    static constexpr qint64 maxQueuedBytes = 256 << 10;

    explicit ScriptedHttpPeer(QObject* parent = nullptr);
    ~ScriptedHttpPeer() override;

    // On 127.0.0.1, any port; TLS with the PKI's server certificate, plain TCP without one. Empty
    // once listening, otherwise why not.
    QString listen(const backendtest::TestPki* pki);
    quint16 port() const;
    // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT"
    QString baseUrl() const;

    // For every later request whose target has no script of its own.
    void setScript(Script script) { m_script = std::move(script); }
    // For later requests with this target ("/api/x"), exactly as in the request line.
    void setScriptFor(QByteArray target, Script script) { m_scripts.insert(std::move(target), std::move(script)); }

    // Each request's head as it came, request line to blank line, in the order they were complete.
    QList<QByteArray> requestHeads() const { return m_heads; }
    QList<QByteArray> requestBodies() const { return m_bodies; }
    int connectionCount() const { return m_connectionCount; }
    int openConnections() const { return m_openConnections; }
    // Bytes of answers written to sockets, all connections together.
    qint64 bytesSent() const { return m_bytesSent; }
    // When each send step and each byte of a drip was written, in ms since the peer was made.
    QList<qint64> sendTimes() const { return m_sendTimes; }

private:
    struct Connection;

    void accept(QSslSocket* socket);
    void receive(Connection* connection);
    void play(Connection* connection);
    void write(Connection* connection, QByteArrayView bytes);
    void pumpRepeat(Connection* connection);
    void forget(Connection* connection);

    std::unique_ptr<backendtest::TlsSocketServer> m_server;
    bool m_tls = false;
    QSslCertificate m_certificate;
    QSslKey m_key;
    Script m_script;
    QHash<QByteArray, Script> m_scripts;
    std::vector<std::unique_ptr<Connection>> m_connections;
    QList<QByteArray> m_heads;
    QList<QByteArray> m_bodies;
    int m_connectionCount = 0;
    int m_openConnections = 0;
    qint64 m_bytesSent = 0;
    QElapsedTimer m_clock;
    QList<qint64> m_sendTimes;
    // Copies of the descriptors of connections whose TLS was closed with the TCP connection left
    // open; closed with the peer.
    std::vector<int> m_keptOpen;
};

// One gzip member of the data, made by the gzip program; empty if it fails. Members put one after
// another are gzip too, which is how a test makes a bomb of any size from a small member.
QByteArray gzipped(QByteArrayView data);

// "HTTP/1.1 STATUS REASON", the fields and the body, nothing added: a test that wants a
// Content-Length writes it.
QByteArray response(int status, QList<std::pair<QByteArray, QByteArray>> fields, QByteArray body = {});

} // namespace httptest

// So that tests can keep scripts in tables of cases.
Q_DECLARE_METATYPE(httptest::Step)
