/*
 * Plays an FTP server whose replies, timing and directory listing are set by the test. Each
 * control connection gets a Session; receive cuts its input into lines, handle picks a reply
 * script for each, and enqueue and pump send the steps one at a time with their pauses. PASV opens
 * a separate listener for data, and list ties the transfer to whichever comes second, the command
 * or the data connection. FullBacklogListener stands apart: it occupies a port where further
 * connection attempts get no answer.
 */
#include "peers/fake_ftp_server.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ftptest {

// One control connection and its transfer state. accept only adds sessions, so the commands of a
// client that has left can still be read. The handlers keep raw Session pointers, which stay valid
// because the vector holds unique_ptrs and may move those without moving the Session.
struct FakeFtpServer::Session {
    QTcpSocket* control = nullptr;
    QByteArray inbox;
    QList<QByteArray> commands;
    Script queue;
    bool writing = false;
    QString cwd;
    std::unique_ptr<QTcpServer> dataListener;
    QPointer<QTcpSocket> data;
    std::function<void(QTcpSocket*)> onData;
};

FakeFtpServer::FakeFtpServer(QObject* parent) : QObject(parent), m_greeting(say("220 Fake FTP ready\r\n"))
{
    connect(&m_server, &QTcpServer::newConnection, this, &FakeFtpServer::accept);
}

// The sockets are aborted in the body, while m_sessions still exists, because a data socket's
// disconnected handler may enqueue a closing reply on its session.
FakeFtpServer::~FakeFtpServer()
{
    // Aborting emits disconnected, which edits m_open.
    const QSet<QTcpSocket*> open = m_open;
    for (QTcpSocket* socket : open)
        socket->abort();
}

bool FakeFtpServer::listen(const QHostAddress& address)
{
    return m_server.listen(address, 0);
}

void FakeFtpServer::setTree(const QStringList& folders)
{
    m_folders.clear();
    for (const QString& folder : folders) {
        const QStringList segments = folder.split(u'/');
        // Every parent is entered as well: "a/b/c" adds "a", "a/b" and "a/b/c", so a client can
        // descend one CWD at a time.
        for (qsizetype n = 1; n <= segments.size(); ++n)
            m_folders.insert(segments.first(n).join(u'/'));
    }
}

void FakeFtpServer::setListing(QByteArray listing, ListStyle style, int closingReplyPauseMs)
{
    m_listing = std::move(listing);
    m_listStyle = style;
    m_closingReplyPauseMs = closingReplyPauseMs;
    // Cancels an earlier setRepeatedListing, which list would otherwise prefer over the style
    // given here.
    m_repeatedListingBytes = 0;
}

QList<QByteArray> FakeFtpServer::commands(int session) const
{
    return session < sessionCount() ? m_sessions[size_t(session)]->commands : QList<QByteArray>{};
}

QList<QByteArray> FakeFtpServer::allCommands() const
{
    QList<QByteArray> all;
    for (const auto& session : m_sessions)
        all += session->commands;
    return all;
}

void FakeFtpServer::track(QTcpSocket* socket)
{
    // Reparenting matters for data sockets: they start as children of the session's data listener,
    // and the next PASV destroys that listener.
    socket->setParent(this);
    m_open.insert(socket);
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { m_open.remove(socket); });
}

void FakeFtpServer::accept()
{
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        auto session = std::make_unique<Session>();
        session->control = socket;
        Session* raw = session.get();
        m_sessions.push_back(std::move(session));
        track(socket);
        connect(socket, &QIODevice::readyRead, this, [this, raw] { receive(raw); });
        enqueue(raw, m_greeting);
    }
}

void FakeFtpServer::receive(Session* session)
{
    session->inbox += session->control->readAll();
    // One read may hold several commands or part of one. "USER a\r\nPA" handles "USER a" and keeps
    // "PA" until the rest arrives.
    for (qsizetype end = session->inbox.indexOf("\r\n"); end >= 0; end = session->inbox.indexOf("\r\n")) {
        const QByteArray line = session->inbox.left(end);
        session->inbox.remove(0, end + 2);
        handle(session, line);
    }
}

void FakeFtpServer::handle(Session* session, const QByteArray& line)
{
    session->commands << line;
    // Only the first space separates, so "cwd Scans 2024" gives the verb CWD and the argument
    // "Scans 2024".
    const qsizetype space = line.indexOf(' ');
    const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
    const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1);

    // An override replaces the whole command, not just its reply: an overridden CWD leaves the
    // folder unchanged, and an overridden PASV opens no listener.
    if (const auto override = m_overrides.constFind(verb); override != m_overrides.cend()) {
        enqueue(session, *override);
    } else if (verb == "USER") {
        enqueue(session, say("331 Please specify the password.\r\n"));
    } else if (verb == "PASS") {
        enqueue(session, say(argument == m_password ? "230 Login successful.\r\n" : "530 Login incorrect.\r\n"));
    } else if (verb == "CWD") {
        const QString name = QString::fromUtf8(argument);
        // Names are taken relative to the current folder and looked up as text: "b" inside "a"
        // becomes "a/b". There is no special case for "..", which succeeds only if the tree
        // contains that very path.
        const QString target = session->cwd.isEmpty() ? name : session->cwd + u'/' + name;
        if (m_folders.contains(target)) {
            session->cwd = target;
            enqueue(session, say("250 Directory successfully changed.\r\n"));
        } else {
            enqueue(session, say("550 Failed to change directory.\r\n"));
        }
    } else if (verb == "PASV") {
        session->dataListener = std::make_unique<QTcpServer>();
        // Only on the control connection's own address, so a client that follows another
        // address named in the reply finds nothing there.
        session->dataListener->listen(session->control->localAddress(), 0);
        connect(session->dataListener.get(), &QTcpServer::newConnection, this, [this, session] {
            QTcpSocket* data = session->dataListener->nextPendingConnection();
            if (!data)
                return;
            ++m_dataConnections;
            track(data);
            session->data = data;
            // Taken out before it runs, so a parked action serves one data connection only.
            if (auto action = std::exchange(session->onData, nullptr))
                action(data);
        });
        const quint16 port = session->dataListener->serverPort();
        QByteArray address = m_pasvAddress;
        if (address.isEmpty())
            address = session->control->localAddress().toString().toLatin1().replace('.', ',');
        // The port travels as two bytes: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
        // m_pasvAddress is inserted as it stands, so it must already use commas.
        enqueue(session, say("227 Entering Passive Mode (" + address + ',' + QByteArray::number(port / 256) + ',' +
                             QByteArray::number(port % 256) + ").\r\n"));
    } else if (verb == "LIST") {
        list(session);
    } else if (verb == "QUIT") {
        enqueue(session, {Step{"221 Goodbye.\r\n"}, hangUp()});
    } else {
        enqueue(session, say("502 Command not implemented.\r\n"));
    }
}

void FakeFtpServer::list(Session* session)
{
    if (!session->dataListener) {
        enqueue(session, say("425 Use PORT or PASV first.\r\n"));
        return;
    }
    // The actions below capture this copy, so changing the listing later does not affect a
    // transfer already requested.
    const QByteArray listing = m_listing;
    if (m_repeatedListingBytes > 0) {
        enqueue(session, say("150 Here comes the directory listing.\r\n"));
        whenDataConnected(session, [this, session, listing, total = m_repeatedListingBytes](QTcpSocket* data) {
            connect(data, &QAbstractSocket::disconnected, this,
                    [this, session] { enqueue(session, say("226 Directory send OK.\r\n")); });
            QByteArray block;
            // Whole units are joined up to at least 64 KiB to keep the number of writes low: a
            // 100-byte unit is repeated 656 times. The unit must not be empty, or this loop does
            // not end.
            while (block.size() < (64 << 10))
                block += listing;
            // Shared, because the signal connection holds its own copy of refill and both copies
            // must advance the same count.
            auto written = std::make_shared<qint64>(0);
            const auto refill = [data, block, total, written] {
                while (data->bytesToWrite() < (256 << 10) && *written < total) {
                    // The last write is cut to the exact total, even in the middle of a unit.
                    const qint64 take = std::min<qint64>(block.size(), total - *written);
                    data->write(block.first(take));
                    *written += take;
                }
                if (*written == total && data->bytesToWrite() == 0)
                    data->disconnectFromHost();
            };
            connect(data, &QIODevice::bytesWritten, data, refill);
            // The first call is made by hand, as bytesWritten cannot fire before something has
            // been written.
            refill();
        });
        return;
    }
    switch (m_listStyle) {
    case ListStyle::Drip:
        enqueue(session, say("150 Here comes the directory listing.\r\n"));
        whenDataConnected(session, [listing, pause = m_closingReplyPauseMs](QTcpSocket* data) {
            // Sends one byte per interval, the first after a full interval. The data connection is
            // not closed at the end and no 226 follows, so the client has to decide when to stop.
            auto* timer = new QTimer(data);
            auto next = std::make_shared<qsizetype>(0);
            connect(timer, &QTimer::timeout, data, [data, listing, next] {
                if (*next < listing.size())
                    data->write(listing.mid((*next)++, 1));
            });
            timer->start(pause);
        });
        break;
    case ListStyle::Normal:
        enqueue(session, say("150 Here comes the directory listing.\r\n"));
        whenDataConnected(session, [this, session, listing, pause = m_closingReplyPauseMs](QTcpSocket* data) {
            // Connected before the write and close below, so the 226 is queued however quickly the
            // socket disconnects. The pause then starts after the data connection has ended.
            connect(data, &QAbstractSocket::disconnected, this,
                    [this, session, pause] { enqueue(session, {after(pause, "226 Directory send OK.\r\n")}); });
            data->write(listing);
            data->disconnectFromHost();
        });
        break;
    case ListStyle::OneChunk:
        // Both replies leave in one write, so the client may read the 226 before the listing has
        // arrived.
        enqueue(session, say("150 Here comes the directory listing.\r\n226 Directory send OK.\r\n"));
        whenDataConnected(session, [listing](QTcpSocket* data) {
            data->write(listing);
            data->disconnectFromHost();
        });
        break;
    case ListStyle::KeepOpen:
        enqueue(session, say("150 Here comes the directory listing.\r\n"));
        // The listing is complete, but neither a close nor a 226 tells the client so.
        whenDataConnected(session, [listing](QTcpSocket* data) { data->write(listing); });
        break;
    }
}

void FakeFtpServer::setRepeatedListing(QByteArray unit, qint64 totalBytes)
{
    m_listing = std::move(unit);
    m_listStyle = ListStyle::Normal;
    m_repeatedListingBytes = totalBytes;
}

void FakeFtpServer::whenDataConnected(Session* session, std::function<void(QTcpSocket*)> action)
{
    // The client may connect before or after LIST is handled. A known data socket is used at once;
    // otherwise the action waits for the PASV listener's newConnection handler.
    if (session->data)
        action(session->data);
    else
        session->onData = std::move(action);
}

void FakeFtpServer::enqueue(Session* session, const Script& script)
{
    session->queue += script;
    pump(session);
}

void FakeFtpServer::pump(Session* session)
{
    // One step is in flight at a time. Scripts added meanwhile just lengthen the queue, so replies
    // keep the order of the commands, and a pause counts from the sending of the step before it.
    if (session->writing || session->queue.isEmpty())
        return;
    const Step step = session->queue.takeFirst();
    session->writing = true;
    // The control socket is the timer's context, so a pending step is dropped if that socket is
    // destroyed.
    QTimer::singleShot(step.pauseMs, session->control, [this, session, step] {
        session->writing = false;
        if (step.hangUp) {
            // Steps queued behind a hang-up are discarded.
            session->queue.clear();
            session->control->disconnectFromHost();
            return;
        }
        session->control->write(step.bytes);
        // Hands the step to the kernel now rather than leaving it in Qt's buffer to be joined with
        // the next one.
        session->control->flush();
        pump(session);
    });
}

// Binds to port 0 and reads the kernel's choice back with getsockname, because the filler has to
// dial that same port. If a step fails, it returns before storing the port or dialling. The filler
// is not accepted, so it keeps the single place in the queue for as long as this object lives.
FullBacklogListener::FullBacklogListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // With a backlog of 0 the kernel queues one connection and drops the SYNs of any further one.
    if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_fd, 0) != 0 ||
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_filler.connectToHost(QHostAddress::LocalHost, quint16(m_port));
}

FullBacklogListener::~FullBacklogListener()
{
    m_filler.abort();
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace ftptest
