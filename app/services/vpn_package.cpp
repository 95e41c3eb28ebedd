/*
 * Fetches an installer package over HTTP into a local file and then has two system tools judge its
 * signature. downloadFile sends one request per redirect hop and passes the same PackageFileSink
 * to each; the sink writes, hashes and meters the body, and gives the file its final name only in
 * finish. DownloadMeter keeps no clock of its own and turns byte counts plus times into progress
 * reports. checkPackage works on a path alone, so it runs after the download: pkgutil first, then
 * spctl, throwing at the first failure. The parsing helpers behind it return a reason or nothing
 * and leave the throwing to checkPackage.
 */
#include "app/services/vpn_package.h"

#include "app/services/event_waiter.h"
#include "app/services/http_client.h"
#include "app/services/install_errors.h"
#include "app/services/vpn_client.h"
#include "app/utils/human_units.h"
#include "app/utils/sha256.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quorvane {

namespace {
constexpr qint64 minimumRateSpanMs = 1000;
} // namespace

DownloadMeter::DownloadMeter(std::chrono::milliseconds every, std::chrono::milliseconds window)
    : m_every(every), m_window(window)
{
}

// All times handed to one meter must come from the same clock, since only their differences count;
// the clock's zero does not matter.
void DownloadMeter::start(std::optional<qint64> total, qint64 nowMs)
{
    // A redirect starts the count again.
    m_total = total;
    m_received = 0;
    // With no last report, the first add after a start reports at once, whatever the pace.
    m_lastReport.reset();
    m_samples.clear();
    // This zero-byte sample is the base of the rate, so the first piece's bytes count as received
    // since the start.
    m_samples.emplace_back(nowMs, 0);
}

std::optional<DownloadProgress> DownloadMeter::add(qint64 bytes, qint64 nowMs)
{
    // Without a start, the first piece's own time becomes the base, so the rate stays 0 until a
    // later time is passed in.
    if (m_samples.empty())
        m_samples.emplace_back(nowMs, 0);
    m_received += bytes;
    // The loop below drops the oldest sample only while the second oldest is itself a full window
    // old. With a window of 4000 and samples at 0, 1000, 3000 and 5000, the one at 0 goes (5000 -
    // 1000 = 4000) and the one at 1000 stays (5000 - 3000 = 2000). At least two samples remain, so
    // after a long pause the rate still spans the gap.
    m_samples.emplace_back(nowMs, m_received);
    // The rate over the last few seconds: steady, yet it follows a line that changes speed.
    while (m_samples.size() > 2 && nowMs - m_samples[1].first >= m_window.count())
        m_samples.pop_front();
    // A piece that arrives too early for a report is already in the count, so the next report
    // includes it. At a pace of 500, after a report at 0, a piece at 300 is held back and one at
    // 500 reports.
    if (m_lastReport && nowMs - *m_lastReport < m_every.count())
        return std::nullopt;
    m_lastReport = nowMs;
    return current(nowMs);
}

// Leaves the pace and the samples alone, so asking for the state does not delay the next report.
// The span runs up to nowMs, not to the last sample, so the rate sinks while nothing arrives.
DownloadProgress DownloadMeter::current(qint64 nowMs) const
{
    DownloadProgress progress;
    progress.received = m_received;
    progress.total = m_total;
    if (!m_samples.empty()) {
        const qint64 span = nowMs - m_samples.front().first;
        // A rate from the first moments would be one burst's: wild, then gone. It waits for a second
        // of the download.
        if (span >= minimumRateSpanMs)
            progress.bytesPerSecond = double(m_received - m_samples.front().second) * 1000.0 / double(span);
    }
    // The positive rate guards the division, and a server that sent more than its stated total
    // gets no time left instead of a negative one. Rounding up keeps a remainder from showing as
    // 0: with 4,000,000 of 10,500,000 bytes received in 4000 ms the rate is 1,000,000 a second,
    // and 6.5 becomes 7 seconds.
    if (m_total && progress.bytesPerSecond > 0 && *m_total >= m_received)
        progress.left =
            std::chrono::seconds(qint64(std::ceil(double(*m_total - m_received) / progress.bytesPerSecond)));
    return progress;
}

} // namespace quorvane

namespace quorvane::detail {

namespace {

// The only status under which pkgutil vouches for a Developer ID signature.
const QString developerIdStatus = QStringLiteral("signed by a developer certificate issued by Apple for distribution");

QString describeDuration(std::chrono::milliseconds duration)
{
    return formatDuration(duration);
}

constexpr int maxRedirects = 5;

// Other 3xx answers, such as 304, are not followed; downloadFile reports them as a plain HTTP
// status failure.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The package's file while it downloads: a fresh file that no one else can have opened, written
// as the body arrives and given its name only when complete. Only a 200's body is taken.
class PackageFileSink final : public HttpBodySink
{
public:
    PackageFileSink(QString pattern, std::function<void(const DownloadProgress&)> onProgress)
        : m_file(std::move(pattern)), m_onProgress(std::move(onProgress))
    {
        // Must run before the first elapsed(), which has no defined value on a timer that was not
        // started.
        m_clock.start();
    }

    // Has to succeed before the sink is given to an exchange. The message names the folder,
    // because no file exists yet that could be named.
    std::optional<QString> open()
    {
        if (!m_file.open())
            return QStringLiteral("Cannot create a file in %1: %2")
                .arg(QFileInfo(m_file.fileTemplate()).absolutePath(), m_file.errorString());
        return std::nullopt;
    }

    // Restarts the meter but not the file, the hash or the size, so one sink can take one body
    // only. downloadFile keeps to this by leaving its loop after a 200.
    Choice begin(const HttpResponseHead& head) override
    {
        if (head.status != 200)
            return Choice::skip;
        bool ok = false;
        // A missing, malformed or negative length leaves the total unknown; the download goes on,
        // but its reports carry no time left.
        const qint64 length = head.value("Content-Length").value_or(QByteArray()).trimmed().toLongLong(&ok);
        m_meter.start(ok && length >= 0 ? std::optional(length) : std::nullopt, m_clock.elapsed());
        return Choice::read;
    }

    // How far it got, for the failure's report.
    DownloadProgress progress() const { return m_meter.current(m_clock.elapsed()); }

    // A short write counts as a failure, and the hash and size advance only after the bytes
    // reached the file. The meter is fed even when there is no callback, so progress() stays
    // correct either way.
    std::optional<QString> write(QByteArrayView bytes) override
    {
        // On disk as it arrives, not in the file's own buffer.
        if (m_file.write(bytes.data(), bytes.size()) != bytes.size() || !m_file.flush())
            return QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        m_hash.addData(bytes);
        m_size += bytes.size();
        if (const std::optional<DownloadProgress> report = m_meter.add(bytes.size(), m_clock.elapsed());
            report && m_onProgress)
            m_onProgress(*report);
        return std::nullopt;
    }

    QString sha256() { return QString::fromLatin1(m_hash.result().toHex()); }
    qint64 size() const { return m_size; }

    // Renames the complete file over `path`; why not, when it cannot.
    std::optional<QString> finish(const QString& path)
    {
        // Asking for the name gives the still unnamed file (O_TMPFILE) its random one in the folder.
        const QByteArray from = QFile::encodeName(m_file.fileName());
        // close() returns no result, so error() is asked afterwards. This comes before the rename,
        // so a file with a recorded error does not get the final name.
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        // rename(2) replaces whatever entry has the name, a symlink included, and never follows it.
        const QByteArray to = QFile::encodeName(path);
        // QFile::rename would refuse an existing target, hence the C call. The temporary file lies
        // in the target's folder, so the rename stays within one directory and needs no copy.
        if (std::rename(from.constData(), to.constData()) != 0)
            return QStringLiteral("Cannot replace %1: %2").arg(path, systemErrorText(errno));
        // Up to here auto-removal is still on, so a failure at an earlier step deletes the partial
        // file together with the sink. After the rename the temporary name is no longer ours to
        // delete.
        m_file.setAutoRemove(false);
        // The last figures too: a report held back by the meter's pace would leave the count short.
        if (m_onProgress)
            m_onProgress(progress());
        return std::nullopt;
    }

private:
    QTemporaryFile m_file;
    Sha256 m_hash;
    qint64 m_size = 0;
    std::function<void(const DownloadProgress&)> m_onProgress;
    DownloadMeter m_meter;
    QElapsedTimer m_clock;
};

// The checking tools run through the one process runner of the VPN client's module.
using ToolRun = vpnclient::ToolResult;
using vpnclient::runTool;

// Trimming first skips leading blank lines: "\nA: rejected\nsource=B" gives "A: rejected".
QString firstLine(const QString& text)
{
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

} // namespace

// The request is taken by value because the coroutine still uses it after suspending, when a
// caller's temporary could be gone. Failures leave as exceptions, and whatever was at localPath
// stays untouched until finish renames over it.
QCoro::Task<DownloadedPackage> downloadFile(DownloadRequest request)
{
    const QString fileName = QFileInfo(request.localPath).fileName();
    const QString folder = QFileInfo(request.localPath).absolutePath();
    const auto downloadFailed = [&fileName](const QString& why, FailureKind kind) {
        return InstallException(QStringLiteral("Failed to download %1 (%2)").arg(fileName, why), kind);
    };

    // Written under a fresh name in the same folder and renamed over the local path when complete.
    // QSaveFile is not enough here: it writes through a symlink planted at its path.
    PackageFileSink sink(folder + QLatin1Char('/') + fileName + QStringLiteral(".XXXXXX"), request.onProgress);
    // Opened before any network work, so a folder that cannot be written to fails at once.
    if (const std::optional<QString> failure = sink.open())
        throw ForeignFailure(*failure, FailureKind::diskWrite);

    // One deadline covers the proxy lookup and all hops together. With a limit of 60 minutes and
    // 10 seconds spent on a redirect, the next request gets 59 minutes 50 seconds.
    const QDeadlineTimer total(request.totalTimeout, Qt::PreciseTimer);
    QUrl url = request.url;
    // The proxy is chosen for the first URL and kept for the redirects, even when they lead to
    // another host.
    auto lookup = lookUpProxy(url, request.proxyLookupLimit);
    const ProxyChoice proxy = co_await lookup;
    for (int redirects = 0;; ++redirects) {
        HttpRequest get;
        get.url = url;
        HttpOptions options;
        options.tlsConfiguration = request.tlsConfiguration;
        // remainingTime() is 0 once the deadline has passed, so an expired deadline is handed on
        // as a 1 ms limit and not as 0.
        options.totalTimeout = std::chrono::milliseconds(std::max<qint64>(1, total.remainingTime()));
        options.idleTimeout = request.idleTimeout;
        options.connectTimeout = request.connectTimeout;
        options.proxy = proxy.proxy;
        options.minimumBytesPerSecond = request.minimumBytesPerSecond;
        options.rateGrace = request.rateGrace;
        options.maxBodyBytes = request.maxBytes;
        options.overBound = HttpResponseReader::OverBound::fail;
        options.readPieceBytes = request.readBufferBytes;
        auto exchange = httpExchange(get, std::move(options), &sink);
        // After the try, exactly one of response and failure is set, which is why the response can
        // be dereferenced below without a test. Exceptions other than HttpError pass straight
        // through.
        std::optional<HttpResponse> response;
        std::optional<HttpError> failure;
        try {
            response = co_await exchange;
        } catch (const HttpError& error) {
            failure = error;
        }
        if (failure) {
            switch (failure->kind()) {
            case HttpFailure::connect:
            case HttpFailure::tls:
            case HttpFailure::closedBeforeAnswer:
            case HttpFailure::closedEarly:
                // Names the host of the current hop, which after a redirect may not be the one in
                // the request.
                throw ForeignFailure(url.host() + QStringLiteral(": ") + failure->message(),
                                     failureKind(failure->kind()));
            case HttpFailure::sink:
                throw ForeignFailure(failure->message(), FailureKind::diskWrite);
            case HttpFailure::idle:
                throw downloadFailed(QStringLiteral("no data received for ") + describeDuration(request.idleTimeout),
                                     FailureKind::downloadStalled);
            case HttpFailure::timeout:
                // Gives the limit for the whole download, not the smaller remainder this hop was
                // allowed.
                throw downloadFailed(QStringLiteral("not complete within ") + describeDuration(request.totalTimeout),
                                     FailureKind::downloadStalled);
            case HttpFailure::bodyTooLarge:
                throw downloadFailed(QStringLiteral("larger than %1").arg(formatBytes(request.maxBytes)),
                                     FailureKind::downloadServer);
            default:
                throw downloadFailed(failure->message(), failureKind(failure->kind()));
            }
        }
        const int status = response->head.status;
        if (!isRedirect(status)) {
            if (status != 200)
                throw downloadFailed(QStringLiteral("HTTP %1").arg(status), FailureKind::downloadServer);
            break;
        }
        // Redirects are followed on https only, a few times at most.
        const QUrl next = url.resolved(
            QUrl(QString::fromUtf8(response->head.value("Location").value_or(QByteArray())), QUrl::StrictMode));
        // The header's presence needs its own test: an empty reference resolves to the current
        // URL, which is valid, and the same address would be requested again. A relative Location
        // such as "/b.pkg" is fine and keeps the scheme and host.
        if (!response->head.value("Location") || !next.isValid())
            throw downloadFailed(QStringLiteral("HTTP %1 without a valid Location").arg(status),
                                 FailureKind::downloadServer);
        if (next.scheme() != QLatin1String("https"))
            throw downloadFailed(QStringLiteral("redirected to %1, which is not https").arg(next.toDisplayString()),
                                 FailureKind::downloadServer);
        // Tested before the redirect is followed: answers at counts 0 to 4 lead on, and so does no
        // sixth one. A download therefore makes at most six requests.
        if (redirects == maxRedirects)
            throw downloadFailed(QStringLiteral("too many redirects"), FailureKind::downloadServer);
        url = next;
    }
    if (const std::optional<QString> failure = sink.finish(request.localPath))
        throw ForeignFailure(*failure, FailureKind::diskWrite);
    co_return DownloadedPackage{request.localPath, sink.sha256(), sink.size(), nullptr};
}

// Reads the text in order: the package line, indented "Name: value" fields, then optionally the
// chain and its numbered entries. A line that fits nowhere refuses the whole output instead of
// being skipped, so a changed format yields nothing and not a partial result.
std::optional<PkgutilSignature> parsePkgutilSignature(QStringView output)
{
    // Splitting leaves an empty last piece after the final newline, so trailing empty lines are
    // dropped. An empty line further up still makes the output unacceptable.
    QList<QStringView> lines = output.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // A line this long is no part of pkgutil's answer, and is never matched.
    if (lines.isEmpty() ||
        std::any_of(lines.cbegin(), lines.cend(), [](QStringView line) { return line.size() > 1024; }))
        return std::nullopt;

    static const QRegularExpression packageLine(QStringLiteral("^Package \"[^\"]+\":$"));
    static const QRegularExpression fieldLine(QStringLiteral("^ +([A-Za-z][A-Za-z0-9 ]*): (.+)$"));
    static const QRegularExpression chainLine(QStringLiteral("^ +Certificate Chain:$"));
    static const QRegularExpression entryLine(QStringLiteral("^( +)([1-9][0-9]*)\\. (\\S.*)$"));
    static const QRegularExpression detailLine(QStringLiteral("^( +)\\S"));
    // Tab and newline are the only control characters below a space that are let through; a
    // carriage return is refused, and with it CRLF output.
    static const QRegularExpression controls(QStringLiteral("[\\x{0}-\\x{8}\\x{b}-\\x{1f}\\x{7f}]"));
    if (output.contains(controls))
        return std::nullopt;
    if (!packageLine.match(lines.first()).hasMatch())
        return std::nullopt;

    PkgutilSignature signature;
    bool hasStatus = false;
    qsizetype i = 1;
    for (; i < lines.size(); ++i) {
        if (chainLine.match(lines[i]).hasMatch())
            break;
        const QRegularExpressionMatch field = fieldLine.match(lines[i]);
        if (!field.hasMatch())
            return std::nullopt;
        // A second Status is refused, so there is never a choice between two. Other fields need
        // the right form, but their values are dropped.
        if (field.capturedView(1) == u"Status") {
            if (hasStatus)
                return std::nullopt;
            hasStatus = true;
            signature.status = field.captured(2);
        }
    }
    if (!hasStatus)
        return std::nullopt;
    if (i == lines.size())
        return signature; // no chain: an unsigned package

    // Entries are numbered from 1 at one indentation; their details sit deeper.
    qsizetype entryIndent = -1;
    int entries = 0;
    for (++i; i < lines.size(); ++i) {
        const QRegularExpressionMatch entry = entryLine.match(lines[i]);
        // The first entry fixes the indentation. If it has 4 spaces, a line "2. x" behind 7 spaces
        // is a detail of the current entry, not the next one.
        if (entry.hasMatch() && (entryIndent < 0 || entry.capturedLength(1) == entryIndent)) {
            // Numbers must run 1, 2, 3 without gaps, so the signer really comes from entry 1. A
            // number too large for int converts to 0, which is never the expected one.
            if (entry.capturedView(2).toInt() != entries + 1)
                return std::nullopt;
            entryIndent = entry.capturedLength(1);
            if (++entries == 1)
                signature.signer = entry.captured(3);
            continue;
        }
        const QRegularExpressionMatch detail = detailLine.match(lines[i]);
        if (entryIndent < 0 || !detail.hasMatch() || detail.capturedLength(1) <= entryIndent)
            return std::nullopt;
    }
    // A chain heading without entries is refused; otherwise it would look the same as output with
    // no chain at all.
    if (entries == 0)
        return std::nullopt;
    return signature;
}

// The tests run from general to specific, and the first that fails supplies the reason. An empty
// team ID is a problem in itself, so a missing setting cannot pass as a match.
std::optional<QString> pkgutilSignatureProblem(int exitCode, QStringView output, QStringView teamId)
{
    if (teamId.isEmpty())
        return QStringLiteral("no team ID is configured to check it against");
    const std::optional<PkgutilSignature> signature = parsePkgutilSignature(output);
    // A non-zero exit is a rejection whatever the text says; the parsed status only makes the
    // message clearer.
    if (exitCode != 0) {
        if (signature)
            return QStringLiteral("it is not validly signed (%1)").arg(signature->status);
        return QStringLiteral("it is not validly signed (exit status %1)").arg(exitCode);
    }
    if (!signature)
        return QStringLiteral("pkgutil's output is not in the expected form");
    if (signature->status != developerIdStatus)
        return QStringLiteral("it is not signed with a Developer ID (%1)").arg(signature->status);
    // The team is taken from the last brackets, since the pattern is anchored at the end:
    // "Developer ID Installer: Foo (Bar) (ABCDE12345)" gives ABCDE12345.
    static const QRegularExpression installer(QStringLiteral("^Developer ID Installer: .+ \\(([A-Z0-9]{10})\\)$"));
    const QRegularExpressionMatch signer = installer.match(signature->signer);
    if (!signer.hasMatch())
        return QStringLiteral("it is not signed with a Developer ID Installer certificate (%1)")
            .arg(signature->signer.isEmpty() ? QStringLiteral("no certificate chain") : signature->signer);
    if (signer.capturedView(1) != teamId)
        return QStringLiteral("it is signed by team %1, not by the expected team %2")
            .arg(signer.captured(1), teamId.toString());
    return std::nullopt;
}

// Returning without an exception means that both tools accepted the package. A tool that cannot
// run, hangs or crashes counts as packageRejected too, so an absent verdict is never taken as
// approval.
QCoro::Task<> checkPackage(QString packagePath, QString pkgutilPath, QString spctlPath, QString teamId,
                           std::chrono::milliseconds timeout)
{
    const QString fileName = QFileInfo(packagePath).fileName();
    const auto toolFailed = [&](const QString& check, const ToolRun& run) -> std::optional<QString> {
        // Comes first because a run that never started has no meaningful values in its other
        // fields.
        if (!run.started)
            return QStringLiteral("%1 could not be run to check %2: %3").arg(check, fileName, run.errorString);
        if (run.timedOut)
            return QStringLiteral("%1 did not finish checking %2 within %3")
                .arg(check, fileName, describeDuration(timeout));
        // Before the crash: a tool stopped at the cap is killed, and that is not a crash of its own.
        if (run.overCap)
            return QStringLiteral("%1 printed far more than it should while checking %2 and was stopped")
                .arg(check, fileName);
        if (run.crashed)
            return QStringLiteral("%1 crashed while checking %2").arg(check, fileName);
        return std::nullopt;
    };

    const QString pkgutil = QStringLiteral("pkgutil --check-signature");
    auto signatureRun = runTool(pkgutilPath, {QStringLiteral("--check-signature"), packagePath}, timeout);
    const ToolRun signature = co_await signatureRun;
    if (const auto failed = toolFailed(pkgutil, signature))
        throw InstallException(*failed, FailureKind::packageRejected);
    // Only standard output is parsed: a warning on standard error would not fit the strict form
    // and would spoil a good answer.
    if (const auto problem = pkgutilSignatureProblem(signature.exitCode, signature.standardOutput, teamId))
        throw InstallException(QStringLiteral("%1 rejected %2: %3").arg(pkgutil, fileName, *problem),
                               FailureKind::packageRejected);

    const QString spctl = QStringLiteral("spctl --assess");
    auto assessRun = runTool(
        spctlPath, {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("install"), packagePath},
        timeout);
    const ToolRun assessment = co_await assessRun;
    if (const auto failed = toolFailed(spctl, assessment))
        throw InstallException(*failed, FailureKind::packageRejected);
    // The exit code alone decides; the text only supplies the reason. Standard error goes first,
    // so its first line is used when it has one, and otherwise that of standard output.
    if (assessment.exitCode != 0) {
        // spctl explains itself on standard error: "PATH: rejected", then the source.
        QString why =
            toolkit::excerpt(firstLine(assessment.standardError + QLatin1Char('\n') + assessment.standardOutput));
        if (why.isEmpty())
            why = QStringLiteral("exit status %1").arg(assessment.exitCode);
        throw InstallException(QStringLiteral("%1 rejected %2: %3").arg(spctl, fileName, why),
                               FailureKind::packageRejected);
    }
}

} // namespace quorvane::detail
