#pragma once

// A scriptable FTP server on loopback for what real servers will not do on demand: replies split
// over several writes, silence, closes in the middle of a reply, odd PASV replies, listings that
// never end, bytes that are not UTF-8.

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <qcoro/qcorotask.h>

#include "peers/task_runner.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace ftptest {

// Runs a task on the event loop until it finishes, within a hard time limit; nothing when it did
// not finish in time.
template <typename T> std::optional<T> finish(QCoro::Task<T> task, int timeoutMs = 20000)
{
    return peers::run(std::move(task), std::chrono::milliseconds(timeoutMs));
}

// One thing the fake does on the control connection: after a pause, write bytes or hang up.
struct Step {
    QByteArray bytes;
    int pauseMs = 0;
    bool hangUp = false;
};
using Script = QList<Step>;

inline Script say(QByteArray bytes)
{
    return {Step{std::move(bytes)}};
}
inline Step after(int pauseMs, QByteArray bytes)
{
    return Step{std::move(bytes), pauseMs};
}
inline Step hangUp(int pauseMs = 0)
{
    return Step{{}, pauseMs, true};
}

enum class ListStyle {
    // 150, the listing on the data connection, which is then closed, then 226 (after a pause, if
    // one is set).
    Normal,
    // "150 ...\r\n226 ...\r\n" in one write, then the listing, then the close.
    OneChunk,
    // 150 and the listing; the data connection is never closed.
    KeepOpen,
    // 150, then the listing one byte at a time, a pause between bytes; never closed.
    Drip,
};

class FakeFtpServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(FakeFtpServer)

public:
    explicit FakeFtpServer(QObject* parent = nullptr);
    ~FakeFtpServer() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost);
    QString host() const { return m_server.serverAddress().toString(); }
    int port() const { return m_server.serverPort(); }

    // Default "220 Fake FTP ready"; an empty script keeps silent.
    void setGreeting(Script greeting) { m_greeting = std::move(greeting); }
    // Default: any user name, password "secret".
    void setPassword(QByteArray password) { m_password = std::move(password); }
    // Folders CWD can enter, one segment at a time, from the login folder ("a/b/c" opens a, a/b, a/b/c).
    void setTree(const QStringList& folders);
    // The pause is before 226 (Normal) or between bytes (Drip).
    void setListing(QByteArray listing, ListStyle style = ListStyle::Normal, int closingReplyPauseMs = 0);
    // A Normal listing of `unit` repeated up to `totalBytes`, written as the client takes it, so
    // that the server never holds more than a block of it.
    void setRepeatedListing(QByteArray unit, qint64 totalBytes);
    // The address named in PASV replies, e.g. "127,0,0,3"; the data listener stays on the control
    // connection's own address.
    void setPasvAddress(QByteArray commaSeparated) { m_pasvAddress = std::move(commaSeparated); }
    // Answers a command (upper-case verb) with a script instead of the built-in answer.
    void on(const QByteArray& verb, Script reply) { m_overrides.insert(verb, std::move(reply)); }

    int sessionCount() const { return int(m_sessions.size()); }
    // Every command line the session received, without CR LF.
    QList<QByteArray> commands(int session) const;
    QList<QByteArray> allCommands() const;
    int dataConnectionCount() const { return m_dataConnections; }
    // Control and data connections that are still open.
    int openConnections() const { return int(m_open.size()); }

private:
    struct Session;

    void accept();
    void track(QTcpSocket* socket);
    void receive(Session* session);
    void handle(Session* session, const QByteArray& line);
    void list(Session* session);
    void whenDataConnected(Session* session, std::function<void(QTcpSocket*)> action);
    void enqueue(Session* session, const Script& script);
    void pump(Session* session);

    QTcpServer m_server;
    Script m_greeting;
    QByteArray m_password = "secret";
    QSet<QString> m_folders;
    QByteArray m_listing;
    qint64 m_repeatedListingBytes = 0;
    ListStyle m_listStyle = ListStyle::Normal;
    int m_closingReplyPauseMs = 0;
    QByteArray m_pasvAddress;
    QHash<QByteArray, Script> m_overrides;
    std::vector<std::unique_ptr<Session>> m_sessions;
    QSet<QTcpSocket*> m_open;
    int m_dataConnections = 0;
};

// A listening socket whose accept queue is full: connection attempts get no answer at all, the
// way a host that drops packets behaves, but on loopback.
class FullBacklogListener
{
    Q_DISABLE_COPY_MOVE(FullBacklogListener)

public:
    FullBacklogListener();
    ~FullBacklogListener();

    int port() const { return m_port; }
    // True once the one connection that fills the queue is established.
    bool isFull() const { return m_filler.state() == QAbstractSocket::ConnectedState; }

private:
    int m_fd = -1;
    int m_port = 0;
    QTcpSocket m_filler;
};

} // namespace ftptest
