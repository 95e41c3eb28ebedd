#include "app/services/web_fingerprint.h"

#include "app/services/event_waiter.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane::detail {

namespace {

// Sockets and waiters are released with deleteLater: the coroutine that owns them is often resumed
// from inside one of their own signals or events.
struct LaterDeleter {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};
template <typename T> using LaterPtr = std::unique_ptr<T, LaterDeleter>;

// When the next TLS handshake may start. Each handshake costs a couple of milliseconds of OpenSSL
// work on this thread (a new context, decoding the peer's certificate); 32 of them started together
// would be answered together and freeze the window for tens of milliseconds. Starts are spread a
// few milliseconds apart for the whole process instead (32 take about 0.1 s, well inside the
// connection limit). Only the start is spread, so a device that never answers holds up no one.
QDeadlineTimer nextHandshakeStart()
{
    constexpr qint64 spacingNs = 3'000'000;
    static QElapsedTimer clock;
    static qint64 nextNs = 0;
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.nsecsElapsed();
    const qint64 at = std::max(now, nextNs);
    nextNs = at + spacingNs;
    return QDeadlineTimer(std::chrono::nanoseconds(at - now), Qt::PreciseTimer);
}

std::optional<QHostAddress> literalAddress(const QString& host)
{
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    return address;
}

// The skin pattern runs on a copy with only ASCII letters lower-cased: it is case-insensitive as
// ECMAScript defines it, where no non-ASCII letter matches an ASCII one. \s is spelled out as
// ECMAScript's white space set.
const QRegularExpression& pbxSkinPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("yeastar\\.ico|logo-yeastar|product[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}"
                       "\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]*=[\\t\\n\\x{0B}\\f\\r \\x{A0}"
                       "\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]*'yeastar"));
    return pattern;
}

QString asciiLower(QString text)
{
    char16_t* c = reinterpret_cast<char16_t*>(text.data());
    char16_t* const end = c + text.size();
    for (; c != end; ++c) {
        if (*c >= u'A' && *c <= u'Z')
            *c += u'a' - u'A';
    }
    return text;
}

} // namespace

void PageJudge::feed(QByteArrayView bytes)
{
    if (m_invalid)
        return;
    const QString text = m_decoder.decode(bytes);
    if (m_decoder.hasError()) {
        m_invalid = true;
        return;
    }
    judgeText(text);
}

void PageJudge::judgeText(const QString& text)
{
    // Lower-casing only ASCII is enough for the brand: no other character lower-cases to one of the
    // letters of "yeastar" (the only other characters that lower-case to ASCII are the Kelvin sign
    // and the dotted capital I, giving "k" and "i").
    const QString folded = asciiLower(text);
    if (!m_brand) {
        const QString window = m_lowerTail + folded;
        m_brand = window.contains(QLatin1String("yeastar"));
        m_lowerTail = window.right(6);
    }
    if (!m_skin) {
        // A match may run across pieces: keep the text from where a partial match begins.
        const QString subject = m_skinCarry + folded;
        const QRegularExpressionMatch match =
            pbxSkinPattern().match(subject, 0, QRegularExpression::PartialPreferCompleteMatch);
        m_skin = match.hasMatch();
        m_skinCarry = match.hasPartialMatch() ? subject.mid(match.capturedStart(0)) : QString();
    }
}

WebFingerprint PageJudge::finish(bool truncated) const
{
    // A complete body must not end inside a character; one cut at our bound may.
    if (m_invalid || (!truncated && m_decoder.hasPendingBytes()) || !m_brand)
        return {};
    return {true, m_skin};
}

WebFingerprint judgePage(QByteArrayView body, bool truncated)
{
    PageJudge judge;
    judge.feed(body);
    return judge.finish(truncated);
}

void HttpResponseReader::feed(QByteArrayView data)
{
    if (m_phase == Phase::Head) {
        m_buffer.append(data);
        readHeads();
        if (m_phase != Phase::Body)
            return;
        const QByteArray rest = std::exchange(m_buffer, {});
        readBody(rest);
    } else if (m_phase == Phase::Body) {
        readBody(data);
    }
}

void HttpResponseReader::endOfInput()
{
    if (m_phase == Phase::Body && m_framing == Framing::UntilClose)
        m_phase = Phase::Done;
    else if (m_phase != Phase::Done)
        m_phase = Phase::Failed;
}

qsizetype HttpResponseReader::headEnd() const
{
    qsizetype from = 0;
    while (true) {
        const qsizetype lf = m_buffer.indexOf('\n', from);
        if (lf < 0 || lf + 1 >= m_buffer.size())
            return -1;
        if (m_buffer[lf + 1] == '\n')
            return lf + 2;
        if (m_buffer[lf + 1] == '\r') {
            if (lf + 2 >= m_buffer.size())
                return -1;
            if (m_buffer[lf + 2] == '\n')
                return lf + 3;
        }
        from = lf + 1;
    }
}

void HttpResponseReader::readHeads()
{
    // Interim (1xx) responses are skipped; the real one follows.
    while (m_phase == Phase::Head) {
        const qsizetype end = headEnd();
        if (end < 0 ? m_buffer.size() > maxHeadBytes : end > maxHeadBytes) {
            fail();
            return;
        }
        if (end < 0)
            return;
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end);
        readHead(head);
    }
}

void HttpResponseReader::readHead(const QByteArray& head)
{
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QByteArray& statusLine = lines.first();
    bool ok = false;
    const int status = statusLine.size() >= 12 ? statusLine.mid(9, 3).toInt(&ok) : 0;
    if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine[8] != ' ' || !ok || status < 100) {
        fail();
        return;
    }
    if (status < 200 && status != 101)
        return;

    std::optional<qint64> length;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            const qint64 parsed = value.toLongLong(&ok);
            if (!ok || parsed < 0 || (length && *length != parsed)) {
                fail();
                return;
            }
            length = parsed;
        } else if (name == "transfer-encoding") {
            chunked = value.toLower().endsWith("chunked");
        }
    }
    if (status == 101 || status == 204 || status == 304 || (!chunked && length == 0)) {
        m_phase = Phase::Done; // no body
        return;
    }
    m_phase = Phase::Body;
    m_framing = chunked ? Framing::Chunked : length ? Framing::Length : Framing::UntilClose;
    m_remaining = length.value_or(0);
}

void HttpResponseReader::readBody(QByteArrayView in)
{
    while (m_phase == Phase::Body && !in.isEmpty()) {
        switch (m_framing) {
        case Framing::UntilClose:
            deliver(in, true);
            in = {};
            break;
        case Framing::Length: {
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, in.size()));
            m_remaining -= take;
            deliver(in.first(take), m_remaining > 0);
            in = in.sliced(take);
            if (m_phase == Phase::Body && m_remaining == 0)
                m_phase = Phase::Done;
            break;
        }
        case Framing::Chunked:
            in = readChunked(in);
            break;
        }
    }
}

QByteArrayView HttpResponseReader::readChunked(QByteArrayView in)
{
    switch (m_chunkStep) {
    case ChunkStep::Size: {
        const qsizetype lf = in.indexOf('\n');
        m_buffer.append(lf < 0 ? in : in.first(lf));
        if (m_buffer.size() > maxChunkLine) {
            fail();
            return {};
        }
        if (lf < 0)
            return {};
        QByteArray size = std::exchange(m_buffer, {});
        const qsizetype extension = size.indexOf(';');
        if (extension >= 0)
            size.truncate(extension);
        size = size.trimmed();
        bool ok = false;
        const qint64 value = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
        if (!ok || value < 0 || size.startsWith('+') || size.startsWith('-')) {
            fail();
            return {};
        }
        if (value == 0) {
            m_phase = Phase::Done; // a trailer cannot add to the body
            return {};
        }
        m_remaining = value;
        m_chunkStep = ChunkStep::Data;
        return in.sliced(lf + 1);
    }
    case ChunkStep::Data: {
        const qsizetype take = qsizetype(std::min<qint64>(m_remaining, in.size()));
        m_remaining -= take;
        deliver(in.first(take), true);
        if (m_remaining == 0)
            m_chunkStep = ChunkStep::DataEnd;
        return in.sliced(take);
    }
    case ChunkStep::DataEnd:
        // The CRLF after the data; a bare LF is accepted.
        while (!in.isEmpty()) {
            const char c = in.front();
            in = in.sliced(1);
            if (c == '\n') {
                m_buffer.clear();
                m_chunkStep = ChunkStep::Size;
                return in;
            }
            if (c != '\r' || !m_buffer.isEmpty()) {
                fail();
                return {};
            }
            m_buffer.append('\r');
        }
        return in;
    }
    return {};
}

void HttpResponseReader::deliver(QByteArrayView data, bool moreFollows)
{
    const qint64 room = m_maxBody - m_delivered;
    if (data.size() >= room) {
        m_judge->feed(data.first(room));
        m_delivered += room;
        m_truncated = data.size() > room || moreFollows;
        m_phase = Phase::Done;
        return;
    }
    m_judge->feed(data);
    m_delivered += data.size();
}

// One GET / over a socket of our own, judged as it arrives. The limits map onto the exchange:
//  - connection ready (TCP connected and, for https, the handshake done) within `limit` of the start:
//    the client's connection limit and the limit on opening the request both start at that moment
//    and both end when the connection can carry the request;
//  - the complete response head within `limit` of sending the request;
//  - the body, to its end or to the size bound, within `limit` of the head.
// Any certificate is accepted: nothing is sent but the request line and Host. Whatever happens,
// the socket is dropped without draining it. Nothing when the exchange failed.
QCoro::Task<std::optional<WebFingerprint>> fetchPageVerdict(QString host, QString scheme, int port,
                                                            std::chrono::milliseconds limit, qint64 maxBytes)
{
    const bool tls = scheme == QLatin1String("https");
    if (!tls && scheme != QLatin1String("http"))
        co_return std::nullopt;
    // Never resolve names: a malformed subnet text must not turn into DNS lookups.
    if (!literalAddress(host))
        co_return std::nullopt;

    // Small reads keep every step short when 32 pages stream in at once.
    constexpr qint64 pieceBytes = 8 * 1024;
    LaterPtr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    EventWaiterPtr waiter = makeEventWaiter();
    // Bounds what Qt buffers on our behalf; the rest waits in the kernel until we read.
    socket->setReadBufferSize(pieceBytes);
    waiter->watch(socket.get(), &QAbstractSocket::stateChanged);
    waiter->watch(socket.get(), &QIODevice::readyRead);
    waiter->watch(socket.get(), &QIODevice::readChannelFinished);
    waiter->watch(socket.get(), &QAbstractSocket::errorOccurred);

    QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    // TCP first, TLS once connected: the connection is ready for the request within `limit` or not at all.
    if (co_await connectWithin(socket.get(), host, port, deadline))
        co_return std::nullopt;
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket.get());
        waiter->watch(ssl, &QSslSocket::encrypted);
        const QDeadlineTimer startAt = nextHandshakeStart();
        while (!startAt.hasExpired()) {
            if (ssl->state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
                ssl->abort();
                co_return std::nullopt;
            }
            co_await waiter->until(earlier(startAt, deadline));
        }
        // The fingerprint only reads a public page; devices ship self-signed certificates.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->startClientEncryption();
        while (!ssl->isEncrypted()) {
            if (ssl->state() == QAbstractSocket::UnconnectedState || deadline.hasExpired()) {
                ssl->abort();
                co_return std::nullopt;
            }
            co_await waiter->until(deadline);
        }
    }

    const bool defaultPort = port == (tls ? 443 : 80);
    const QString authority = defaultPort ? host : host + QLatin1Char(':') + QString::number(port);
    const QByteArray request = "GET / HTTP/1.1\r\nHost: " + authority.toLatin1() + "\r\nConnection: close\r\n\r\n";
    socket->write(request);

    PageJudge judge;
    HttpResponseReader reader(maxBytes, &judge);
    deadline = QDeadlineTimer(limit, Qt::PreciseTimer);
    while (reader.phase() == HttpResponseReader::Phase::Head || reader.phase() == HttpResponseReader::Phase::Body) {
        if (socket->bytesAvailable() > 0) {
            const bool inHead = reader.phase() == HttpResponseReader::Phase::Head;
            reader.feed(socket->read(pieceBytes));
            if (inHead && reader.phase() == HttpResponseReader::Phase::Body)
                deadline = QDeadlineTimer(limit, Qt::PreciseTimer);
        } else if (socket->state() == QAbstractSocket::UnconnectedState) {
            reader.endOfInput();
            continue;
        }
        if (reader.phase() != HttpResponseReader::Phase::Head && reader.phase() != HttpResponseReader::Phase::Body)
            break;
        if (deadline.hasExpired())
            break;
        // One piece per turn of the event loop, even when more is waiting.
        if (socket->bytesAvailable() > 0)
            co_await waiter->nextTurn();
        else
            co_await waiter->until(deadline);
    }
    socket->abort();
    if (reader.phase() != HttpResponseReader::Phase::Done)
        co_return std::nullopt;
    co_return judge.finish(reader.truncated());
}

} // namespace quorvane::detail
