/*
 * Reads one complete request per connection, over plain HTTP or TLS, and then plays a script of
 * steps as the answer. accept wires up the socket, receive collects head and body and chooses the
 * script by target, and play runs the steps. A step that takes time returns to the event loop, and
 * its timer or pumpRepeat calls play again to go on with the next. Heads, bodies, send times and
 * byte counts are gathered on the peer across its connections.
 */
#include "peers/scripted_http_peer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>
#include <QNetworkProxy>
#include <QProcess>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>

namespace httptest {

namespace {

// Copies of the repeated bytes are written in blocks of about this size.
constexpr qsizetype repeatBlockBytes = 64 << 10;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 413:
        return "Content Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        // Other codes still get a phrase, so the status line keeps its three parts.
        return "Status";
    }
}

// The Content-Length of a request head; -1 when it is not a number.
qint64 contentLength(QByteArrayView head)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes.
    // The loop starts at 1 to skip the request line.
    const QList<QByteArray> lines = head.toByteArray().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || line.first(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) != 0)
            continue;
        bool ok = false;
        const qint64 length = line.sliced(colon + 1).trimmed().toLongLong(&ok);
        // The first matching field decides. A negative number counts as malformed too.
        return ok && length >= 0 ? length : -1;
    }
    // Without the field the request is taken to have no body.
    return 0;
}

} // namespace

// Leaves kind at its default; the other factories set theirs.
Step Step::send(QByteArray bytes)
{
    Step s;
    s.bytes = std::move(bytes);
    return s;
}

// The total counts bytes, not copies: "abc" with total 7 sends "abcabca". Zero or less repeats
// until the connection ends.
Step Step::repeat(QByteArray bytes, qint64 total)
{
    Step s;
    s.kind = Kind::repeat;
    s.bytes = std::move(bytes);
    s.total = total;
    return s;
}

// The first byte goes out at once and the rest one per interval, so five bytes at 20 ms take about
// 80 ms.
Step Step::drip(QByteArray bytes, int intervalMs)
{
    Step s;
    s.kind = Kind::drip;
    s.bytes = std::move(bytes);
    s.intervalMs = intervalMs;
    return s;
}

Step Step::pause(int ms)
{
    Step s;
    s.kind = Kind::pause;
    s.intervalMs = ms;
    return s;
}

// Ends the script, as cut and closeNotify do: steps placed after it are not played.
Step Step::close()
{
    Step s;
    s.kind = Kind::close;
    return s;
}

Step Step::cut()
{
    Step step;
    step.kind = Kind::cut;
    return step;
}

Step Step::closeNotify()
{
    Step step;
    step.kind = Kind::closeNotify;
    return step;
}

// Lives until its socket is destroyed, so late signals and timers of the socket find it.
struct ScriptedHttpPeer::Connection {
    QSslSocket* socket = nullptr;
    // Cleared by the first report of the end, so a disconnect and an error for the same socket are
    // counted once.
    bool open = true;
    QByteArray inbox;
    // The request is in; what comes after it is dropped.
    bool answering = false;
    // This connection's own copy; scripts set later do not change an answer in progress.
    Script script;
    // Moved on before a step runs, so a resumed play starts with the step after it.
    qsizetype nextStep = 0;
    bool repeating = false;
    QByteArray repeatBlock;
    qint64 repeatTotal = 0;
    qint64 repeated = 0;
};

ScriptedHttpPeer::ScriptedHttpPeer(QObject* parent)
    : QObject(parent),
      m_server(std::make_unique<backendtest::TlsSocketServer>(this, [this](QSslSocket* socket) { accept(socket); }))
{
    // Keeps an application-wide proxy setting from applying to the listening socket.
    m_server->setProxy(QNetworkProxy::NoProxy);
    m_clock.start();
}

ScriptedHttpPeer::~ScriptedHttpPeer()
{
    m_server->close();
    // Closing sockets emit signals; none of them may reach this half-destroyed peer.
    for (const auto& connection : m_connections) {
        // Without this, destroyed would call forget, which erases from the list this loop is
        // walking.
        connection->socket->disconnect();
        delete connection->socket;
    }
    // These are duplicates made for closeNotify. No socket object owns them, so they are closed
    // here, and their TCP connections last until then.
    for (const int descriptor : m_keptOpen)
        ::close(descriptor);
}

// A null pki selects plain HTTP. Otherwise certificate and key are copied before listening, ready
// for the first accept.
QString ScriptedHttpPeer::listen(const backendtest::TestPki* pki)
{
    m_tls = pki != nullptr;
    if (pki) {
        m_certificate = pki->certificate;
        m_key = pki->key;
    }
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return m_server->errorString();
    return {};
}

quint16 ScriptedHttpPeer::port() const
{
    return m_server->serverPort();
}

QString ScriptedHttpPeer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_server->serverPort());
}

void ScriptedHttpPeer::accept(QSslSocket* socket)
{
    m_connections.push_back(std::make_unique<Connection>());
    // The record is held by unique_ptr, so this pointer stays valid while other connections come
    // and go.
    Connection* c = m_connections.back().get();
    c->socket = socket;
    ++m_connectionCount;
    ++m_openConnections;

    const auto closed = [this, c] {
        if (!c->open)
            return;
        c->open = false;
        c->repeating = false;
        --m_openConnections;
        // Deletion is deferred because this runs inside one of the socket's own signals. The
        // record goes later, when destroyed calls forget.
        c->socket->deleteLater();
    };
    connect(socket, &QAbstractSocket::disconnected, socket, closed);
    // Not every failure is followed by disconnected.
    connect(socket, &QAbstractSocket::errorOccurred, socket, [c, closed] {
        if (c->socket->state() == QAbstractSocket::UnconnectedState)
            closed();
    });
    connect(socket, &QObject::destroyed, this, [this, c] { forget(c); });
    connect(socket, &QIODevice::readyRead, socket, [this, c] { receive(c); });
    // With TLS the plain bytes are taken in as they are encrypted; the queue drains on the TLS side.
    connect(socket, &QIODevice::bytesWritten, socket, [this, c] { pumpRepeat(c); });
    connect(socket, &QSslSocket::encryptedBytesWritten, socket, [this, c] { pumpRepeat(c); });

    // A drip must reach the client byte by byte.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    if (m_tls) {
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        socket->startServerEncryption();
    }
}

void ScriptedHttpPeer::receive(Connection* c)
{
    // Further bytes are read and thrown away, so a second request on the same connection gets no
    // answer.
    if (c->answering) {
        c->socket->readAll();
        return;
    }
    c->inbox += c->socket->readAll();
    const qsizetype headEnd = c->inbox.indexOf("\r\n\r\n");
    // While the end is missing, the bytes so far must stay within the limit; once it is found, the
    // head with its four closing bytes must. Body bytes that arrived along with the head do not
    // count.
    if (headEnd < 0 ? c->inbox.size() > maxHeadBytes : headEnd + 4 > maxHeadBytes) {
        c->socket->abort();
        return;
    }
    if (headEnd < 0)
        return;
    const QByteArray head = c->inbox.first(headEnd + 4);
    const qint64 length = contentLength(head);
    if (length < 0 || length > maxBodyBytes) {
        c->socket->abort();
        return;
    }
    // Waits for the rest of the body: a head of 100 bytes with Content-Length 20 needs 120 bytes
    // in the inbox.
    if (c->inbox.size() < head.size() + length)
        return;

    m_heads << head;
    m_bodies << c->inbox.sliced(head.size(), length);
    c->inbox.clear();
    c->answering = true;
    const QByteArray target = head.first(head.indexOf('\r')).split(' ').value(1);
    // Falls back to the general script when the target has none of its own.
    c->script = m_scripts.value(target, m_script);
    play(c);
}

// Runs steps until one has to wait or ends the connection. A script that simply runs out leaves
// the connection open and silent.
void ScriptedHttpPeer::play(Connection* c)
{
    while (c->open && c->nextStep < c->script.size()) {
        const Step step = c->script.at(c->nextStep++);
        switch (step.kind) {
        case Step::Kind::send:
            write(c, step.bytes);
            m_sendTimes << m_clock.elapsed();
            break;
        case Step::Kind::repeat:
            // An empty unit is skipped, since the next line divides by its size.
            if (step.bytes.isEmpty())
                break;
            // Holds whole copies only: a unit of 100 bytes gives 655 copies, 65500 bytes. A unit
            // larger than the block size is used once.
            c->repeatBlock = step.bytes.repeated(std::max<qsizetype>(1, repeatBlockBytes / step.bytes.size()));
            c->repeatTotal = step.total;
            c->repeated = 0;
            c->repeating = true;
            // pumpRepeat itself calls play when the total is reached, so this call must not go on
            // to the next step.
            pumpRepeat(c);
            return;
        case Step::Kind::drip: {
            if (step.bytes.isEmpty())
                break;
            write(c, step.bytes.first(1));
            m_sendTimes << m_clock.elapsed();
            if (step.bytes.size() == 1)
                break;
            // A child of the socket, so it cannot fire once the socket, and with it the record, is
            // gone.
            auto* timer = new QTimer(c->socket);
            timer->setTimerType(Qt::PreciseTimer);
            connect(timer, &QTimer::timeout, c->socket,
                    [this, c, timer, bytes = step.bytes, next = qsizetype(1)]() mutable {
                        write(c, bytes.sliced(next++, 1));
                        m_sendTimes << m_clock.elapsed();
                        if (next < bytes.size())
                            return;
                        // Stopped before play goes on, or it would fire again past the last byte.
                        // It is deleted later because its own signal is still running.
                        timer->stop();
                        timer->deleteLater();
                        play(c);
                    });
            timer->start(step.intervalMs);
            return;
        }
        case Step::Kind::pause:
            // The socket as context cancels the timer when the socket is destroyed. If it has
            // merely closed, play finds open false and does nothing.
            QTimer::singleShot(step.intervalMs, Qt::PreciseTimer, c->socket, [this, c] { play(c); });
            return;
        case Step::Kind::close:
            // Sends what is queued first.
            c->socket->disconnectFromHost();
            return;
        case Step::Kind::cut: {
            // Once what is queued has gone out, the TCP connection ends under TLS: no close_notify.
            auto* timer = new QTimer(c->socket);
            connect(timer, &QTimer::timeout, c->socket, [c, timer] {
                QSslSocket* socket = c->socket;
                // Counts both plain bytes waiting for encryption and encrypted bytes waiting for
                // the network; the timer looks again every 5 ms until neither is left.
                if (socket->bytesToWrite() + socket->encryptedBytesToWrite() > 0)
                    return;
                timer->stop();
                ::shutdown(int(socket->socketDescriptor()), SHUT_RDWR);
                socket->abort();
            });
            timer->start(5);
            return;
        }
        case Step::Kind::closeNotify: {
            // The socket sends close_notify and closes its descriptor; a copy of it keeps the TCP
            // connection open.
            const int kept = ::dup(int(c->socket->socketDescriptor()));
            // If the descriptor could not be duplicated, nothing is kept and the TCP connection
            // closes along with the socket.
            if (kept >= 0)
                m_keptOpen.push_back(kept);
            c->socket->disconnectFromHost();
            return;
        }
        }
    }
}

// Drops the bytes when the connection is no longer up. m_bytesSent counts what is handed to the
// socket, heads included.
void ScriptedHttpPeer::write(Connection* c, QByteArrayView bytes)
{
    if (!c->open || c->socket->state() != QAbstractSocket::ConnectedState)
        return;
    c->socket->write(bytes.data(), bytes.size());
    m_bytesSent += bytes.size();
}

// Fills the queue up to maxQueuedBytes and returns; the written signals call it again as the queue
// drains. Outside a repeat step it does nothing.
void ScriptedHttpPeer::pumpRepeat(Connection* c)
{
    QSslSocket* socket = c->socket;
    while (c->repeating && c->open && socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() + socket->encryptedBytesToWrite() < maxQueuedBytes) {
        qint64 size = c->repeatBlock.size();
        // Cuts the last block to fit: a total of 100000 with blocks of 65536 goes out as 65536 and
        // 34464.
        if (c->repeatTotal > 0)
            size = std::min(size, c->repeatTotal - c->repeated);
        write(c, QByteArrayView(c->repeatBlock).first(size));
        c->repeated += size;
        if (c->repeatTotal > 0 && c->repeated >= c->repeatTotal) {
            // Cleared before play, which may start another repeat step with its own block and
            // counters. The return keeps this loop from continuing with that state.
            c->repeating = false;
            play(c);
            return;
        }
    }
}

// Destroys the record, so c must not be used afterwards.
void ScriptedHttpPeer::forget(Connection* c)
{
    std::erase_if(m_connections, [c](const auto& held) { return held.get() == c; });
}

// Runs the gzip program, which must be on the path, and blocks until it ends. An empty result
// means failure, as even empty input compresses to some bytes. The -n option leaves out name and
// time, so equal input gives equal output.
QByteArray gzipped(QByteArrayView data)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    if (!gzip.waitForStarted(10000))
        return {};
    gzip.write(data.data(), data.size());
    // Signals the end of input; without it gzip would wait for more until the timeout.
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(60000) || gzip.exitStatus() != QProcess::NormalExit || gzip.exitCode() != 0)
        return {};
    return gzip.readAllStandardOutput();
}

// Adds no fields of its own: a Content-Length has to be passed in, and may differ from the body's
// real size. Status 204 with no fields or body gives "HTTP/1.1 204 No Content" and a blank line.
QByteArray response(int status, QList<std::pair<QByteArray, QByteArray>> fields, QByteArray body)
{
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto& [name, value] : fields)
        bytes += name + ": " + value + "\r\n";
    return bytes + "\r\n" + body;
}

} // namespace httptest
