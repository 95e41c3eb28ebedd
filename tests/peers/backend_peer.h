#pragma once

// A backend of our own over real HTTPS on loopback. It records every request exactly as it
// arrived and answers from a script: any status, content type and body, or the faults a real
// server will not produce on demand (a pause, a close in the middle of the body, no answer, a
// body without end). The certificates come from a test CA made with the openssl command line.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QSslSocket;

namespace backendtest {

// A CA and one server certificate that it signed, as PEM files in a folder and loaded.
struct TestPki {
    QSslCertificate ca;
    QSslCertificate certificate;
    QSslKey key;
    QString caPath;
    QString certificatePath;
    QString keyPath;
};

// Makes a CA with the given name and a server certificate for the subject alternative names
// ("IP:127.0.0.1", "DNS:backend.lab") in the folder. Nothing on failure, with the reason in
// *error.
std::optional<TestPki> makeTestPki(const QString& folder, const QString& caName,
                                   const QStringList& altNames = {QStringLiteral("IP:127.0.0.1")},
                                   QString* error = nullptr);

// A server certificate and its EC key from PEM files made earlier (by makeTestPki or the lab), for
// a peer running as a program of its own. Nothing when either does not load.
std::optional<TestPki> loadServerPki(const QString& certificatePath, const QString& keyPath);

// A client configuration that trusts this CA and nothing else.
QSslConfiguration trusting(const QSslCertificate& ca);

// Hands every accepted connection over as a TLS socket (owned by `owner`) whose server handshake
// the peer starts itself.
class TlsSocketServer final : public QTcpServer
{
    Q_DISABLE_COPY_MOVE(TlsSocketServer)

public:
    TlsSocketServer(QObject* owner, std::function<void(QSslSocket*)> onConnection)
        : m_owner(owner), m_onConnection(std::move(onConnection))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QObject* m_owner;
    std::function<void(QSslSocket*)> m_onConnection;
};

using Header = std::pair<QByteArray, QByteArray>;

// One request as it arrived.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;
    QByteArray version;
    // Name and value as sent (value without the white space around it), in order.
    QList<Header> headers;
    // The request line and header lines with their CR LFs, up to and with the empty line.
    QByteArray head;
    QByteArray body;
    // Which connection carried it, counted from 0 in the order they were accepted.
    int connection = 0;

    // Every value of the header (name in any case), in order.
    QList<QByteArray> values(QByteArrayView name) const;
};

// What the peer does with one request.
struct Answer {
    enum class Ending {
        complete,
        // Headers with the full Content-Length, half the body, then the connection is closed.
        closeMidBody,
        // Nothing is sent; the connection stays open.
        silent,
        // The connection is closed without a byte of answer.
        closeWithoutAnswer,
        // A chunked body that never ends; blocks are sent for as long as the client reads.
        endless,
        // Headers with the full Content-Length, then the body one byte per interval.
        drip,
    };

    int status = 200;
    // The Content-Type header; none when empty.
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<Header> headers;
    // Before the first byte of the answer.
    int delayMs = 0;
    Ending ending = Ending::complete;
    int dripIntervalMs = 50;
};

inline Answer answer(int status, QByteArray body = {}, QByteArray contentType = "application/json")
{
    Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

class BackendPeer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackendPeer)

public:
    using Handler = std::function<Answer(const RecordedRequest&)>;

    explicit BackendPeer(QObject* parent = nullptr);
    ~BackendPeer() override;

    // Serves with the PKI's server certificate. Empty once listening; otherwise why not.
    QString listen(const TestPki& pki, const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    // "https://127.0.0.1:PORT"
    QString baseUrl() const;
    quint16 port() const;

    // Answers requests for this path (the whole target) with this answer, every time.
    void on(const QByteArray& target, Answer answer) { m_script.insert(target, std::move(answer)); }
    // Answers what the script does not name; the default answers 404.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    int connectionCount() const { return m_connections; }
    // Connections whose TLS handshake did not complete.
    int handshakeFailures() const { return m_handshakeFailures; }
    int openConnections() const { return int(m_open.size()); }
    // Body bytes written by endless answers so far.
    qint64 endlessBytesSent() const { return m_endlessBytes; }

private:
    struct Connection;

    void accept(QSslSocket* socket);
    void receive(Connection* connection);
    void respond(Connection* connection, const RecordedRequest& request);
    void send(Connection* connection, const Answer& answer);
    void pumpEndless(QSslSocket* socket);

    std::unique_ptr<TlsSocketServer> m_server;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QByteArray, Answer> m_script;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QHash<QSslSocket*, std::shared_ptr<Connection>> m_open;
    int m_connections = 0;
    int m_handshakeFailures = 0;
    qint64 m_endlessBytes = 0;
};

// The simulated office's backend, a handler for BackendPeer: a code per address (written to an
// outbox file as "ADDRESS CODE" lines, where the lab reads it), registrations kept, "existing"
// with an action token for a registered address, destroy, and sync-routes counted.
// GET /lab/state answers the state as JSON: each registration with the values it was issued, and
// every POST as it arrived (target and body).
class OfficeBackend
{
public:
    struct Options {
        QString outboxPath;
        QString loginServer = QStringLiteral("https://vpn.lab");
        QString pbxSubnetCidr = QStringLiteral("192.168.1.0/24");
    };

    explicit OfficeBackend(Options options);

    Answer handle(const RecordedRequest& request);

    bool isRegistered(const QString& email) const { return m_registrations.contains(email); }
    int syncRoutesCount(const QString& email) const { return m_syncRoutes.value(email); }
    QByteArray state() const;

private:
    struct Registration {
        QString tenant;
        QString routerAuthKey;
        QString mobileAuthKey;
        QString expiresAt;
        QByteArray pbx;
    };

    Answer requestCode(const QString& email);
    Answer verifyCode(const QString& email, const QString& code, const QByteArray& pbx);
    Answer existingQr(const QString& email, const QString& actionToken);
    Answer destroy(const QString& email, const QString& actionToken);
    Answer syncRoutes(const QString& email);

    Options m_options;
    int m_tenants = 0;
    QHash<QString, QString> m_codes;
    QHash<QString, QString> m_actionTokens;
    QHash<QString, Registration> m_registrations;
    QHash<QString, int> m_syncRoutes;
    QList<std::pair<QByteArray, QByteArray>> m_posts;
};

} // namespace backendtest
