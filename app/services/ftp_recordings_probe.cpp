/*
 * Looks for the recordings folder on a PBX by trying a fixed list of paths over FTP and counts the
 * directories in the first one that opens. probeAutoRecordsFolder gives each candidate its own
 * FtpProbeClient; probeCandidate takes it through greeting, login, the CWD steps and the listing.
 * The listing arrives on a second connection, and countListing feeds its bytes to
 * DirectoryLineCounter, so the whole text is never held. A single deadline, `cap`, is shared by
 * the candidates and limits the waits inside them. Failures move the probe on to the next
 * candidate and are not reported to the caller.
 */
#include "app/services/ftp_recordings_probe.h"

#include "app/services/ftp_reply_framer.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <memory>

namespace quorvane {

Q_LOGGING_CATEGORY(lcFtpProbe, "quorvane.ftp.probe", QtInfoMsg)

// Diagnostic lines: debug builds write them when the category's debug level is enabled (it is off
// by default); release builds compile them out. They never carry the password.
#ifdef QT_NO_DEBUG
#define PROBE_DIAG() QT_NO_QDEBUG_MACRO()
#define PROBE_DIAG_ENABLED() false
#else
#define PROBE_DIAG() qCDebug(lcFtpProbe).noquote().nospace()
#define PROBE_DIAG_ENABLED() lcFtpProbe().isDebugEnabled()
#endif

const AutoRecordsProbeResult AutoRecordsProbeResult::notFound{};

namespace detail {

// The order is the order of trying, and the first folder that opens decides the model reported.
// The list is static, so the candidate pointer that probeCandidate holds stays valid while the
// coroutine is suspended.
const QList<AutoRecordsCandidate>& autoRecordsCandidates()
{
    static const QList<AutoRecordsCandidate> candidates{
        {QStringLiteral("S"), {QStringLiteral("ftp_media"), QStringLiteral("local"), QStringLiteral("autorecords")}},
        {QStringLiteral("S"), {QStringLiteral("ftp_media"), QStringLiteral("mmc"), QStringLiteral("autorecords")}},
        {QStringLiteral("S"), {QStringLiteral("local"), QStringLiteral("autorecords")}},
        {QStringLiteral("S"), {QStringLiteral("mmc"), QStringLiteral("autorecords")}},
        {QStringLiteral("P"),
         {QStringLiteral("ysdisk"), QStringLiteral("ftp_media"), QStringLiteral("local"),
          QStringLiteral("autorecords")}},
        {QStringLiteral("P"),
         {QStringLiteral("ysdisk"), QStringLiteral("ftp_media"), QStringLiteral("mmc"), QStringLiteral("autorecords")}},
    };
    return candidates;
}

bool isDirectoryListLine(const QString& line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty())
        return false;
    // Unix-style listings start a directory's line with its type letter, as in "drwxr-xr-x";
    // Windows-style ones carry "<DIR>" after date and time.
    if (trimmed.startsWith(u'd'))
        return true;
    return trimmed.contains(QLatin1String("<DIR>"));
}

std::optional<PasvReply> parsePasvReply(const QString& reply)
{
    // The last two numbers are the high and low part of the port: (192,168,1,10,200,13) gives 200
    // * 256 + 13 = 51213.
    static const QRegularExpression numbers(
        QStringLiteral("\\(([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+)\\)"));
    const QRegularExpressionMatch match = numbers.match(reply);
    if (!match.hasMatch())
        return std::nullopt;

    PasvReply parsed;
    parsed.address = QStringList{match.captured(1), match.captured(2), match.captured(3), match.captured(4)}.join(u'.');
    bool highOk = false;
    bool lowOk = false;
    // toLongLong reports digits that do not fit. With both parts below 2^40 the sum stays below
    // 2^49 and cannot overflow. Other values leave the port at its default; enterPassiveMode
    // checks the range.
    const qint64 high = match.capturedView(5).toLongLong(&highOk);
    const qint64 low = match.capturedView(6).toLongLong(&lowOk);
    // Anything that long is far outside the port range anyway.
    if (highOk && lowOk && high < (qint64(1) << 40) && low < (qint64(1) << 40))
        parsed.port = high * 256 + low;
    return parsed;
}

// Pieces may break anywhere, also inside a line. After "drwx a\ndr" one line is counted and "dr"
// waits in m_head; "wx b\n" completes it and makes two.
void DirectoryLineCounter::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        if (lf < 0) {
            addToLine(bytes);
            return;
        }
        addToLine(bytes.first(lf));
        endLine();
        bytes = bytes.sliced(lf + 1);
    }
}

int DirectoryLineCounter::finish()
{
    // Counts a last line that has no line feed. After a closing line feed both are empty and
    // nothing is added.
    if (!m_head.empty() || m_dirMarker)
        endLine();
    return m_count;
}

void DirectoryLineCounter::addToLine(QByteArrayView bytes)
{
    // With a limit of 4096 and 4090 bytes in the head, a piece of 10 bytes gives 6 to the head and
    // 4 to `past`.
    const qsizetype room = std::max<qsizetype>(0, m_maxLineBytes - qsizetype(m_head.size()));
    const QByteArrayView kept = bytes.first(std::min(room, bytes.size()));
    m_head.append(kept.data(), size_t(kept.size()));
    const QByteArrayView past = bytes.sliced(kept.size());
    // A line that fits is searched by endLine in the head itself, and once the marker is found the
    // rest of the line cannot change the result.
    if (past.isEmpty() || m_dirMarker)
        return;
    // "<DIR>" is ASCII, so it can be searched in the bytes: no UTF-8 sequence contains ASCII bytes.
    // The first bytes past the head join its end, where the marker may have begun.
    if (m_carry.empty())
        m_carry = m_head.substr(m_head.size() - std::min<size_t>(m_head.size(), 4));
    m_carry.append(past.data(), size_t(past.size()));
    m_dirMarker = m_carry.find("<DIR>") != std::string::npos;
    // Four bytes are one fewer than "<DIR>" has, enough to complete a marker split between two
    // pieces: "<DI" kept here and "R>" in the next piece.
    if (m_carry.size() > 4)
        m_carry.erase(0, m_carry.size() - 4);
}

void DirectoryLineCounter::endLine()
{
    bool directory = m_dirMarker;
    if (!directory && !m_head.empty()) {
        // If the line starts with an ASCII character that is not white space, trimming would not
        // change its start, so the bytes can be judged without making a QString. A byte from 0x80
        // up may begin a non-ASCII space, which needs the decoded text. Both ways must give the
        // same answer as isDirectoryListLine.
        const uchar first = uchar(m_head.front());
        const bool asciiSpace = first == ' ' || (first >= '\t' && first <= '\r');
        if (first < 0x80 && !asciiSpace)
            directory = first == 'd' || m_head.find("<DIR>") != std::string::npos;
        else // white space to trim first, perhaps not ASCII
            directory = isDirectoryListLine(QString::fromUtf8(m_head.data(), qsizetype(m_head.size())));
    }
    m_count += directory ? 1 : 0;
    // Head, carry and marker belong to one line; a marker left set would make the next line count
    // as a directory.
    m_head.clear();
    m_carry.clear();
    m_dirMarker = false;
}

} // namespace detail

namespace {

// Either a value or an error text. This keeps "the server said no" (a value of false) apart from
// "no usable answer" (no value).
template <typename T> struct Outcome {
    std::optional<T> value;
    QString error;

    static Outcome of(T value) { return {std::move(value), {}}; }
    static Outcome failed(QString error) { return {std::nullopt, std::move(error)}; }
};

// Reads a listing until the server ends the data connection and counts its directory lines as the
// bytes arrive. One piece is read per turn of the event loop, so a fast server cannot hold the
// window up; the read is bounded in size, in silence and in total time.
QCoro::Task<Outcome<int>> countListing(QTcpSocket* socket, const FtpOptions& options, QDeadlineTimer cap,
                                       QString* diagnosticText)
{
    constexpr qint64 pieceBytes = 64 << 10;
    // Debug builds keep the start of the listing for the diagnostic line, never all of it.
    constexpr qsizetype diagnosticBytes = 64 << 10;
    // Once this much is unread, Qt stops taking bytes from the system and TCP slows the server
    // down; without it the buffer could grow faster than one piece per turn empties it.
    socket->setReadBufferSize(pieceBytes);
    EventWaiterPtr waiter = makeEventWaiter();
    waiter->watch(socket, &QIODevice::readyRead);
    waiter->watch(socket, &QIODevice::readChannelFinished);
    waiter->watch(socket, &QAbstractSocket::stateChanged);
    waiter->watch(socket, &QAbstractSocket::errorOccurred);

    detail::DirectoryLineCounter counter(options.maxListLineBytes);
    QByteArray diagnosticBytesKept;
    qint64 received = 0;
    // The shorter of the two limits counts. Its length is noted now, because the message below is
    // written when nothing is left of it.
    const QDeadlineTimer total = earlier(QDeadlineTimer(options.listTotalTimeout, Qt::PreciseTimer), cap);
    const qint64 totalMs = remainingMs(total);
    QDeadlineTimer idle(options.listIdleTimeout, Qt::PreciseTimer);
    for (;;) {
        // Bytes come before the state: a server closes right after its last byte, and what is
        // still buffered then belongs to the count.
        if (socket->bytesAvailable() > 0) {
            // One byte more than allowed is asked for, so a listing of exactly maxListBytes passes
            // and a longer one shows itself. With a limit of 100 and 100 received, one more byte
            // makes 101 and fails.
            const QByteArray piece = socket->read(std::min(pieceBytes, options.maxListBytes + 1 - received));
            received += piece.size();
            if (received > options.maxListBytes)
                co_return Outcome<int>::failed(
                    QStringLiteral("listing longer than %1 bytes").arg(options.maxListBytes));
            counter.feed(piece);
            if (diagnosticText && diagnosticBytesKept.size() < diagnosticBytes)
                diagnosticBytesKept +=
                    piece.first(std::min(piece.size(), diagnosticBytes - diagnosticBytesKept.size()));
            // New data restarts the idle limit but not the total one, so a slow trickle still
            // ends.
            idle = QDeadlineTimer(options.listIdleTimeout, Qt::PreciseTimer);
        } else if (socket->state() != QAbstractSocket::ConnectedState) {
            const auto error = socket->error();
            // The server closing the connection is the normal end of a listing, and
            // UnknownSocketError is what a socket reports when no error was set. Anything else
            // means the listing may be cut short, so its count is not used.
            if (error != QAbstractSocket::RemoteHostClosedError && error != QAbstractSocket::UnknownSocketError)
                co_return Outcome<int>::failed(socket->errorString());
            break;
        }
        if (total.hasExpired())
            co_return Outcome<int>::failed(QStringLiteral("listing not finished within %1 ms").arg(totalMs));
        if (idle.hasExpired())
            co_return Outcome<int>::failed(
                QStringLiteral("no listing data for %1 ms").arg(options.listIdleTimeout.count()));
        // until() waits for a new event, and bytes already buffered need not cause one; nextTurn()
        // comes back by itself.
        if (socket->bytesAvailable() > 0)
            co_await waiter->nextTurn();
        else
            co_await waiter->until(earlier(idle, total));
    }
    if (diagnosticText) {
        *diagnosticText = QString::fromUtf8(diagnosticBytesKept);
        if (received > diagnosticBytesKept.size())
            *diagnosticText += QStringLiteral("\n... (%1 more bytes)").arg(received - diagnosticBytesKept.size());
    }
    co_return Outcome<int>::of(counter.finish());
}

// A minimal FTP client for one candidate folder: one control connection and, while listing, one
// data connection. No wait of it lasts past `cap`, the probe's own deadline.
class FtpProbeClient
{
    Q_DISABLE_COPY_MOVE(FtpProbeClient)

public:
    FtpProbeClient(QString host, int port, FtpOptions options, QDeadlineTimer cap)
        : m_host(std::move(host)), m_port(port), m_options(options), m_cap(cap), m_framer(options.maxReplyBytes)
    {
    }
    ~FtpProbeClient() { disconnect(); }

    // Opens the control connection and waits for the greeting.
    QCoro::Task<FtpReply> connect()
    {
        // Handed to m_control after the connection stands, so after a failed connect m_control is
        // still null and disconnect() does nothing.
        auto socket = std::make_unique<QTcpSocket>();
        if (const auto error = co_await connectWithin(socket.get(), m_host, m_port, within(m_options.connectTimeout)))
            co_return FtpReply::failed(error->message);
        m_control = std::move(socket);
        co_return co_await m_framer.start(m_control.get(), within(m_options.replyTimeout));
    }

    // False means that the server refused the login; an error means that a reply did not come. A
    // 230 to USER logs in without a password.
    QCoro::Task<Outcome<bool>> login(QString user, QString password)
    {
        const FtpReply userReply = co_await command(QStringLiteral("USER ") + user);
        if (!userReply.ok())
            co_return Outcome<bool>::failed(userReply.error);
        if (userReply.hasCode(QLatin1String("230")))
            co_return Outcome<bool>::of(true);
        if (!userReply.hasCode(QLatin1String("331")))
            co_return Outcome<bool>::of(false);

        const FtpReply passReply = co_await command(QStringLiteral("PASS ") + password);
        if (!passReply.ok())
            co_return Outcome<bool>::failed(passReply.error);
        co_return Outcome<bool>::of(passReply.hasCode(QLatin1String("230")));
    }

    QCoro::Task<FtpReply> command(QString line)
    {
        co_return co_await m_framer.send(line, within(m_options.replyTimeout));
    }

    // PASV and LIST in the current directory: how many of its entries are directories.
    QCoro::Task<Outcome<int>> countSubdirectories()
    {
        // The data connection must be open before LIST is sent, since the server sends the listing
        // over it.
        auto passive = co_await enterPassiveMode();
        if (!passive.value)
            co_return Outcome<int>::failed(passive.error);
        const std::unique_ptr<QTcpSocket> data = std::move(*passive.value);

        const FtpReply list = co_await command(QStringLiteral("LIST"));
        if (!list.ok()) {
            data->abort();
            co_return Outcome<int>::failed(list.error);
        }
        PROBE_DIAG() << "LIST -> " << list.text->trimmed();
        // 150 and 125 announce the listing. Any other reply, such as 550, counts as no directories
        // and not as a failure: the CWD steps succeeded, so the folder is reported as found with a
        // count of 0.
        if (!list.hasCode(QLatin1String("150")) && !list.hasCode(QLatin1String("125"))) {
            data->abort();
            co_return Outcome<int>::of(0);
        }

        QString listingText;
        const bool diagnose = PROBE_DIAG_ENABLED();
        const auto count = co_await countListing(data.get(), m_options, m_cap, diagnose ? &listingText : nullptr);
        data->abort();
        if (!count.value)
            co_return count;

        // The closing reply mostly arrived while the listing was read, with no wait armed, and was
        // dropped; then this wait runs out, which is expected.
        const FtpReply trailing = co_await m_framer.arm(within(m_options.trailingReplyWait));
        if (trailing.ok())
            PROBE_DIAG() << "LIST trailing -> " << trailing.text->trimmed();
        else
            PROBE_DIAG() << "LIST trailing response not received (ignored): " << trailing.error;
        PROBE_DIAG() << "LIST body:\n" << listingText;
        co_return count;
    }

    // Sends QUIT without waiting for its reply, stops receiving and closes at once.
    void disconnect()
    {
        // Makes a second call harmless: probeAutoRecordsFolder disconnects explicitly and the
        // destructor does so again.
        if (!m_control)
            return;
        // QUIT needs the framer still attached and the socket open, so it is written before
        // stop(), abort() and the release of the socket.
        m_framer.write(QStringLiteral("QUIT"));
        m_framer.stop();
        m_control->abort();
        m_control.reset();
    }

private:
    QDeadlineTimer within(std::chrono::milliseconds timeout) const
    {
        // With a timeout of 6000 ms and 2500 ms left for the probe, the wait ends after 2500.
        return earlier(QDeadlineTimer(timeout, Qt::PreciseTimer), m_cap);
    }

    QCoro::Task<Outcome<std::unique_ptr<QTcpSocket>>> enterPassiveMode()
    {
        using Result = Outcome<std::unique_ptr<QTcpSocket>>;
        const FtpReply reply = co_await command(QStringLiteral("PASV"));
        if (!reply.ok())
            co_return Result::failed(reply.error);
        const auto pasv = detail::parsePasvReply(*reply.text);
        if (!pasv)
            co_return Result::failed(QStringLiteral("PASV parse failed: ") + *reply.text);
        // Checked while still 64 bits wide; the cast to int below would otherwise cut a huge
        // number down to some other port.
        if (pasv->port < 1 || pasv->port > 65535)
            co_return Result::failed(QStringLiteral("PASV port out of range: ") + *reply.text);

        // Only the port is taken from the reply. The data connection goes to the host we are
        // already talking to: a hostile server could otherwise aim us at any other machine.
        auto data = std::make_unique<QTcpSocket>();
        // peerAddress() is the numeric address in use, so a host name is not looked up a second
        // time and cannot lead to another machine.
        if (const auto error = co_await connectWithin(data.get(), m_control->peerAddress().toString(), int(pasv->port),
                                                      within(m_options.connectTimeout)))
            co_return Result::failed(QStringLiteral("data connection: ") + error->message);
        co_return Result::of(std::move(data));
    }

    const QString m_host;
    const int m_port;
    const FtpOptions m_options;
    const QDeadlineTimer m_cap;
    std::unique_ptr<QTcpSocket> m_control;
    FtpReplyFramer m_framer;
};

// One candidate folder from connect to count; nothing when the candidate is given up.
QCoro::Task<std::optional<AutoRecordsProbeResult>>
probeCandidate(FtpProbeClient* client, const detail::AutoRecordsCandidate* candidate, QString user, QString password)
{
    const QString path = candidate->path();

    const FtpReply greeting = co_await client->connect();
    if (!greeting.ok()) {
        PROBE_DIAG() << path << ": exception " << greeting.error;
        co_return std::nullopt;
    }
    PROBE_DIAG() << path << ": connect banner = " << greeting.text->trimmed();
    if (!greeting.hasCode(QLatin1String("220")))
        co_return std::nullopt;

    const auto loggedIn = co_await client->login(user, password);
    if (!loggedIn.value) {
        PROBE_DIAG() << path << ": exception " << loggedIn.error;
        co_return std::nullopt;
    }
    PROBE_DIAG() << path << ": login = " << *loggedIn.value;
    if (!*loggedIn.value)
        co_return std::nullopt;

    // One folder per CWD, each relative to the one before, so the path does not depend on how the
    // server treats separators. Any reply but 250 gives the candidate up.
    for (const QString& segment : candidate->segments) {
        const FtpReply reply = co_await client->command(QStringLiteral("CWD ") + segment);
        if (!reply.ok()) {
            PROBE_DIAG() << path << ": exception " << reply.error;
            co_return std::nullopt;
        }
        PROBE_DIAG() << path << ": CWD " << segment << " -> " << reply.text->trimmed();
        if (!reply.hasCode(QLatin1String("250")))
            co_return std::nullopt;
    }

    const auto dayCount = co_await client->countSubdirectories();
    if (!dayCount.value) {
        PROBE_DIAG() << path << ": exception " << dayCount.error;
        co_return std::nullopt;
    }
    PROBE_DIAG() << path << ": FOUND, dayCount = " << *dayCount.value << ", model = " << candidate->model;
    co_return AutoRecordsProbeResult{path, *dayCount.value, candidate->model};
}

} // namespace

QCoro::Task<AutoRecordsProbeResult> probeAutoRecordsFolder(QString host, int port, QString user, QString password,
                                                           FtpOptions options)
{
    // Set once, before the loop: later candidates get what the earlier ones left. It is tested
    // between candidates here and passed to the client for the waits within one.
    const QDeadlineTimer cap(options.probeTimeout, Qt::PreciseTimer);
    for (const detail::AutoRecordsCandidate& candidate : detail::autoRecordsCandidates()) {
        if (cap.hasExpired()) {
            PROBE_DIAG() << "probe time limit of " << options.probeTimeout.count() << " ms reached";
            break;
        }
        // A new connection for each candidate starts again in the login folder. After a failed CWD
        // the old session could be left halfway, for example inside ftp_media.
        FtpProbeClient client(host, port, options, cap);
        const auto found = co_await probeCandidate(&client, &candidate, user, password);
        // Closed before the result is delivered or the next candidate connects, so the probe holds
        // one control connection at a time.
        client.disconnect();
        if (found)
            co_return *found;
    }
    // Also the answer when the time ran out or the login was refused; the caller cannot tell these
    // from a missing folder.
    co_return AutoRecordsProbeResult::notFound;
}

} // namespace quorvane
