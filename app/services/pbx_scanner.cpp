#include "app/services/pbx_scanner.h"

#include "app/services/mac_vendor.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QRegularExpression>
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
template <typename T> using LaterPtr = std::unique_ptr<T, LaterDeleter>;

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

    template <typename Sender, typename Signal> void watch(Sender* sender, Signal signal)
    {
        connect(sender, signal, this, [this] { poke(); });
    }

    // Ends the waiting for good; the owner is about to let go of this object.
    void detach()
    {
        m_handle = {};
        m_timer.stop();
    }

    auto until(QDeadlineTimer deadline) { return Awaiter{this, deadline, false}; }

    // Lets the event loop turn once (timers, other sockets) before going on.
    auto nextTurn() { return Awaiter{this, QDeadlineTimer(0), true}; }

private:
    struct Awaiter {
        Waiter* waiter;
        QDeadlineTimer deadline;
        bool yield;
        bool await_ready() const noexcept { return !yield && (waiter->m_pending || deadline.hasExpired()); }
        void await_suspend(std::coroutine_handle<> handle)
        {
            waiter->m_handle = handle;
            if (yield) {
                waiter->queueResume();
                return;
            }
            if (!deadline.isForever()) {
                // Round up so that the timer never fires before the deadline.
                const qint64 ns = std::max<qint64>(0, deadline.remainingTimeNSecs());
                waiter->m_timer.start(int((ns + 999'999) / 1'000'000));
            }
        }
        void await_resume() const noexcept { waiter->m_pending = false; }
    };

    void poke()
    {
        m_pending = true;
        if (m_handle)
            queueResume();
    }

    void queueResume()
    {
        if (m_resumeQueued)
            return;
        m_resumeQueued = true;
        QMetaObject::invokeMethod(
            this, [this] { resume(); }, Qt::QueuedConnection);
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

// Reads one HTTP/1.x response: head, then a body framed by Content-Length, chunks or the end of
// the connection. Body bytes go to the judge as they arrive, up to maxBody of them; nothing of the
// body is buffered here.
class ResponseReader
{
public:
    enum class Phase { Head, Body, Done, Failed };

    ResponseReader(qint64 maxBody, detail::PageJudge* judge) : m_maxBody(maxBody), m_judge(judge) {}

    Phase phase() const { return m_phase; }
    bool truncated() const { return m_truncated; }

    void feed(QByteArrayView data)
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

    // The connection has ended.
    void endOfInput()
    {
        if (m_phase == Phase::Body && m_framing == Framing::UntilClose)
            m_phase = Phase::Done;
        else if (m_phase != Phase::Done)
            m_phase = Phase::Failed;
    }

private:
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkStep { Size, Data, DataEnd };

    static constexpr qsizetype maxHeadBytes = 64 * 1024;
    static constexpr qsizetype maxChunkLine = 4096;

    void fail() { m_phase = Phase::Failed; }

    // Index just past the blank line that ends the head, or -1.
    qsizetype headEnd() const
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

    void readHeads()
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

    void readHead(const QByteArray& head)
    {
        QList<QByteArray> lines = head.split('\n');
        for (QByteArray& line : lines) {
            if (line.endsWith('\r'))
                line.chop(1);
        }
        const QByteArray& statusLine = lines.first();
        bool ok = false;
        const int status = statusLine.size() >= 12 ? statusLine.mid(9, 3).toInt(&ok) : 0;
        if (statusLine.size() < 12 || !statusLine.startsWith("HTTP/1.") || statusLine[8] != ' ' || !ok ||
            status < 100) {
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

    void readBody(QByteArrayView in)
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

    QByteArrayView readChunked(QByteArrayView in)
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

    // Hands body bytes to the judge until the bound; `moreFollows` says whether the framing
    // expects more after these bytes.
    void deliver(QByteArrayView data, bool moreFollows)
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

    qint64 m_maxBody;
    detail::PageJudge* m_judge;
    Phase m_phase = Phase::Head;
    Framing m_framing = Framing::UntilClose;
    ChunkStep m_chunkStep = ChunkStep::Size;
    qint64 m_remaining = 0;
    qint64 m_delivered = 0;
    QByteArray m_buffer; // the head, or a chunk-size line, or the end of a chunk
    bool m_truncated = false;
};

// One GET / over a socket of our own, judged as it arrives. The limits map onto the exchange:
//  - connection ready (TCP connected and, for https, the handshake done) within `limit` of the start:
//    the client's connection limit and the limit on opening the request both start at that moment
//    and both end when the connection can carry the request;
//  - the complete response head within `limit` of sending the request;
//  - the body, to its end or to the size bound, within `limit` of the head.
// Any certificate is accepted: nothing is sent but the request line and Host. Whatever happens,
// the socket is dropped without draining it. Nothing when the exchange failed.
QCoro::Task<std::optional<detail::WebFingerprint>> fetchVerdict(QString host, QString scheme, int port,
                                                                std::chrono::milliseconds limit, qint64 maxBytes)
{
    const bool tls = scheme == QLatin1String("https");
    if (!tls && scheme != QLatin1String("http"))
        co_return std::nullopt;
    const std::optional<QHostAddress> address = literalAddress(host);
    if (!address || !isValidPort(port))
        co_return std::nullopt;

    // Small reads keep every step short when 32 pages stream in at once.
    constexpr qint64 pieceBytes = 8 * 1024;
    LaterPtr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
    WaiterPtr waiter = makeWaiter();
    socket->setProxy(QNetworkProxy::NoProxy);
    // Bounds what Qt buffers on our behalf; the rest waits in the kernel until we read.
    socket->setReadBufferSize(pieceBytes);
    waiter->watch(socket.get(), &QAbstractSocket::stateChanged);
    waiter->watch(socket.get(), &QIODevice::readyRead);
    waiter->watch(socket.get(), &QIODevice::readChannelFinished);
    waiter->watch(socket.get(), &QAbstractSocket::errorOccurred);

    QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    // TCP first, TLS once connected: the connection is ready for the request within `limit` or not at all.
    socket->connectToHost(*address, quint16(port));
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState || deadline.hasExpired()) {
            socket->abort();
            co_return std::nullopt;
        }
        co_await waiter->until(deadline);
    }
    if (tls) {
        auto* ssl = static_cast<QSslSocket*>(socket.get());
        waiter->watch(ssl, &QSslSocket::encrypted);
        const QDeadlineTimer startAt = nextHandshakeStart();
        while (!startAt.hasExpired()) {
            if (ssl->state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
                ssl->abort();
                co_return std::nullopt;
            }
            co_await waiter->until(std::min(startAt, deadline));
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

    detail::PageJudge judge;
    ResponseReader reader(maxBytes, &judge);
    deadline = QDeadlineTimer(limit, Qt::PreciseTimer);
    while (reader.phase() == ResponseReader::Phase::Head || reader.phase() == ResponseReader::Phase::Body) {
        if (socket->bytesAvailable() > 0) {
            const bool inHead = reader.phase() == ResponseReader::Phase::Head;
            reader.feed(socket->read(pieceBytes));
            if (inHead && reader.phase() == ResponseReader::Phase::Body)
                deadline = QDeadlineTimer(limit, Qt::PreciseTimer);
        } else if (socket->state() == QAbstractSocket::UnconnectedState) {
            reader.endOfInput();
            continue;
        }
        if (reader.phase() != ResponseReader::Phase::Head && reader.phase() != ResponseReader::Phase::Body)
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
    if (reader.phase() != ResponseReader::Phase::Done)
        co_return std::nullopt;
    co_return judge.finish(reader.truncated());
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
                                          std::function<void()> onAnalyzing, std::function<void(int, int)> onProgress)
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

void PageJudge::feed(QByteArrayView bytes)
{
    if (m_invalid)
        return;
    const QByteArray joined = m_pending.isEmpty() ? QByteArray() : m_pending + bytes;
    const QByteArrayView data = m_pending.isEmpty() ? bytes : QByteArrayView(joined);
    // Hold back a character that is not complete yet, so the decoder never sees half of one.
    qsizetype complete = data.size();
    for (qsizetype back = 1; back <= 3 && back <= data.size(); ++back) {
        const uchar c = uchar(data[data.size() - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const int length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        if (back < length)
            complete = data.size() - back;
        break;
    }
    const QString text = m_decoder.decode(data.first(complete));
    m_pending = data.sliced(complete).toByteArray();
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
    if (m_invalid || (!truncated && !m_pending.isEmpty()) || !m_brand)
        return {};
    return {true, m_skin};
}

WebFingerprint judgePage(QByteArrayView body, bool truncated)
{
    PageJudge judge;
    judge.feed(body);
    return judge.finish(truncated);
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
    while (socket->state() != QAbstractSocket::ConnectedState && socket->state() != QAbstractSocket::UnconnectedState &&
           !deadline.hasExpired())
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
        const std::optional<WebFingerprint> verdict =
            co_await fetchVerdict(host, scheme, port, options.httpTimeout, options.maxPageBytes);
        if (verdict && verdict->brandMatch)
            co_return *verdict;
    }
    co_return WebFingerprint{};
}

} // namespace detail

PbxScanner::PbxScanner(PbxScannerOptions options) : m_options(std::move(options)) {}

void PbxScanner::prepareTls()
{
    QSslSocket::supportsSsl();
}

QCoro::Task<QList<PbxScanResult>> PbxScanner::scan(QString cidr, int port, std::function<void()> onAnalyzing,
                                                   std::function<void(int done, int total)> onProgress) const
{
    return runScan(m_options, std::move(cidr), port, std::move(onAnalyzing), std::move(onProgress));
}

} // namespace quorvane
