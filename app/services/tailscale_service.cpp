#include "app/services/tailscale_service.h"

#include "app/services/event_waiter.h"
#include "build_settings.h"

#include <QDir>
#include <QFileInfo>

#include <memory>

namespace quorvane {

namespace {

const QString packageFileName = QStringLiteral("Tailscale.pkg");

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

QString workFolder(const TailscaleOptions& options)
{
    return options.downloadDirectory.isEmpty() ? QDir::tempPath() : options.downloadDirectory;
}

// The package at the local path, checked, with the hash of the bytes that were checked.
QCoro::Task<> downloadAndCheck(TailscaleOptions options, detail::DownloadedPackage* package)
{
    detail::DownloadRequest request;
    request.url = options.packageUrl;
    request.localPath = workFolder(options) + QLatin1Char('/') + packageFileName;
    request.tlsConfiguration = options.tlsConfiguration;
    request.idleTimeout = options.downloadIdleTimeout;
    request.totalTimeout = options.downloadTimeout;
    request.minimumBytesPerSecond = options.downloadMinimumBytesPerSecond;
    request.rateGrace = options.downloadRateGrace;
    request.maxBytes = options.maxPackageBytes;
    request.readBufferBytes = options.readBufferBytes;
    request.onProgress = options.onDownloadProgress;
    auto fetched = detail::downloadFile(std::move(request));
    *package = co_await fetched;
    auto checked = detail::checkPackage(package->path, options.pkgutilPath, options.spctlPath, options.teamId,
                                        options.checkTimeout);
    co_await checked;
}

// The key's file lives exactly as long as this step, whatever its outcome; a step that outlives a
// dropped stream still runs to its end and takes the file with it.
QCoro::Task<> connectStep(TailscaleOptions options, QString routes, QString authKey, QString hostname,
                          QString loginServer, QString prompt)
{
    const std::unique_ptr<detail::AuthKeyFile> keyFile = detail::AuthKeyFile::create(workFolder(options), authKey);
    const QString command =
        detail::buildConnectCommand(options.programPath, loginServer, keyFile->path(), routes, hostname);
    auto connected =
        detail::runElevatedMacOS(options.hostCall, options.channel, command, QStringLiteral("tailscale up"), prompt);
    co_await connected;
}

// The run itself: every step is sequential, and a failure ends it with one error event.
QCoro::AsyncGenerator<InstallEvent> run(TailscaleOptions options, QString routes, QString authKey, QString hostname,
                                        QString loginServer, QString connectPrompt, QString installPrompt)
{
    co_yield stageEvent(InstallStage::downloading);

    detail::DownloadedPackage package;
    auto downloaded = attempt(downloadAndCheck(options, &package));
    std::exception_ptr failure = (co_await downloaded).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }

    co_yield stageEvent(InstallStage::installing);
    // Root installs a copy it made itself, and only if it is the package that was checked.
    auto installed = attempt(
        detail::runElevatedMacOS(options.hostCall, options.channel,
                                 detail::buildInstallCommand(package.path, package.sha256, options.installTools),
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
    auto connected = attempt(connectStep(options, routes, authKey, hostname, loginServer, connectPrompt));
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

} // namespace detail

} // namespace quorvane
