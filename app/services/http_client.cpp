#include "app/services/http_client.h"

#include "app/services/event_waiter.h"
#include "app/utils/human_units.h"
#include "build_settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QPointer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <utility>

#ifndef Q_OS_MACOS
#include <dlfcn.h>
#endif

namespace quorvane {

namespace {

// Sockets are released with deleteLater: the coroutine that owns one is often resumed from a call
// that one of its own signals queued.
struct LaterDeleter {
    void operator()(QObject* object) const
    {
        if (object)
            object->deleteLater();
    }
};

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

bool isHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Optional white space as HTTP has it: spaces and tabs only.
QByteArrayView trimmedOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// The comma-separated members of a list field, trimmed and lower-cased; empty members left out.
QList<QByteArray> listMembers(QByteArrayView value)
{
    QList<QByteArray> members;
    for (const QByteArray& member : value.toByteArray().split(',')) {
        const QByteArrayView trimmed = trimmedOws(member);
        if (!trimmed.isEmpty())
            members << trimmed.toByteArray().toLower();
    }
    return members;
}

// A Content-Length value: digits only (a list of equal values counts as one).
std::optional<qint64> parseLength(QByteArrayView value)
{
    std::optional<qint64> length;
    for (const QByteArray& member : listMembers(value)) {
        if (member.size() > 18 ||
            !std::all_of(member.begin(), member.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const qint64 parsed = member.toLongLong();
        if (length && *length != parsed)
            return std::nullopt;
        length = parsed;
    }
    return length;
}

QString printable(QByteArrayView bytes)
{
    QString text = QString::fromLatin1(bytes.first(std::min<qsizetype>(bytes.size(), 40)));
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QChar(u'?');
    }
    return text;
}

} // namespace

HttpError::HttpError(HttpFailure kind, QString message)
    : m_kind(kind), m_message(std::move(message)), m_what(m_message.toUtf8())
{
}

const char* HttpError::what() const noexcept
{
    return m_what.constData();
}

std::optional<QByteArray> HttpResponseHead::value(QByteArrayView name) const
{
    for (const auto& [key, value] : fields) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

QString describeLimit(std::chrono::milliseconds limit)
{
    return formatDuration(limit);
}

// ---------------------------------------------------------------------------------------------
// Reading an answer

void HttpResponseReader::fail(HttpFailure kind, QString text)
{
    m_phase = Phase::Failed;
    m_failure = kind;
    m_failureText = std::move(text);
}

void HttpResponseReader::feed(QByteArrayView data)
{
    if (!data.isEmpty())
        m_started = true;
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

void HttpResponseReader::endOfInput(bool orderly)
{
    if (m_phase == Phase::Body && m_framing == Framing::UntilClose && orderly)
        m_phase = Phase::Done;
    else if (m_phase == Phase::Head && !m_started)
        fail(HttpFailure::closedBeforeAnswer, QStringLiteral("the connection closed before any answer came"));
    else if (m_phase == Phase::Head || m_phase == Phase::Body)
        fail(HttpFailure::closedEarly, QStringLiteral("the connection closed before the answer was complete"));
}

qsizetype HttpResponseReader::headEnd()
{
    // Goes on where the last look stopped, so a head that comes a byte at a time is read once; a
    // line end split across pieces is looked at again from its LF.
    qsizetype from = m_headScan;
    while (true) {
        const qsizetype lf = m_buffer.indexOf('\n', from);
        if (lf < 0) {
            m_headScan = m_buffer.size();
            return -1;
        }
        if (lf + 1 >= m_buffer.size() || (m_buffer[lf + 1] == '\r' && lf + 2 >= m_buffer.size())) {
            m_headScan = lf;
            return -1;
        }
        if (m_buffer[lf + 1] == '\n')
            return lf + 2;
        if (m_buffer[lf + 1] == '\r' && m_buffer[lf + 2] == '\n')
            return lf + 3;
        ++m_headLines;
        from = lf + 1;
    }
}

void HttpResponseReader::readHeads()
{
    // Interim (1xx) answers are skipped; the real one follows. Together they share one bound.
    while (m_phase == Phase::Head) {
        const qsizetype room = maxHeadBytes - m_headBytes;
        const qsizetype end = headEnd();
        // The status line and the fields, the last one not counted until its line ends.
        if (m_headLines > maxFields + (end < 0 ? 1 : 0)) {
            fail(HttpFailure::headTooLarge, QStringLiteral("the answer's head has more than %1 fields").arg(maxFields));
            return;
        }
        if (end < 0 ? m_buffer.size() > room : end > room) {
            fail(HttpFailure::headTooLarge,
                 QStringLiteral("the server's answer has more than %1 of headers").arg(formatBytes(maxHeadBytes)));
            return;
        }
        if (end < 0)
            return;
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end);
        m_headBytes += end;
        m_headScan = 0;
        m_headLines = 0;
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
    // "HTTP/1.x SSS[ reason]"
    const QByteArray& statusLine = lines.first();
    const bool wellFormed =
        statusLine.size() >= 12 && statusLine.startsWith("HTTP/1.") && statusLine[7] >= '0' && statusLine[7] <= '9' &&
        statusLine[8] == ' ' &&
        std::all_of(statusLine.begin() + 9, statusLine.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) &&
        (statusLine.size() == 12 || statusLine[12] == ' ');
    const int status = wellFormed ? statusLine.mid(9, 3).toInt() : 0;
    if (!wellFormed || status < 100) {
        fail(HttpFailure::malformed, QStringLiteral("the answer does not begin with an HTTP/1.x status line (\"%1\")")
                                         .arg(printable(statusLine)));
        return;
    }
    if (status < 200 && status != 101)
        return;

    HttpResponseHead parsed;
    parsed.status = status;
    parsed.reason = statusLine.size() > 13 ? statusLine.sliced(13) : QByteArray();
    QList<QByteArray> transferCodings;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A folded line continues the field before it.
        if ((line.front() == ' ' || line.front() == '\t') && !parsed.fields.isEmpty()) {
            QByteArray& value = parsed.fields.last().second;
            value = QByteArray(value + ' ' + trimmedOws(line).toByteArray()).trimmed();
            continue;
        }
        if (colon <= 0)
            continue;
        if (parsed.fields.size() == maxFields) {
            fail(HttpFailure::headTooLarge, QStringLiteral("the answer's head has more than %1 fields").arg(maxFields));
            return;
        }
        parsed.fields.append({trimmedOws(QByteArrayView(line).first(colon)).toByteArray(),
                              trimmedOws(QByteArrayView(line).sliced(colon + 1)).toByteArray()});
    }

    // The status first: a caller that skips this answer's body is not failed by how that body would
    // have been framed or coded.
    if (m_sink && m_sink->begin(parsed) == HttpBodySink::Choice::skip) {
        const std::optional<QByteArray> length = parsed.value("Content-Length");
        if (length && !parsed.value("Transfer-Encoding"))
            parsed.contentLength = parseLength(*length);
        m_skipped = !(status == 101 || status == 204 || status == 304 || parsed.contentLength == 0);
        m_head = std::move(parsed);
        m_phase = Phase::Done;
        return;
    }

    std::optional<qint64> length;
    for (const auto& [name, value] : std::as_const(parsed.fields)) {
        if (name.compare("content-length", Qt::CaseInsensitive) == 0) {
            const std::optional<qint64> parsedLength = parseLength(value);
            if (!parsedLength || (length && *length != *parsedLength)) {
                fail(HttpFailure::malformed,
                     QStringLiteral("the answer's Content-Length is not one number (\"%1\")").arg(printable(value)));
                return;
            }
            length = parsedLength;
        } else if (name.compare("transfer-encoding", Qt::CaseInsensitive) == 0) {
            transferCodings << listMembers(value);
        } else if (name.compare("content-encoding", Qt::CaseInsensitive) == 0) {
            for (const QByteArray& coding : listMembers(value)) {
                if (coding != "identity") {
                    fail(HttpFailure::encoded,
                         QStringLiteral("the server sent a compressed answer (%1)").arg(printable(coding)));
                    return;
                }
            }
        }
    }
    transferCodings.removeAll("identity");
    // A compression among the codings is named first, wherever it stands ("chunked, gzip" too).
    for (const QByteArray& coding : std::as_const(transferCodings)) {
        if (coding != "chunked") {
            fail(HttpFailure::encoded,
                 QStringLiteral("the server sent a compressed answer (%1)").arg(printable(coding)));
            return;
        }
    }
    bool chunked = false;
    for (qsizetype i = 0; i < transferCodings.size(); ++i) {
        if (i + 1 != transferCodings.size()) {
            fail(HttpFailure::malformed, QStringLiteral("the answer is chunked more than once"));
            return;
        }
        chunked = true;
    }
    parsed.contentLength = chunked ? std::nullopt : length;
    m_head = std::move(parsed);

    const bool noBody = status == 101 || status == 204 || status == 304 || (!chunked && length == 0);
    if (noBody) {
        m_phase = Phase::Done;
        return;
    }
    if (m_overBound == OverBound::fail && m_head.contentLength && *m_head.contentLength > m_maxBody) {
        fail(HttpFailure::bodyTooLarge, QStringLiteral("the answer is larger than %1").arg(formatBytes(m_maxBody)));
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
            fail(HttpFailure::malformed,
                 QStringLiteral("a chunk-size line is longer than %1").arg(formatBytes(maxChunkLine)));
            return {};
        }
        if (lf < 0)
            return {};
        QByteArrayView size(m_buffer);
        const qsizetype extension = size.indexOf(';');
        if (extension >= 0)
            size.truncate(extension);
        size = trimmedOws(size.endsWith('\r') ? size.chopped(1) : size);
        if (size.isEmpty() || size.size() > 15 || !std::all_of(size.begin(), size.end(), isHexDigit)) {
            fail(HttpFailure::malformed,
                 QStringLiteral("a chunk size is not a hexadecimal number (\"%1\")").arg(printable(size)));
            return {};
        }
        const qint64 value = size.toByteArray().toLongLong(nullptr, 16);
        m_buffer.clear();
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
                fail(HttpFailure::malformed, QStringLiteral("a chunk does not end where its size says"));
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
    if (data.size() > room || (data.size() == room && moreFollows && m_overBound == OverBound::truncate)) {
        if (m_overBound == OverBound::fail) {
            fail(HttpFailure::bodyTooLarge, QStringLiteral("the answer is larger than %1").arg(formatBytes(m_maxBody)));
            return;
        }
        data = data.first(room);
        m_truncated = true;
        m_phase = Phase::Done;
    }
    if (!data.isEmpty() && m_sink) {
        if (std::optional<QString> refused = m_sink->write(data)) {
            fail(HttpFailure::sink, std::move(*refused));
            return;
        }
    }
    m_delivered += data.size();
}

// ---------------------------------------------------------------------------------------------
// Writing a request

HttpRequestBytes writeHttpRequest(const HttpRequest& request)
{
    const auto refuse = [](const QString& why) { return HttpRequestBytes{{}, why}; };
    if (!isToken(request.method))
        return refuse(QStringLiteral("the method is not a token"));
    const QUrl& url = request.url;
    if (!url.isValid())
        return refuse(QStringLiteral("malformed URL: ") + url.errorString());
    const QString scheme = url.scheme().toLower();
    const bool tls = scheme == QLatin1String("https");
    if (!tls && scheme != QLatin1String("http"))
        return refuse(QStringLiteral("unsupported protocol \"%1\"").arg(url.scheme()));
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.isEmpty())
        return refuse(QStringLiteral("the URL has no host"));
    if (!url.userInfo().isEmpty())
        return refuse(QStringLiteral("the URL carries credentials, which this client never sends"));

    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    const auto unsafe = [](char c) { return uchar(c) <= 0x20 || uchar(c) >= 0x7f; };
    if (!target.startsWith('/') || std::any_of(target.begin(), target.end(), unsafe) ||
        std::any_of(host.begin(), host.end(), unsafe))
        return refuse(QStringLiteral("the URL does not make a request target"));

    QByteArray authority = host.contains(':') ? '[' + host + ']' : host;
    if (url.port() != -1 && url.port() != (tls ? 443 : 80))
        authority += ':' + QByteArray::number(url.port());

    QByteArray bytes = request.method + ' ' + target + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: Quorvane/" +
                       QByteArray(build::version) + "\r\n";
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name))
            return refuse(QStringLiteral("a header name is not a token"));
        for (const char* own : {"host", "content-length", "transfer-encoding", "connection", "user-agent"}) {
            if (name.compare(own, Qt::CaseInsensitive) == 0)
                return refuse(QStringLiteral("the client sets %1 itself").arg(QString::fromLatin1(name)));
        }
        if (value.contains('\r') || value.contains('\n') || value.contains('\0'))
            return refuse(QStringLiteral("the value of %1 would break the head").arg(QString::fromLatin1(name)));
        bytes += name + ": " + value + "\r\n";
    }
    if (request.method != "GET" || !request.body.isEmpty())
        bytes += "Content-Length: " + QByteArray::number(request.body.size()) + "\r\n";
    bytes += "Connection: close\r\n\r\n" + request.body;
    return {bytes, {}};
}

// ---------------------------------------------------------------------------------------------
// One exchange

struct HttpClient::Shared {
    bool closed = false;
    QList<QPointer<EventWaiter>> waiters;
};

namespace {

bool isLoopback(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The first proxy of the system's list that can tunnel a connection, so TLS runs from us to the
// server; caching proxies forward whole requests, never a tunnel.
QNetworkProxy chooseProxy(const QList<QNetworkProxy>& proxies)
{
    for (const QNetworkProxy& proxy : proxies) {
        switch (proxy.type()) {
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::Socks5Proxy:
            return proxy;
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return QNetworkProxy::NoProxy;
        default:
            break;
        }
    }
    return QNetworkProxy::NoProxy;
}

QList<QNetworkProxy> systemProxies(const QUrl& url)
{
    return QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(url));
}

QNetworkProxy proxyFor(const QUrl& url, bool useSystemProxy)
{
    if (!useSystemProxy || isLoopback(url.host()))
        return QNetworkProxy::NoProxy;
    return chooseProxy(systemProxies(url));
}

QDeadlineTimer after(std::optional<std::chrono::milliseconds> limit)
{
    return limit ? QDeadlineTimer(*limit, Qt::PreciseTimer) : QDeadlineTimer(QDeadlineTimer::Forever);
}

class Exchange
{
public:
    Exchange(const HttpOptions& options, std::shared_ptr<HttpClient::Shared> shared)
        : m_options(options), m_shared(std::move(shared)), m_total(after(options.totalTimeout)),
          m_idle(after(options.idleTimeout))
    {
        m_clock.start();
        m_shared->waiters.append(m_waiter.get());
    }
    ~Exchange()
    {
        m_shared->waiters.removeAll(m_waiter.get());
        if (m_socket)
            m_socket->abort();
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    QCoro::Task<HttpResponse> run(HttpRequest request, HttpBodySink* sink);

private:
    enum class Step { connecting, waitingForHead, readingBody };

    QCoro::Task<> connect(const QUrl& url, bool tls);
    QCoro::Task<> openTunnel(const QNetworkProxy& proxy, const QString& host, int port);
    // Throws when the exchange must end now; otherwise the moment to look again.
    QDeadlineTimer check(Step step, qint64 bodyBytes);
    HttpError socketFailure(HttpFailure kind) const;

    const HttpOptions& m_options;
    std::shared_ptr<HttpClient::Shared> m_shared;
    EventWaiterPtr m_waiter = makeEventWaiter();
    std::unique_ptr<QTcpSocket, LaterDeleter> m_socket;
    QElapsedTimer m_clock;
    QDeadlineTimer m_total;
    QDeadlineTimer m_phase{QDeadlineTimer::Forever};
    QDeadlineTimer m_idle;
    // The TLS peer's close_notify has come; shared with the socket, which may outlive us.
    std::shared_ptr<bool> m_closeNotify = std::make_shared<bool>(false);
};

HttpError Exchange::socketFailure(HttpFailure kind) const
{
    return HttpError(kind, m_socket->errorString());
}

QDeadlineTimer Exchange::check(Step step, qint64 bodyBytes)
{
    if (m_shared->closed)
        throw HttpError(HttpFailure::cancelled, QStringLiteral("the client is closed"));
    if (m_total.hasExpired())
        throw HttpError(HttpFailure::timeout,
                        QStringLiteral("no complete answer within %1").arg(describeLimit(*m_options.totalTimeout)));
    if (m_phase.hasExpired()) {
        switch (step) {
        case Step::connecting:
            throw HttpError(HttpFailure::timeout,
                            QStringLiteral("not connected within %1").arg(describeLimit(*m_options.connectTimeout)));
        case Step::waitingForHead:
            throw HttpError(HttpFailure::timeout,
                            QStringLiteral("no answer within %1").arg(describeLimit(*m_options.headTimeout)));
        case Step::readingBody:
            throw HttpError(
                HttpFailure::timeout,
                QStringLiteral("the body did not end within %1").arg(describeLimit(*m_options.bodyTimeout)));
        }
    }
    if (m_idle.hasExpired())
        throw HttpError(HttpFailure::idle,
                        QStringLiteral("no data received for %1").arg(describeLimit(*m_options.idleTimeout)));
    QDeadlineTimer next = earlier(earlier(m_total, m_phase), m_idle);
    if (const qint64 rate = m_options.minimumBytesPerSecond; rate > 0) {
        // The body so far must have come at the rate since the start, once the grace is over; the
        // moment at which it falls short is when to look again.
        const qint64 dueMs = std::max<qint64>(m_options.rateGrace.count(), (bodyBytes + 1) * 1000 / rate);
        const qint64 elapsedMs = m_clock.elapsed();
        if (elapsedMs >= m_options.rateGrace.count() && bodyBytes * 1000 < rate * elapsedMs)
            throw HttpError(HttpFailure::tooSlow,
                            QStringLiteral("the data came slower than %1 on average").arg(formatRate(double(rate))));
        next = earlier(next, QDeadlineTimer(std::chrono::milliseconds(std::max<qint64>(1, dueMs - elapsedMs + 1)),
                                            Qt::PreciseTimer));
    }
    return next;
}

// The proxy's answer to CONNECT: read by the same bounded reader as any answer; no body is read.
class TunnelAnswerSink final : public HttpBodySink
{
public:
    Choice begin(const HttpResponseHead&) override { return Choice::skip; }
    std::optional<QString> write(QByteArrayView) override { return std::nullopt; }
};

QCoro::Task<> Exchange::openTunnel(const QNetworkProxy& proxy, const QString& host, int port)
{
    const QString proxyName = proxy.hostName() + QLatin1Char(':') + QString::number(proxy.port());
    // An IPv6 literal goes in brackets, as in a URL.
    const QByteArray authority =
        (host.contains(QLatin1Char(':')) ? '[' + host.toUtf8() + ']' : QUrl::toAce(host)) + ':' +
        QByteArray::number(port);
    m_socket->write("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: Quorvane/" +
                    QByteArray(build::version) + "\r\n\r\n");
    TunnelAnswerSink sink;
    HttpResponseReader reader(0, &sink);
    while (reader.phase() == HttpResponseReader::Phase::Head) {
        // No more than the head: what follows it belongs to the server (nothing should, before our
        // TLS hello).
        if (m_socket->bytesAvailable() > 0) {
            reader.feed(m_socket->read(1024));
            m_idle = after(m_options.idleTimeout);
            continue;
        }
        if (m_socket->state() == QAbstractSocket::UnconnectedState) {
            reader.endOfInput();
            break;
        }
        co_await m_waiter->until(check(Step::connecting, 0));
    }
    if (reader.phase() == HttpResponseReader::Phase::Failed)
        throw HttpError(HttpFailure::connect, QStringLiteral("the proxy %1 gave no usable answer: %2")
                                                  .arg(proxyName, reader.failureText()));
    const int status = reader.head().status;
    if (status == 407)
        throw HttpError(HttpFailure::connect,
                        QStringLiteral("the proxy %1 asks for a user name and password, which this app cannot give; "
                                       "ask your IT department to let this computer through without a login")
                            .arg(proxyName));
    if (status < 200 || status > 299)
        throw HttpError(HttpFailure::connect,
                        QStringLiteral("the proxy %1 refused the connection to %2 (HTTP %3)")
                            .arg(proxyName, QString::fromUtf8(authority))
                            .arg(status));
}

QCoro::Task<> Exchange::connect(const QUrl& url, bool tls)
{
    m_phase = after(m_options.connectTimeout);
    const QString host = url.host();
    const int port = url.port(tls ? 443 : 80);
    m_socket.reset(tls ? new QSslSocket : new QTcpSocket);
    // Qt holds no more than this unread; the rest waits in the kernel until we read.
    m_socket->setReadBufferSize(m_options.readPieceBytes);
    m_waiter->watch(m_socket.get(), &QAbstractSocket::stateChanged);
    m_waiter->watch(m_socket.get(), &QIODevice::readyRead);
    m_waiter->watch(m_socket.get(), &QIODevice::readChannelFinished);
    m_waiter->watch(m_socket.get(), &QAbstractSocket::errorOccurred);
    const QNetworkProxy proxy = m_options.proxy ? *m_options.proxy : proxyFor(url, m_options.useSystemProxy);
    // An HTTP proxy's tunnel is opened here, not by Qt's proxy engine, which reads the proxy's
    // answer without bound: a plain connection to the proxy, then our CONNECT.
    const bool ownTunnel = proxy.type() == QNetworkProxy::HttpProxy;
    m_socket->setProxy(ownTunnel ? QNetworkProxy(QNetworkProxy::NoProxy) : proxy);
    if (ownTunnel)
        m_socket->connectToHost(proxy.hostName(), proxy.port());
    else
        m_socket->connectToHost(host, quint16(port));
    while (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (m_socket->state() == QAbstractSocket::UnconnectedState)
            throw socketFailure(HttpFailure::connect);
        co_await m_waiter->until(check(Step::connecting, 0));
    }
    // Set once connected: Qt drops socket options given before it has a socket.
    if (m_options.receiveBufferBytes)
        m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, *m_options.receiveBufferBytes);
    if (ownTunnel)
        co_await openTunnel(proxy, host, port);
    if (!tls)
        co_return;

    auto* ssl = static_cast<QSslSocket*>(m_socket.get());
    m_waiter->watch(ssl, &QSslSocket::encrypted);
    // Qt tells the peer's close_notify only by this error text, and a later TCP end replaces it.
    QObject::connect(ssl, &QAbstractSocket::errorOccurred, ssl, [ssl, seen = m_closeNotify](auto error) {
        if (error == QAbstractSocket::RemoteHostClosedError &&
            ssl->errorString() == QSslSocket::tr("The TLS/SSL connection has been closed"))
            *seen = true;
    });
    QSslConfiguration configuration = m_options.tlsConfiguration.value_or(QSslConfiguration::defaultConfiguration());
    configuration.setPeerVerifyMode(m_options.acceptAnyCertificate ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
    ssl->setSslConfiguration(configuration);
    // The name checked against the certificate is the URL's host, also through a proxy.
    ssl->setPeerVerifyName(host);
    ssl->startClientEncryption();
    while (!ssl->isEncrypted()) {
        if (ssl->state() == QAbstractSocket::UnconnectedState) {
            QStringList errors;
            for (const QSslError& error : ssl->sslHandshakeErrors())
                errors << error.errorString();
            if (errors.isEmpty())
                throw HttpError(HttpFailure::tls, QStringLiteral("TLS handshake failed: ") + ssl->errorString());
            throw HttpError(HttpFailure::tls,
                            QStringLiteral("TLS handshake failed: ") + errors.join(QStringLiteral("; ")));
        }
        co_await m_waiter->until(check(Step::connecting, 0));
    }
}

QCoro::Task<HttpResponse> Exchange::run(HttpRequest request, HttpBodySink* sink)
{
    check(Step::connecting, 0);
    const HttpRequestBytes written = writeHttpRequest(request);
    if (!written.error.isEmpty())
        throw HttpError(HttpFailure::invalidRequest, written.error);
    const bool tls = request.url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    co_await connect(request.url, tls);

    m_socket->write(written.bytes);
    m_phase = after(m_options.headTimeout);
    HttpResponseReader reader(m_options.maxBodyBytes, sink, m_options.overBound);
    for (;;) {
        if (m_socket->bytesAvailable() > 0) {
            const bool inHead = reader.phase() == HttpResponseReader::Phase::Head;
            reader.feed(m_socket->read(m_options.readPieceBytes));
            m_idle = after(m_options.idleTimeout);
            if (inHead && reader.phase() == HttpResponseReader::Phase::Body)
                m_phase = after(m_options.bodyTimeout);
        } else if (m_socket->state() == QAbstractSocket::UnconnectedState || *m_closeNotify) {
            // A reset or a TLS failure says more than "closed early".
            const QAbstractSocket::SocketError error = m_socket->error();
            if (error != QAbstractSocket::RemoteHostClosedError && error != QAbstractSocket::UnknownSocketError &&
                reader.phase() != HttpResponseReader::Phase::Done)
                throw socketFailure(reader.started() ? HttpFailure::closedEarly : HttpFailure::closedBeforeAnswer);
            // close_notify ends the answer at once, even with the TCP connection left open: a body
            // still short of its length fails now rather than at the deadline.
            reader.endOfInput(!tls || !m_options.untilCloseNeedsTlsClose || *m_closeNotify);
        }
        if (reader.phase() == HttpResponseReader::Phase::Done)
            break;
        if (reader.phase() == HttpResponseReader::Phase::Failed)
            throw HttpError(reader.failure(), reader.failureText());
        const Step step = reader.phase() == HttpResponseReader::Phase::Head ? Step::waitingForHead : Step::readingBody;
        const QDeadlineTimer next = check(step, reader.bodyBytes());
        // One piece per turn of the event loop, even when more is waiting.
        if (m_socket->bytesAvailable() > 0)
            co_await m_waiter->nextTurn();
        else
            co_await m_waiter->until(next);
    }
    m_socket->abort();
    co_return HttpResponse{reader.head(), reader.bodyBytes(), reader.truncated(), reader.skipped()};
}

QCoro::Task<HttpResponse> exchange(std::shared_ptr<HttpClient::Shared> shared, HttpRequest request, HttpOptions options,
                                   HttpBodySink* sink)
{
    Exchange exchange(options, std::move(shared));
    co_return co_await exchange.run(std::move(request), sink);
}

} // namespace

HttpClient::HttpClient() : m_shared(std::make_shared<Shared>()) {}

HttpClient::~HttpClient()
{
    close();
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request, HttpOptions options, HttpBodySink* sink) const
{
    return exchange(m_shared, std::move(request), std::move(options), sink);
}

void HttpClient::close()
{
    if (m_shared->closed)
        return;
    m_shared->closed = true;
    for (const QPointer<EventWaiter>& waiter : std::as_const(m_shared->waiters)) {
        if (waiter)
            waiter->poke();
    }
}

bool HttpClient::isClosed() const
{
    return m_shared->closed;
}

QCoro::Task<HttpResponse> httpExchange(HttpRequest request, HttpOptions options, HttpBodySink* sink)
{
    return exchange(std::make_shared<HttpClient::Shared>(), std::move(request), std::move(options), sink);
}

void prepareTls()
{
    static std::atomic_bool started = false;
    if (started.exchange(true))
        return;
    // Qt guards its TLS set-up with its own locks, so a connection made meanwhile only waits for it.
    QThreadPool::globalInstance()->start([] {
        if (QSslSocket::supportsSsl())
            QSslConfiguration::defaultConfiguration();
#ifndef Q_OS_MACOS
        // OpenSSL frees a thread's own state (error queue, random generators) only as the thread
        // ends, which can race the process's exit when the pool is torn down with the app. This
        // thread is done with it now.
        // The library is Qt's TLS backend's, found rather than linked: the program does not load
        // it at start.
        if (void* library = ::dlopen(QUORVANE_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
            if (auto stop = reinterpret_cast<void (*)()>(::dlsym(library, "OPENSSL_thread_stop")))
                stop();
            ::dlclose(library);
        }
#endif
    });
}

namespace {

QThreadPool* proxyLookups = nullptr;

// A pool of its own: a lookup stuck on an unreachable configuration file must not hold up the
// shared pool's work; after the limit it runs on unheard, until the app quits.
QThreadPool& lookupPool()
{
    if (!proxyLookups) {
        proxyLookups = new QThreadPool;
        proxyLookups->setMaxThreadCount(4);
        proxyLookups->setExpiryTimeout(10000);
        static bool joinedAtQuit = false;
        if (!joinedAtQuit && QCoreApplication::instance()) {
            joinedAtQuit = true;
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                             [] { finishProxyLookups(std::chrono::seconds(1)); });
        }
    }
    return *proxyLookups;
}

} // namespace

bool finishProxyLookups(std::chrono::milliseconds bound)
{
    if (!proxyLookups)
        return true;
    // Those not started are abandoned; the running ones are waited for.
    proxyLookups->clear();
    if (!proxyLookups->waitForDone(int(bound.count())))
        return false;
    delete proxyLookups;
    proxyLookups = nullptr;
    return true;
}

QCoro::Task<ProxyChoice> lookUpProxy(QUrl url, std::chrono::milliseconds limit, ProxyQuery query)
{
    if (isLoopback(url.host()))
        co_return ProxyChoice{};
    if (!query)
        query = systemProxies;
    struct Lookup {
        std::atomic<bool> done{false};
        QList<QNetworkProxy> proxies; // written before done
    };
    auto lookup = std::make_shared<Lookup>();
    lookupPool().start([lookup, query = std::move(query), url] {
        lookup->proxies = query(url);
        lookup->done.store(true, std::memory_order_release);
    });
    EventWaiterPtr waiter = makeEventWaiter();
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    while (!lookup->done.load(std::memory_order_acquire)) {
        if (deadline.hasExpired())
            co_return ProxyChoice{QNetworkProxy::NoProxy,
                                  QStringLiteral("The system's proxy settings could not be read within %1; the "
                                                 "connection went direct.")
                                      .arg(describeLimit(limit))};
        co_await waiter->until(earlier(deadline, QDeadlineTimer(std::chrono::milliseconds(20), Qt::PreciseTimer)));
    }
    co_return ProxyChoice{chooseProxy(lookup->proxies), QString()};
}

} // namespace quorvane
