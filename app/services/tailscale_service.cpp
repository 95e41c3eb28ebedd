#include "app/services/tailscale_service.h"

#include "app/services/event_waiter.h"
#include "build_settings.h"

#include <QCborMap>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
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
    const auto downloadFailed = [&fileName](const QString& why) {
        return InstallException(QStringLiteral("Failed to download %1 (%2)").arg(fileName, why));
    };

    // Our own client for this one request, never destroyed while the reply is waited on.
    std::unique_ptr<QNetworkAccessManager, DeleteLater> manager(new QNetworkAccessManager);
    QNetworkRequest httpRequest(request.url);
    // Redirects are followed, but never from https to http.
    httpRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (request.tlsConfiguration)
        httpRequest.setSslConfiguration(*request.tlsConfiguration);
    const QPointer<QNetworkReply> reply = manager->get(httpRequest);
    // The reply stops reading from the network while this much lies unread: the package passes
    // through memory a slice at a time.
    reply->setReadBufferSize(request.readBufferBytes);
    struct AbortOnExit {
        QPointer<QNetworkReply> reply;
        ~AbortOnExit()
        {
            // A reply that already holds an error (a 404 with its body still coming) goes with its
            // manager; a second error on it is a Qt warning, nothing more.
            if (reply && !reply->isFinished() && reply->error() == QNetworkReply::NoError)
                reply->abort();
        }
    } abortOnExit{reply};

    EventWaiterPtr waiter = makeEventWaiter();
    waiter->watch(reply.data(), &QIODevice::readyRead);
    waiter->watch(reply.data(), &QNetworkReply::finished);

    // Written under a fresh name in the same folder and renamed over the local path when complete.
    // QSaveFile is not enough here: it writes through a symlink planted at its path.
    std::unique_ptr<QTemporaryFile> file;
    qint64 written = 0;
    qint64 declaredLength = -1;
    QDeadlineTimer idle(request.idleTimeout);
    for (;;) {
        // The status is final once body bytes arrive or the reply ends (redirects are behind us).
        if (!file && (reply->bytesAvailable() > 0 || reply->isFinished())) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                throw ForeignFailure(reply->errorString());
            if (status.toInt() != 200)
                throw downloadFailed(QStringLiteral("HTTP %1").arg(status.toInt()));
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid()) {
                declaredLength = length.toLongLong();
                if (declaredLength > request.maxBytes)
                    throw downloadFailed(QStringLiteral("larger than %1 bytes").arg(request.maxBytes));
            }
            file = std::make_unique<QTemporaryFile>(QFileInfo(request.localPath).absolutePath() + QLatin1Char('/') +
                                                    fileName + QStringLiteral(".XXXXXX"));
            if (!file->open())
                throw ForeignFailure(file->errorString());
        }
        if (file) {
            while (reply->bytesAvailable() > 0) {
                const QByteArray chunk = reply->read(qMin<qint64>(reply->bytesAvailable(), 256 << 10));
                if (written + chunk.size() > request.maxBytes)
                    throw downloadFailed(QStringLiteral("larger than %1 bytes").arg(request.maxBytes));
                if (file->write(chunk) != chunk.size())
                    throw ForeignFailure(file->errorString());
                written += chunk.size();
                idle = QDeadlineTimer(request.idleTimeout);
            }
            // On disk as it arrives, not in the file's own buffer.
            if (!file->flush())
                throw ForeignFailure(file->errorString());
        }
        if (reply->isFinished())
            break;
        if (idle.hasExpired())
            throw downloadFailed(QStringLiteral("no data received for ") + describeDuration(request.idleTimeout));
        co_await waiter->until(idle);
    }

    if (reply->error() != QNetworkReply::NoError)
        throw ForeignFailure(reply->errorString());
    if (declaredLength >= 0 && written != declaredLength)
        throw downloadFailed(QStringLiteral("the body ended after %1 of %2 bytes").arg(written).arg(declaredLength));
    // Asking for the name gives the still unnamed file (O_TMPFILE) its random one in the folder.
    const QByteArray from = QFile::encodeName(file->fileName());
    file->close();
    if (file->error() != QFileDevice::NoError)
        throw ForeignFailure(file->errorString());
    // rename(2) replaces whatever entry has the name, a symlink included, and never follows it.
    const QByteArray to = QFile::encodeName(request.localPath);
    if (std::rename(from.constData(), to.constData()) != 0) {
        const int error = errno;
        throw ForeignFailure(QStringLiteral("Cannot replace %1: %2")
                                 .arg(request.localPath, QString::fromLocal8Bit(std::strerror(error))));
    }
    file->setAutoRemove(false);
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
