#include "app/services/ftp_recordings_probe.h"

#include "app/services/ftp_reply_framer.h"

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>

namespace quorvane {

Q_LOGGING_CATEGORY(lcFtpProbe, "quorvane.ftp.probe", QtInfoMsg)

// Diagnostic lines: debug builds write them when the category's debug level is enabled (it is off
// by default); release builds compile them out. They never carry the password.
#ifdef QT_NO_DEBUG
#define PROBE_DIAG() QT_NO_QDEBUG_MACRO()
#else
#define PROBE_DIAG() qCDebug(lcFtpProbe).noquote().nospace()
#endif

const AutoRecordsProbeResult AutoRecordsProbeResult::notFound{};

namespace detail {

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
    if (trimmed.startsWith(u'd'))
        return true;
    return trimmed.contains(QLatin1String("<DIR>"));
}

std::optional<PasvReply> parsePasvReply(const QString& reply)
{
    static const QRegularExpression numbers(
        QStringLiteral("\\(([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+),([0-9]+)\\)"));
    const QRegularExpressionMatch match = numbers.match(reply);
    if (!match.hasMatch())
        return std::nullopt;

    PasvReply parsed;
    parsed.address = QStringList{match.captured(1), match.captured(2), match.captured(3), match.captured(4)}.join(u'.');
    bool highOk = false;
    bool lowOk = false;
    const qint64 high = match.capturedView(5).toLongLong(&highOk);
    const qint64 low = match.capturedView(6).toLongLong(&lowOk);
    // Anything that long is far outside the port range anyway.
    if (highOk && lowOk && high < (qint64(1) << 40) && low < (qint64(1) << 40))
        parsed.port = high * 256 + low;
    return parsed;
}

} // namespace detail

namespace {

template <typename T> struct Outcome {
    std::optional<T> value;
    QString error;

    static Outcome of(T value) { return {std::move(value), {}}; }
    static Outcome failed(QString error) { return {std::nullopt, std::move(error)}; }
};

// Reads a data connection until the server ends it, within a size limit and an idle limit.
QCoro::Task<Outcome<QByteArray>> readUntilClosed(QTcpSocket* socket, qint64 maxBytes,
                                                 std::chrono::milliseconds idleTimeout)
{
    QByteArray collected;
    for (;;) {
        collected += socket->read(std::min(socket->bytesAvailable(), maxBytes + 1 - collected.size()));
        if (collected.size() > maxBytes)
            co_return Outcome<QByteArray>::failed(QStringLiteral("listing longer than %1 bytes").arg(maxBytes));
        if (socket->state() != QAbstractSocket::ConnectedState && socket->bytesAvailable() == 0) {
            const auto error = socket->error();
            if (error != QAbstractSocket::RemoteHostClosedError && error != QAbstractSocket::UnknownSocketError)
                co_return Outcome<QByteArray>::failed(socket->errorString());
            co_return Outcome<QByteArray>::of(collected);
        }

        const detail::LoopWait<bool> activity(socket, idleTimeout, false);
        const QMetaObject::Connection connections[] = {
            QObject::connect(socket, &QIODevice::readyRead, socket, [activity] { activity.settle(true); }),
            QObject::connect(socket, &QAbstractSocket::disconnected, socket, [activity] { activity.settle(true); }),
            QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [activity] { activity.settle(true); }),
        };
        const bool active = co_await activity;
        for (const auto& connection : connections)
            QObject::disconnect(connection);
        if (!active)
            co_return Outcome<QByteArray>::failed(QStringLiteral("no listing data for %1 ms").arg(idleTimeout.count()));
    }
}

// A minimal FTP client for one candidate folder: one control connection and, while listing, one
// data connection.
class FtpProbeClient
{
    Q_DISABLE_COPY_MOVE(FtpProbeClient)

public:
    FtpProbeClient(QString host, int port, FtpOptions options)
        : m_host(std::move(host)), m_port(port), m_options(options), m_framer(options.maxReplyBytes)
    {
    }
    ~FtpProbeClient() { disconnect(); }

    // Opens the control connection and waits for the greeting.
    QCoro::Task<FtpReply> connect()
    {
        auto socket = std::make_unique<QTcpSocket>();
        if (const auto error = co_await connectWithin(socket.get(), m_host, m_port, m_options.connectTimeout))
            co_return FtpReply::failed(*error);
        m_control = std::move(socket);
        co_return co_await m_framer.start(m_control.get(), m_options.replyTimeout);
    }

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

    QCoro::Task<FtpReply> command(QString line) { co_return co_await m_framer.send(line, m_options.replyTimeout); }

    // PASV and LIST in the current directory: how many of its entries are directories.
    QCoro::Task<Outcome<int>> countSubdirectories()
    {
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
        if (!list.hasCode(QLatin1String("150")) && !list.hasCode(QLatin1String("125"))) {
            data->abort();
            co_return Outcome<int>::of(0);
        }

        const auto listing = co_await readUntilClosed(data.get(), m_options.maxListBytes, m_options.listIdleTimeout);
        data->abort();
        if (!listing.value)
            co_return Outcome<int>::failed(listing.error);

        // The closing reply mostly arrived while the listing was read, with no wait armed, and was
        // dropped; then this wait runs out, which is expected.
        const FtpReply trailing = co_await m_framer.arm(m_options.trailingReplyWait);
        if (trailing.ok())
            PROBE_DIAG() << "LIST trailing -> " << trailing.text->trimmed();
        else
            PROBE_DIAG() << "LIST trailing response not received (ignored): " << trailing.error;

        const QString text = QString::fromUtf8(*listing.value);
        PROBE_DIAG() << "LIST body:\n" << text;
        int count = 0;
        for (const QString& line : text.split(u'\n'))
            count += detail::isDirectoryListLine(line) ? 1 : 0;
        co_return Outcome<int>::of(count);
    }

    // Sends QUIT without waiting for its reply, stops receiving and closes at once.
    void disconnect()
    {
        if (!m_control)
            return;
        m_framer.write(QStringLiteral("QUIT"));
        m_framer.stop();
        m_control->abort();
        m_control.reset();
    }

private:
    QCoro::Task<Outcome<std::unique_ptr<QTcpSocket>>> enterPassiveMode()
    {
        using Result = Outcome<std::unique_ptr<QTcpSocket>>;
        const FtpReply reply = co_await command(QStringLiteral("PASV"));
        if (!reply.ok())
            co_return Result::failed(reply.error);
        const auto pasv = detail::parsePasvReply(*reply.text);
        if (!pasv)
            co_return Result::failed(QStringLiteral("PASV parse failed: ") + *reply.text);
        if (pasv->port < 1 || pasv->port > 65535)
            co_return Result::failed(QStringLiteral("PASV port out of range: ") + *reply.text);

        // Only the port is taken from the reply. The data connection goes to the host we are
        // already talking to: a hostile server could otherwise aim us at any other machine.
        auto data = std::make_unique<QTcpSocket>();
        if (const auto error = co_await connectWithin(data.get(), m_control->peerAddress().toString(),
                                                      static_cast<int>(pasv->port), m_options.connectTimeout))
            co_return Result::failed(QStringLiteral("data connection: ") + *error);
        co_return Result::of(std::move(data));
    }

    const QString m_host;
    const int m_port;
    const FtpOptions m_options;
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
    for (const detail::AutoRecordsCandidate& candidate : detail::autoRecordsCandidates()) {
        FtpProbeClient client(host, port, options);
        const auto found = co_await probeCandidate(&client, &candidate, user, password);
        client.disconnect();
        if (found)
            co_return *found;
    }
    co_return AutoRecordsProbeResult::notFound;
}

} // namespace quorvane
