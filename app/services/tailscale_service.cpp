#include "app/services/tailscale_service.h"

#include "app/services/event_waiter.h"
#include "app/services/http_client.h"
#include "build_settings.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <memory>

namespace quorvane {

namespace {

const QString packageFileName = QStringLiteral("Tailscale.pkg");
// The only status under which pkgutil vouches for a Developer ID signature.
const QString developerIdStatus = QStringLiteral("signed by a developer certificate issued by Apple for distribution");

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

QString describeDuration(std::chrono::milliseconds duration)
{
    const qint64 ms = duration.count();
    if (ms % 1000 == 0)
        return QStringLiteral("%1 seconds").arg(ms / 1000);
    return QStringLiteral("%1 ms").arg(ms);
}

constexpr int maxRedirects = 5;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The package's file while it downloads: a fresh file that no one else can have opened, written
// as the body arrives and given its name only when complete. Only a 200's body is taken.
class PackageFileSink final : public HttpBodySink
{
public:
    explicit PackageFileSink(QString pattern) : m_file(std::move(pattern)) {}

    std::optional<QString> open()
    {
        if (!m_file.open())
            return QStringLiteral("Cannot create a file in %1: %2")
                .arg(QFileInfo(m_file.fileTemplate()).absolutePath(), m_file.errorString());
        return std::nullopt;
    }

    Choice begin(const HttpResponseHead& head) override
    {
        return head.status == 200 ? Choice::read : Choice::skip;
    }

    std::optional<QString> write(QByteArrayView bytes) override
    {
        // On disk as it arrives, not in the file's own buffer.
        if (m_file.write(bytes.data(), bytes.size()) != bytes.size() || !m_file.flush())
            return QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        return std::nullopt;
    }

    // Renames the complete file over `path`; why not, when it cannot.
    std::optional<QString> finish(const QString& path)
    {
        // Asking for the name gives the still unnamed file (O_TMPFILE) its random one in the folder.
        const QByteArray from = QFile::encodeName(m_file.fileName());
        m_file.close();
        if (m_file.error() != QFileDevice::NoError)
            return QStringLiteral("Cannot write %1: %2").arg(m_file.fileName(), m_file.errorString());
        // rename(2) replaces whatever entry has the name, a symlink included, and never follows it.
        const QByteArray to = QFile::encodeName(path);
        if (std::rename(from.constData(), to.constData()) != 0)
            return QStringLiteral("Cannot replace %1: %2").arg(path, systemError(errno));
        m_file.setAutoRemove(false);
        return std::nullopt;
    }

private:
    QTemporaryFile m_file;
};

QString noImplementation(const QString& channel)
{
    return QStringLiteral("No implementation found for method run on channel ") + channel;
}

InstallEvent stageEvent(InstallStage stage, std::optional<QString> message = std::nullopt)
{
    InstallEvent event;
    event.stage = stage;
    event.message = std::move(message);
    event.needsAdmin = stage == InstallStage::installing;
    return event;
}

InstallEvent errorEvent(std::exception_ptr failure)
{
    InstallEvent event;
    event.stage = InstallStage::error;
    event.message = describeFailure(failure);
    event.error = std::move(failure);
    return event;
}

// Wrapped: a task's own failure slot is an exception_ptr too, and the two would clash.
struct StepOutcome {
    std::exception_ptr failure;
};

// One step of a run; its failure comes back instead of being thrown, since a generator cannot
// yield from a catch block.
QCoro::Task<StepOutcome> attempt(QCoro::Task<> step)
{
    try {
        co_await step;
    } catch (...) {
        co_return StepOutcome{std::current_exception()};
    }
    co_return StepOutcome{};
}

struct ToolRun {
    bool started = false;
    bool timedOut = false;
    bool crashed = false;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
    QString errorString;
};

// Runs a checking tool directly (no shell) to its end or the time limit.
QCoro::Task<ToolRun> runTool(QString program, QStringList arguments, std::chrono::milliseconds timeout)
{
    // Deleted later: the waiter resumes us from a queued call, but the process may still be
    // delivering its own signals when we let go.
    std::unique_ptr<QProcess, DeleteLater> process(new QProcess);
    EventWaiterPtr waiter = makeEventWaiter();
    waiter->watch(process.get(), &QProcess::finished);
    waiter->watch(process.get(), &QProcess::errorOccurred);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start(program, arguments);

    ToolRun run;
    const QDeadlineTimer deadline(timeout);
    while (process->state() != QProcess::NotRunning) {
        if (deadline.hasExpired()) {
            run.timedOut = true;
            process->kill();
            // A killed process ends at once; the bound only keeps a stuck kernel from stalling us.
            const QDeadlineTimer reaped(std::chrono::seconds(5));
            while (process->state() != QProcess::NotRunning && !reaped.hasExpired())
                co_await waiter->until(reaped);
            break;
        }
        co_await waiter->until(deadline);
    }
    run.started = process->error() != QProcess::FailedToStart;
    run.crashed = process->exitStatus() == QProcess::CrashExit;
    run.exitCode = process->exitCode();
    run.standardOutput = QString::fromUtf8(process->readAllStandardOutput());
    run.standardError = QString::fromUtf8(process->readAllStandardError());
    run.errorString = process->errorString();
    co_return run;
}

QString firstLine(const QString& text)
{
    return text.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
}

// The package at the local path, checked; its path goes to *path.
QCoro::Task<> downloadAndCheck(TailscaleOptions options, QString* path)
{
    const QString directory = options.downloadDirectory.isEmpty() ? QDir::tempPath() : options.downloadDirectory;
    detail::DownloadRequest request;
    request.url = options.packageUrl;
    request.localPath = directory + QLatin1Char('/') + packageFileName;
    request.tlsConfiguration = options.tlsConfiguration;
    request.idleTimeout = options.downloadIdleTimeout;
    request.totalTimeout = options.downloadTimeout;
    request.minimumBytesPerSecond = options.downloadMinimumBytesPerSecond;
    request.rateGrace = options.downloadRateGrace;
    request.maxBytes = options.maxPackageBytes;
    request.readBufferBytes = options.readBufferBytes;
    auto fetched = detail::downloadFile(std::move(request));
    *path = co_await fetched;
    auto checked =
        detail::checkPackage(*path, options.pkgutilPath, options.spctlPath, options.teamId, options.checkTimeout);
    co_await checked;
}

// The run itself: every step is sequential, and a failure ends it with one error event.
QCoro::AsyncGenerator<InstallEvent> run(TailscaleOptions options, QString routes, QString authKey, QString hostname,
                                        QString loginServer, QString connectPrompt, QString installPrompt)
{
    co_yield stageEvent(InstallStage::downloading);

    QString packagePath;
    auto downloaded = attempt(downloadAndCheck(options, &packagePath));
    std::exception_ptr failure = (co_await downloaded).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }

    co_yield stageEvent(InstallStage::installing);
    auto installed = attempt(detail::runElevatedMacOS(
        options.hostCall, options.channel,
        detail::buildShellCommand({QStringLiteral("installer"), QStringLiteral("-pkg"), packagePath,
                                   QStringLiteral("-target"), QStringLiteral("/")}),
        QStringLiteral("installer"), installPrompt));
    failure = (co_await installed).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }

    co_yield stageEvent(InstallStage::waitingForService);
    auto appeared =
        attempt(detail::waitForFile(options.programPath, options.programChecks, options.programCheckInterval));
    failure = (co_await appeared).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }

    co_yield stageEvent(InstallStage::connecting, loginServer);
    // The second command runs whatever the first one's outcome; the line's result is the second's.
    const QString command =
        detail::buildShellCommand({options.programPath, QStringLiteral("logout")}) + QStringLiteral("; ") +
        detail::buildShellCommand(
            {options.programPath, QStringLiteral("up"), QStringLiteral("--login-server=") + loginServer,
             QStringLiteral("--authkey=") + authKey, QStringLiteral("--advertise-routes=") + routes,
             QStringLiteral("--hostname=") + hostname, QStringLiteral("--reset")});
    auto connected = attempt(detail::runElevatedMacOS(options.hostCall, options.channel, command,
                                                      QStringLiteral("tailscale up"), connectPrompt));
    failure = (co_await connected).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }

    co_yield stageEvent(InstallStage::advertisingRoutes, routes);
    co_yield stageEvent(InstallStage::done);
}

} // namespace

QString toString(InstallStage stage)
{
    switch (stage) {
    case InstallStage::downloading:
        return QStringLiteral("InstallStage.downloading");
    case InstallStage::installing:
        return QStringLiteral("InstallStage.installing");
    case InstallStage::waitingForService:
        return QStringLiteral("InstallStage.waitingForService");
    case InstallStage::connecting:
        return QStringLiteral("InstallStage.connecting");
    case InstallStage::advertisingRoutes:
        return QStringLiteral("InstallStage.advertisingRoutes");
    case InstallStage::done:
        return QStringLiteral("InstallStage.done");
    case InstallStage::error:
        return QStringLiteral("InstallStage.error");
    }
    return QString();
}

InstallException::InstallException(QString text) : m_text(std::move(text)), m_what(m_text.toUtf8()) {}

const char* InstallException::what() const noexcept
{
    return m_what.constData();
}

ForeignFailure::ForeignFailure(QString description)
    : m_description(std::move(description)), m_what(m_description.toUtf8())
{
}

const char* ForeignFailure::what() const noexcept
{
    return m_what.constData();
}

QString describeFailure(const std::exception_ptr& failure)
{
    if (!failure)
        return QString();
    try {
        std::rethrow_exception(failure);
    } catch (const InstallException& e) {
        return QStringLiteral("Exception: ") + e.text();
    } catch (const ForeignFailure& e) {
        return e.description();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QUrl TailscaleOptions::defaultPackageUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(QString::fromUtf8(build::vpnPackageHost));
    url.setPath(QStringLiteral("/stable/Tailscale-latest-macos.pkg"));
    return url;
}

QString TailscaleOptions::defaultTeamId()
{
    return QString::fromUtf8(build::vpnPackageTeamId);
}

TailscaleService::TailscaleService(TailscaleOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
}

TailscaleService::~TailscaleService() = default;

QCoro::AsyncGenerator<InstallEvent> TailscaleService::installAndConnect(QString routes, QString authKey,
                                                                        QString hostname, QString loginServer,
                                                                        QString connectPrompt,
                                                                        QString installPrompt) const
{
    return run(m_options, std::move(routes), std::move(authKey), std::move(hostname), std::move(loginServer),
               std::move(connectPrompt), std::move(installPrompt));
}

namespace detail {

QString posixQuote(const QString& argument)
{
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString buildShellCommand(const QStringList& arguments)
{
    QStringList quoted;
    quoted.reserve(arguments.size());
    for (const QString& argument : arguments)
        quoted << posixQuote(argument);
    return quoted.join(QLatin1Char(' '));
}

QCoro::Task<QString> downloadFile(DownloadRequest request)
{
    const QString fileName = QFileInfo(request.localPath).fileName();
    const QString folder = QFileInfo(request.localPath).absolutePath();
    const auto downloadFailed = [&fileName](const QString& why) {
        return InstallException(QStringLiteral("Failed to download %1 (%2)").arg(fileName, why));
    };

    // Written under a fresh name in the same folder and renamed over the local path when complete.
    // QSaveFile is not enough here: it writes through a symlink planted at its path.
    PackageFileSink sink(folder + QLatin1Char('/') + fileName + QStringLiteral(".XXXXXX"));
    if (const std::optional<QString> failure = sink.open())
        throw ForeignFailure(*failure);

    const QDeadlineTimer total(request.totalTimeout, Qt::PreciseTimer);
    QUrl url = request.url;
    for (int redirects = 0;; ++redirects) {
        HttpRequest get;
        get.url = url;
        HttpOptions options;
        options.tlsConfiguration = request.tlsConfiguration;
        options.totalTimeout = std::chrono::milliseconds(std::max<qint64>(1, total.remainingTime()));
        options.idleTimeout = request.idleTimeout;
        options.minimumBytesPerSecond = request.minimumBytesPerSecond;
        options.rateGrace = request.rateGrace;
        options.maxBodyBytes = request.maxBytes;
        options.overBound = HttpResponseReader::OverBound::fail;
        options.readPieceBytes = request.readBufferBytes;
        auto exchange = httpExchange(get, std::move(options), &sink);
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
                throw ForeignFailure(url.host() + QStringLiteral(": ") + failure->message());
            case HttpFailure::sink:
                throw ForeignFailure(failure->message());
            case HttpFailure::idle:
                throw downloadFailed(QStringLiteral("no data received for ") + describeDuration(request.idleTimeout));
            case HttpFailure::timeout:
                throw downloadFailed(QStringLiteral("not complete within ") + describeDuration(request.totalTimeout));
            case HttpFailure::bodyTooLarge:
                throw downloadFailed(QStringLiteral("larger than %1 bytes").arg(request.maxBytes));
            default:
                throw downloadFailed(failure->message());
            }
        }
        const int status = response->head.status;
        if (!isRedirect(status)) {
            if (status != 200)
                throw downloadFailed(QStringLiteral("HTTP %1").arg(status));
            break;
        }
        // Redirects are followed on https only, a few times at most.
        const QUrl next =
            url.resolved(QUrl(QString::fromUtf8(response->head.value("Location").value_or(QByteArray())), QUrl::StrictMode));
        if (!response->head.value("Location") || !next.isValid())
            throw downloadFailed(QStringLiteral("HTTP %1 without a valid Location").arg(status));
        if (next.scheme() != QLatin1String("https"))
            throw downloadFailed(QStringLiteral("redirected to %1, which is not https").arg(next.toDisplayString()));
        if (redirects == maxRedirects)
            throw downloadFailed(QStringLiteral("too many redirects"));
        url = next;
    }
    if (const std::optional<QString> failure = sink.finish(request.localPath))
        throw ForeignFailure(*failure);
    co_return request.localPath;
}

QCoro::Task<> waitForFile(QString path, int checks, std::chrono::milliseconds interval,
                          std::function<bool(const QString&)> exists)
{
    if (!exists)
        exists = [](const QString& file) { return QFileInfo::exists(file); };
    EventWaiterPtr waiter = makeEventWaiter();
    for (int check = 0; check < checks; ++check) {
        if (exists(path))
            co_return;
        co_await waiter->until(QDeadlineTimer(interval, Qt::PreciseTimer));
    }
    throw InstallException(path + QStringLiteral(" was not found after installation."));
}

QCoro::Task<> runElevatedMacOS(HostCall hostCall, QString channel, QString command, QString step, QString prompt)
{
    // No argument can carry a NUL, so such a line would reach the shell cut short.
    if (command.contains(QChar(u'\0')))
        throw InstallException(step + QStringLiteral(" failed: the command line contains a NUL character"));
    if (!hostCall)
        throw ForeignFailure(noImplementation(channel));
    auto call = hostCall(channel, QStringLiteral("run"),
                         QCborMap{{QStringLiteral("command"), command}, {QStringLiteral("prompt"), prompt}});
    const toolkit::MethodResult result = co_await call;
    if (result.isError())
        throw InstallException(step + QStringLiteral(" failed: ") + result.message);
    if (result.isNotImplemented())
        throw ForeignFailure(noImplementation(channel));
}

std::optional<PkgutilSignature> parsePkgutilSignature(QStringView output)
{
    QList<QStringView> lines = output.split(u'\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty())
        return std::nullopt;

    static const QRegularExpression packageLine(QStringLiteral("^Package \"[^\"]+\":$"));
    static const QRegularExpression fieldLine(QStringLiteral("^ +([A-Za-z][A-Za-z0-9 ]*): (.+)$"));
    static const QRegularExpression chainLine(QStringLiteral("^ +Certificate Chain:$"));
    static const QRegularExpression entryLine(QStringLiteral("^( +)([1-9][0-9]*)\\. (\\S.*)$"));
    static const QRegularExpression detailLine(QStringLiteral("^( +)\\S"));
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
        if (entry.hasMatch() && (entryIndent < 0 || entry.capturedLength(1) == entryIndent)) {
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
    if (entries == 0)
        return std::nullopt;
    return signature;
}

std::optional<QString> pkgutilSignatureProblem(int exitCode, QStringView output, QStringView teamId)
{
    if (teamId.isEmpty())
        return QStringLiteral("no team ID is configured to check it against");
    const std::optional<PkgutilSignature> signature = parsePkgutilSignature(output);
    if (exitCode != 0) {
        if (signature)
            return QStringLiteral("it is not validly signed (%1)").arg(signature->status);
        return QStringLiteral("it is not validly signed (exit status %1)").arg(exitCode);
    }
    if (!signature)
        return QStringLiteral("pkgutil's output is not in the expected form");
    if (signature->status != developerIdStatus)
        return QStringLiteral("it is not signed with a Developer ID (%1)").arg(signature->status);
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

QCoro::Task<> checkPackage(QString packagePath, QString pkgutilPath, QString spctlPath, QString teamId,
                           std::chrono::milliseconds timeout)
{
    const QString fileName = QFileInfo(packagePath).fileName();
    const auto toolFailed = [&](const QString& check, const ToolRun& run) -> std::optional<QString> {
        if (!run.started)
            return QStringLiteral("%1 could not be run to check %2: %3").arg(check, fileName, run.errorString);
        if (run.timedOut)
            return QStringLiteral("%1 did not finish checking %2 within %3")
                .arg(check, fileName, describeDuration(timeout));
        if (run.crashed)
            return QStringLiteral("%1 crashed while checking %2").arg(check, fileName);
        return std::nullopt;
    };

    const QString pkgutil = QStringLiteral("pkgutil --check-signature");
    auto signatureRun = runTool(pkgutilPath, {QStringLiteral("--check-signature"), packagePath}, timeout);
    const ToolRun signature = co_await signatureRun;
    if (const auto failed = toolFailed(pkgutil, signature))
        throw InstallException(*failed);
    if (const auto problem = pkgutilSignatureProblem(signature.exitCode, signature.standardOutput, teamId))
        throw InstallException(QStringLiteral("%1 rejected %2: %3").arg(pkgutil, fileName, *problem));

    const QString spctl = QStringLiteral("spctl --assess");
    auto assessRun = runTool(
        spctlPath, {QStringLiteral("--assess"), QStringLiteral("--type"), QStringLiteral("install"), packagePath},
        timeout);
    const ToolRun assessment = co_await assessRun;
    if (const auto failed = toolFailed(spctl, assessment))
        throw InstallException(*failed);
    if (assessment.exitCode != 0) {
        // spctl explains itself on standard error: "PATH: rejected", then the source.
        QString why = firstLine(assessment.standardError + QLatin1Char('\n') + assessment.standardOutput);
        if (why.isEmpty())
            why = QStringLiteral("exit status %1").arg(assessment.exitCode);
        throw InstallException(QStringLiteral("%1 rejected %2: %3").arg(spctl, fileName, why));
    }
}

} // namespace detail

} // namespace quorvane
