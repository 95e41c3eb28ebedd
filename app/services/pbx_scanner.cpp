#include "app/services/pbx_scanner.h"

#include "app/services/mac_vendor.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace quorvane {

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
template <typename T>
using LaterPtr = std::unique_ptr<T, LaterDeleter>;

// Lets one coroutine sleep until something it watches happens or a deadline passes. Events are
// remembered while the coroutine runs, so the caller checks its condition, then waits, in a loop.
// The coroutine is always resumed from a queued call, never from inside a socket's signal.
class Waiter final : public QObject
{
public:
    Waiter()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] { poke(); });
    }
    Q_DISABLE_COPY_MOVE(Waiter)

    template <typename Sender, typename Signal>
    void watch(Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [this] { poke(); });
    }

    // Ends the waiting for good; the owner is about to let go of this object.
    void detach()
    {
        m_handle = {};
        m_timer.stop();
    }

    auto until(QDeadlineTimer deadline)
    {
        struct Awaiter {
            Waiter* waiter;
            QDeadlineTimer deadline;
            bool await_ready() const noexcept { return waiter->m_pending || deadline.hasExpired(); }
            void await_suspend(std::coroutine_handle<> handle)
            {
                waiter->m_handle = handle;
                if (!deadline.isForever()) {
                    // Round up so that the timer never fires before the deadline.
                    const qint64 ns = std::max<qint64>(0, deadline.remainingTimeNSecs());
                    waiter->m_timer.start(int((ns + 999'999) / 1'000'000));
                }
            }
            void await_resume() const noexcept { waiter->m_pending = false; }
        };
        return Awaiter{this, deadline};
    }

private:
    void poke()
    {
        m_pending = true;
        if (!m_handle || m_resumeQueued)
            return;
        m_resumeQueued = true;
        QMetaObject::invokeMethod(this, [this] { resume(); }, Qt::QueuedConnection);
    }

    void resume()
    {
        m_resumeQueued = false;
        if (!m_handle)
            return;
        m_timer.stop();
        std::exchange(m_handle, {}).resume();
    }

    QTimer m_timer;
    std::coroutine_handle<> m_handle;
    bool m_pending = false;
    bool m_resumeQueued = false;
};

struct WaiterDeleter {
    void operator()(Waiter* waiter) const
    {
        waiter->detach();
        waiter->deleteLater();
    }
};
using WaiterPtr = std::unique_ptr<Waiter, WaiterDeleter>;

WaiterPtr makeWaiter()
{
    return WaiterPtr(new Waiter);
}

bool isValidPort(int port)
{
    return port >= 1 && port <= 65535;
}

// Never resolve names: a malformed subnet text must not turn into DNS lookups.
std::optional<QHostAddress> literalAddress(const QString& host)
{
    QHostAddress address;
    if (!address.setAddress(host))
        return std::nullopt;
    return address;
}

// The skin pattern runs on a copy with only ASCII letters lower-cased: the original expression is
// case-insensitive in the ECMAScript sense, where no non-ASCII letter matches an ASCII one.
// \s is spelled out as ECMAScript's white space set.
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
    for (QChar& c : text) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    }
    return text;
}

// Reads one HTTP/1.x response: head, then a body framed by Content-Length, chunks or the end of
// the connection. Stops once maxBody bytes of body are in hand.
class ResponseReader
{
public:
    enum class Phase { Head, Body, Done, Failed };

    explicit ResponseReader(qint64 maxBody)
        : m_maxBody(maxBody)
    {
    }

    Phase phase() const { return m_phase; }
    const QByteArray& body() const { return m_body; }
    bool truncated() const { return m_truncated; }

    void feed(const QByteArray& data)
    {
        m_buffer.append(data);
        while (m_phase == Phase::Head || m_phase == Phase::Body) {
            const bool progressed = m_phase == Phase::Head ? readHead() : readBody();
            if (!progressed)
                break;
        }
    }

    // The connection has ended.
    void endOfInput()
    {
        if (m_phase == Phase::Body && m_framing == Framing::UntilClose)
            m_phase = Phase::Done;
        else if (m_phase != Phase::Done)
            m_phase = Phase::Failed;
    }

private:
    enum class Framing { None, Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd };

    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxChunkLine = 4096;

    void fail() { m_phase = Phase::Failed; }

    // Takes one line (without its line end) off the buffer, or nothing when none is complete yet.
    std::optional<QByteArray> takeLine()
    {
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0)
            return std::nullopt;
        QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        return line;
    }

    bool readHead()
    {
        const qsizetype end = findHeadEnd();
        if (end < 0) {
            if (m_buffer.size() > maxHeadBytes)
                fail();
            return false;
        }
        if (end > maxHeadBytes) {
            fail();
            return false;
        }
        const QByteArray head = m_buffer.left(end);
        m_buffer.remove(0, end);
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray& line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        const QByteArray& statusLine = lines.first();
        if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
            fail();
            return false;
        }
        bool ok = false;
        const int status = statusLine.mid(9, 3).toInt(&ok);
        if (!ok || status < 100) {
            fail();
            return false;
        }
        if (status >= 100 && status < 200 && status != 101)
            return true; // an interim response; the real one follows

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
                    return false;
                }
                length = parsed;
            } else if (name == "transfer-encoding") {
                chunked = value.toLower().endsWith("chunked");
            }
        }
        m_phase = Phase::Body;
        if (status == 204 || status == 304 || status == 101)
            m_framing = Framing::None;
        else if (chunked)
            m_framing = Framing::Chunked;
        else if (length)
            m_framing = Framing::Length;
        else
            m_framing = Framing::UntilClose;
        m_remaining = length.value_or(0);
        if (m_framing == Framing::None || (m_framing == Framing::Length && m_remaining == 0))
            m_phase = Phase::Done;
        return true;
    }

    // Index just past the blank line that ends the head, or -1.
    qsizetype findHeadEnd() const
    {
        qsizetype from = 0;
        while (true) {
            const qsizetype lf = m_buffer.indexOf('\n', from);
            if (lf < 0)
                return -1;
            const qsizetype next = lf + 1;
            if (next < m_buffer.size() && m_buffer[next] == '\n')
                return next + 1;
            if (next + 1 < m_buffer.size() && m_buffer[next] == '\r' && m_buffer[next + 1] == '\n')
                return next + 2;
            if (next >= m_buffer.size() || (next + 1 >= m_buffer.size() && m_buffer[next] == '\r'))
                return -1;
            from = next;
        }
    }

    void appendBody(QByteArrayView data)
    {
        const qint64 room = m_maxBody - m_body.size();
        if (data.size() >= room) {
            m_body.append(data.first(room));
            m_truncated = data.size() > room || m_framing == Framing::UntilClose || moreAfter(data.size());
            m_phase = Phase::Done;
            return;
        }
        m_body.append(data);
    }

    // Whether the framing says more body follows the `taken` bytes just appended.
    bool moreAfter(qsizetype taken) const
    {
        if (m_framing == Framing::Length)
            return m_remaining - taken > 0;
        return true; // a chunked body is only known to end at its last chunk
    }

    bool readBody()
    {
        switch (m_framing) {
        case Framing::None:
            m_phase = Phase::Done;
            return false;
        case Framing::UntilClose: {
            if (m_buffer.isEmpty())
                return false;
            const QByteArray data = std::exchange(m_buffer, {});
            appendBody(data);
            return true;
        }
        case Framing::Length: {
            if (m_buffer.isEmpty())
                return false;
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
            const QByteArray data = m_buffer.left(take);
            m_buffer.remove(0, take);
            appendBody(data);
            m_remaining -= take;
            if (m_phase == Phase::Body && m_remaining == 0)
                m_phase = Phase::Done;
            return true;
        }
        case Framing::Chunked:
            return readChunk();
        }
        return false;
    }

    bool readChunk()
    {
        switch (m_chunkStep) {
        case ChunkStep::Size: {
            const std::optional<QByteArray> line = takeLine();
            if (!line) {
                if (m_buffer.size() > maxChunkLine)
                    fail();
                return false;
            }
            QByteArray size = *line;
            const qsizetype extension = size.indexOf(';');
            if (extension >= 0)
                size.truncate(extension);
            size = size.trimmed();
            bool ok = false;
            const qint64 value = size.size() <= 15 ? size.toLongLong(&ok, 16) : -1;
            if (!ok || value < 0 || size.startsWith('+') || size.startsWith('-')) {
                fail();
                return false;
            }
            if (value == 0) {
                // The body is complete; a trailer cannot add to it.
                m_phase = Phase::Done;
                return false;
            }
            m_remaining = value;
            m_chunkStep = ChunkStep::Data;
            return true;
        }
        case ChunkStep::Data: {
            if (m_buffer.isEmpty())
                return false;
            const qsizetype take = qsizetype(std::min<qint64>(m_remaining, m_buffer.size()));
            const QByteArray data = m_buffer.left(take);
            m_buffer.remove(0, take);
            appendBody(data);
            m_remaining -= take;
            if (m_remaining == 0)
                m_chunkStep = ChunkStep::DataEnd;
            return true;
        }
        case ChunkStep::DataEnd: {
            if (m_buffer.startsWith("\r\n")) {
                m_buffer.remove(0, 2);
            } else if (m_buffer.startsWith('\n')) {
                m_buffer.remove(0, 1);
            } else if (m_buffer.size() >= 2 || (m_buffer.size() == 1 && m_buffer[0] != '\r')) {
                fail();
                return false;
            } else {
                return false;
            }
            m_chunkStep = ChunkStep::Size;
            return true;
        }
        }
        return false;
    }

    qint64 m_maxBody;
    Phase m_phase = Phase::Head;
    Framing m_framing = Framing::None;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_remaining = 0;
    QByteArray m_buffer;
    QByteArray m_body;
    bool m_truncated = false;
};

struct Page {
    QByteArray body;
    bool truncated = false;
};

// One GET / over a socket of our own. The limits map onto the exchange like this:
//  - connection ready (TCP connected and, for https, the handshake done) within `limit` of the start:
//    both the client's connection limit and the limit on opening the request start at that moment
//    and end when the connection can carry the request;
//  - the complete response head within `limit` of sending the request;
//  - the body, up to its end or the size bound, within `limit` of the head.
// Any certificate is accepted: nothing is sent but the request line and Host. Whatever happens,
// the socket is dropped without draining it.
QCoro::Task<std::optional<Page>> fetchPage(QString host, QString scheme, int port, std::chrono::milliseconds limit,
                                           qint64 maxBytes)
{
    const bool tls = scheme == QLatin1String("https");
    if (!tls && scheme != QLatin1String("http"))
        co_return std::nullopt;
    const std::optional<QHostAddress> address = literalAddress(host);
    if (!address || !isValidPort(port))
        co_return std::nullopt;

    LaterPtr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    WaiterPtr waiter = makeWaiter();
    socket->setProxy(QNetworkProxy::NoProxy);
    // Bounds what Qt buffers on our behalf; the rest stays in the kernel until we read.
    socket->setReadBufferSize(64 * 1024);
    waiter->watch(socket.get(), &QAbstractSocket::stateChanged);
    waiter->watch(socket.get(), &QIODevice::readyRead);
    waiter->watch(socket.get(), &QIODevice::readChannelFinished);
    waiter->watch(socket.get(), &QAbstractSocket::errorOccurred);

    QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket.get());
        waiter->watch(ssl, &QSslSocket::encrypted);
        // The fingerprint only reads a public page; devices ship self-signed certificates.
        ssl->setPeerVerifyMode(QSslSocket::VerifyNone);
        ssl->connectToHostEncrypted(address->toString(), quint16(port));
    } else {
        socket->connectToHost(*address, quint16(port));
    }
    const auto ready = [&] {
        return tls ? static_cast<QSslSocket*>(socket.get())->isEncrypted()
                   : socket->state() == QAbstractSocket::ConnectedState;
    };
    while (!ready()) {
        if (socket->state() == QAbstractSocket::UnconnectedState || deadline.hasExpired()) {
            socket->abort();
            co_return std::nullopt;
        }
        co_await waiter->until(deadline);
    }

    const bool defaultPort = port == (tls ? 443 : 80);
    const QString authority = defaultPort ? host : host + QLatin1Char(':') + QString::number(port);
    const QByteArray request = "GET / HTTP/1.1\r\nHost: " + authority.toLatin1() + "\r\nConnection: close\r\n\r\n";
    socket->write(request);

    ResponseReader reader(maxBytes);
    deadline = QDeadlineTimer(limit, Qt::PreciseTimer);
    while (true) {
        const ResponseReader::Phase before = reader.phase();
        if (socket->bytesAvailable() > 0) {
            reader.feed(socket->read(64 * 1024));
            if (before == ResponseReader::Phase::Head && reader.phase() == ResponseReader::Phase::Body)
                deadline = QDeadlineTimer(limit, Qt::PreciseTimer);
        } else if (socket->state() == QAbstractSocket::UnconnectedState) {
            reader.endOfInput();
        }
        if (reader.phase() == ResponseReader::Phase::Done || reader.phase() == ResponseReader::Phase::Failed)
            break;
        if (socket->bytesAvailable() > 0)
            continue;
        if (deadline.hasExpired())
            break;
        co_await waiter->until(deadline);
    }
    socket->abort();
    if (reader.phase() != ResponseReader::Phase::Done)
        co_return std::nullopt;
    co_return Page{reader.body(), reader.truncated()};
}

// Awaits every task, even when one fails, so that none outlives the state it points into; then
// passes on the first failure.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>>& tasks)
{
    std::exception_ptr failure;
    for (QCoro::Task<void>& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

struct SweepRun {
    int port = 0;
    std::chrono::milliseconds timeout{};
    int total = 0;
    int done = 0;
    QHash<QString, bool> open;
    std::function<void(int, int)> onProgress;
};

QCoro::Task<void> sweepHost(SweepRun* run, QString host)
{
    const bool open = co_await detail::checkTcpPort(host, run->port, run->timeout);
    run->open.insert(host, open);
    ++run->done;
    if (run->onProgress)
        run->onProgress(run->done, run->total);
}

struct Candidate {
    QString host;
    bool ftpOpen = false;
    bool yeastarMac = false;
};

struct ExamRun {
    PbxScannerOptions options;
    QList<Candidate> candidates;
    QList<PbxScanResult> examined; // one slot per candidate
    int done = 0;
    std::function<void(int, int)> onProgress;
};

QCoro::Task<void> examineHost(ExamRun* run, qsizetype index)
{
    const Candidate candidate = run->candidates[index];
    const detail::WebFingerprint web = co_await detail::checkYeastarHttp(candidate.host, run->options);
    ++run->done;
    if (run->onProgress)
        run->onProgress(run->done, int(run->candidates.size()));
    run->examined[index] =
        PbxScanResult{candidate.host, candidate.ftpOpen, web.brandMatch, candidate.yeastarMac, web.pbxSkinMatch};
}

// A free coroutine with everything by value: the scanner that started it may be gone by the time
// it resumes.
QCoro::Task<QList<PbxScanResult>> runScan(PbxScannerOptions options, QString cidr, int port,
                                          std::function<void()> onAnalyzing,
                                          std::function<void(int, int)> onProgress)
{
    const QStringList hosts = detail::scanHosts(cidr);
    if (hosts.isEmpty())
        co_return QList<PbxScanResult>{};
    const qsizetype width = std::max(1, options.batchWidth);

    SweepRun sweep;
    sweep.port = port;
    sweep.timeout = options.tcpConnectTimeout;
    sweep.total = int(hosts.size());
    sweep.onProgress = onProgress;
    // Strict batches: the next one starts only when the slowest check of this one has answered.
    for (qsizetype start = 0; start < hosts.size(); start += width) {
        std::vector<QCoro::Task<void>> checks;
        for (qsizetype i = start; i < std::min(hosts.size(), start + width); ++i)
            checks.push_back(sweepHost(&sweep, hosts[i]));
        co_await awaitAll(checks);
    }

    if (onAnalyzing)
        onAnalyzing();
    const ArpTable arp = co_await readArpTable(options.arpProgram);

    ExamRun exam;
    exam.onProgress = onProgress;
    for (const QString& host : hosts) {
        const bool open = sweep.open.value(host, false);
        if (!open && !arp.contains(host))
            continue;
        exam.candidates.append(Candidate{host, open, isYeastarMac(arp.mac(host).value_or(QString()))});
    }
    exam.examined.resize(exam.candidates.size());
    exam.options = std::move(options);
    if (onProgress)
        onProgress(0, int(exam.candidates.size()));

    QList<PbxScanResult> results;
    for (qsizetype start = 0; start < exam.candidates.size(); start += width) {
        const qsizetype end = std::min(exam.candidates.size(), start + width);
        std::vector<QCoro::Task<void>> checks;
        for (qsizetype i = start; i < end; ++i)
            checks.push_back(examineHost(&exam, i));
        co_await awaitAll(checks);
        for (qsizetype i = start; i < end; ++i) {
            const PbxScanResult& result = exam.examined[i];
            if (result.ftpOpen || result.brandMatch || result.yeastarMac)
                results.append(result);
        }
    }

    std::stable_sort(results.begin(), results.end(), [](const PbxScanResult& a, const PbxScanResult& b) {
        return a.isYeastarIdentified() && !b.isYeastarIdentified();
    });
    co_return results;
}

} // namespace

namespace detail {

QStringList scanHosts(const QString& cidr)
{
    const qsizetype slash = cidr.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? cidr : cidr.left(slash);
    const QStringList pieces = address.split(QLatin1Char('.'));
    if (pieces.size() != 4)
        return {};
    const QString prefix = pieces[0] + QLatin1Char('.') + pieces[1] + QLatin1Char('.') + pieces[2] + QLatin1Char('.');
    QStringList hosts;
    hosts.reserve(254);
    for (int i = 1; i <= 254; ++i)
        hosts.append(prefix + QString::number(i));
    return hosts;
}

WebFingerprint judgePage(const QByteArray& body, bool truncated)
{
    // A body cut at our bound may end inside a character; only a complete body must end cleanly.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           truncated ? QStringConverter::Flag::Default : QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {};
    if (!text.toLower().contains(QLatin1String("yeastar")))
        return {};
    return {true, pbxSkinPattern().match(asciiLower(text)).hasMatch()};
}

QCoro::Task<bool> checkTcpPort(QString host, int port, std::chrono::milliseconds timeout)
{
    const std::optional<QHostAddress> address = literalAddress(host);
    if (!address || !isValidPort(port))
        co_return false;
    LaterPtr<QTcpSocket> socket(new QTcpSocket);
    WaiterPtr waiter = makeWaiter();
    socket->setProxy(QNetworkProxy::NoProxy);
    waiter->watch(socket.get(), &QAbstractSocket::stateChanged);
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    socket->connectToHost(*address, quint16(port));
    while (socket->state() != QAbstractSocket::ConnectedState &&
           socket->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        co_await waiter->until(deadline);
    const bool open = socket->state() == QAbstractSocket::ConnectedState;
    // Nothing is sent; the connection is dropped at once.
    socket->abort();
    co_return open;
}

QCoro::Task<WebFingerprint> checkYeastarHttp(QString host, PbxScannerOptions options)
{
    // One endpoint after the other, never in parallel; each with a socket of its own.
    for (const auto& [scheme, port] : std::as_const(options.webEndpoints)) {
        const std::optional<Page> page =
            co_await fetchPage(host, scheme, port, options.httpTimeout, options.maxPageBytes);
        if (!page)
            continue;
        const WebFingerprint verdict = judgePage(page->body, page->truncated);
        if (verdict.brandMatch)
            co_return verdict;
    }
    co_return WebFingerprint{};
}

} // namespace detail

PbxScanner::PbxScanner(PbxScannerOptions options)
    : m_options(std::move(options))
{
}

QCoro::Task<QList<PbxScanResult>> PbxScanner::scan(QString cidr, int port, std::function<void()> onAnalyzing,
                                                   std::function<void(int done, int total)> onProgress) const
{
    return runScan(m_options, std::move(cidr), port, std::move(onAnalyzing), std::move(onProgress));
}

} // namespace quorvane
