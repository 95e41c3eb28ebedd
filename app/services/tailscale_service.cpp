#include "app/services/tailscale_service.h"

#include "app/services/event_waiter.h"
#include "app/utils/off_thread.h"
#include "build_settings.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorotimer.h>

#include <algorithm>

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
    event.output = failureOutput(failure);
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
    // A fresh folder of the person's own: root takes the package from there.
    std::shared_ptr<detail::PrivateFolder> folder =
        detail::PrivateFolder::create(workFolder(options), QStringLiteral("download"));
    detail::DownloadRequest request;
    request.url = options.packageUrl;
    request.localPath = folder->path() + QLatin1Char('/') + packageFileName;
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
    package->folder = std::move(folder);
    auto checked = detail::checkPackage(package->path, options.pkgutilPath, options.spctlPath, options.teamId,
                                        options.checkTimeout);
    co_await checked;
}

// "10 minutes", "90 seconds", "500 ms": for the texts of failures.
QString describeWait(std::chrono::milliseconds wait)
{
    using namespace std::chrono;
    const auto counted = [](qint64 count, const char* unit) {
        return QStringLiteral("%1 %2%3").arg(count).arg(QLatin1String(unit),
                                                        count == 1 ? QString() : QStringLiteral("s"));
    };
    if (wait >= minutes(1) && wait % minutes(1) == milliseconds(0))
        return counted(duration_cast<minutes>(wait).count(), "minute");
    if (wait >= seconds(1) && wait % seconds(1) == milliseconds(0))
        return counted(duration_cast<seconds>(wait).count(), "second");
    return QStringLiteral("%1 ms").arg(wait.count());
}

// The file's folder named without links, where it has one; the path as it is otherwise.
QString withoutLinks(const QString& file)
{
    const QFileInfo info(file);
    const QString folder = QFileInfo(info.path()).canonicalFilePath();
    return folder.isEmpty() ? file : folder + QLatin1Char('/') + info.fileName();
}

const QString connectStepName = QStringLiteral("tailscale up");

// A text taken from the program's output is cut short; the output itself goes to the report.
[[noreturn]] void connectFailed(const QString& why, const QString& output = QString(),
                                FailureKind kind = FailureKind::connectFailed)
{
    throw InstallException(connectStepName + QStringLiteral(" failed: ") + toolkit::excerpt(why), kind, output);
}

// The program says it did not start as itself: the VPN configuration's refusal has its own steps.
FailureKind startFailureKind(QStringView output)
{
    return vpnclient::waitsForVpnConfiguration(output) ? FailureKind::vpnConfigurationRefused
                                                       : FailureKind::appStartFailed;
}

// Root runs the program only after its own checks of the program's folders, with a clean
// environment; the key's file lives exactly as long as this step, whatever its outcome. A step that
// outlives a dropped stream still runs to its end and takes the file with it.
QCoro::Task<> connectElevated(TailscaleOptions options, QString program, ConnectRequest request)
{
    const std::unique_ptr<detail::AuthKeyFile> keyFile =
        detail::AuthKeyFile::create(workFolder(options), request.authKey);
    detail::ConnectCommand command;
    command.program = program;
    command.ownerUid = options.programOwnerUid;
    // Named without links (the Mac's temporary folder is under the link /var): root enters the
    // folder only when it is the one named.
    command.keyFile = withoutLinks(keyFile->path());
    if (!options.connectFolderTemplate.isEmpty())
        command.folderTemplate = options.connectFolderTemplate;
    command.upArguments =
        detail::upArguments(request.loginServer, command.keyFile, request.routes, request.hostname, options.upTimeout);
    auto connected = detail::runElevatedMacOS(options.hostCall, options.channel, detail::buildConnectCommand(command),
                                              connectStepName, request.connectPrompt, FailureKind::connectFailed);
    const QString output = co_await connected;
    // The exit status said yes; the app's binary says so even when it never ran as the program.
    if (const std::optional<QString> failure = vpnclient::startFailure(output))
        connectFailed(*failure, output, startFailureKind(output));
}

// What the service says after `up`: only Running is success.
QCoro::Task<> judgeConnection(TailscaleOptions options, QString program, QString upOutput)
{
    auto probing = detail::probeService(options, program);
    const detail::ServiceProbe probe = co_await probing;
    if (probe.startFailure)
        connectFailed(*probe.startFailure, probe.output, startFailureKind(probe.output));
    const QString said = vpnclient::lastMessage(upOutput);
    if (!probe.status)
        connectFailed(!said.isEmpty() ? said : vpnclient::lastMessage(probe.output),
                      !said.isEmpty() ? upOutput : probe.output);
    const QString state = probe.status->backendState;
    if (state == QLatin1String("Running"))
        co_return;
    if (state == QLatin1String("NeedsMachineAuth"))
        connectFailed(QStringLiteral("the control server has to approve this computer before it can connect "
                                     "(NeedsMachineAuth)"),
                      upOutput, FailureKind::needsMachineAuth);
    connectFailed(!said.isEmpty() ? said : QStringLiteral("the client is in the state %1, not Running").arg(state),
                  upOutput);
}

// On the Mac the program runs as the person: the service accepts it by a token, not by who runs it.
// Where it refuses them anyway, root runs it after its checks.
QCoro::Task<> connectAsPerson(TailscaleOptions options, QString program, ConnectRequest request)
{
    bool denied = false;
    {
        const std::unique_ptr<detail::AuthKeyFile> keyFile =
            detail::AuthKeyFile::create(workFolder(options), request.authKey);
        const QProcessEnvironment environment = vpnclient::programEnvironment();
        auto loggingOut =
            vpnclient::runTool(program, {QStringLiteral("logout")}, options.clientCallTimeout, environment);
        const vpnclient::ToolResult logout = co_await loggingOut;
        if (!logout.started || logout.overCap)
            connectFailed(vpnclient::toolFailureText(logout), logout.output());
        if (const std::optional<QString> failure = vpnclient::startFailure(logout.output()))
            connectFailed(*failure, logout.output(), startFailureKind(logout.output()));
        denied = vpnclient::accessDenied(logout.output());
        if (!denied) {
            // As in the elevated line: the logout's outcome does not stop the up.
            QStringList arguments{QStringLiteral("up")};
            arguments << detail::upArguments(request.loginServer, keyFile->path(), request.routes, request.hostname,
                                             options.upTimeout);
            auto upping =
                vpnclient::runTool(program, arguments, options.upTimeout + options.clientCallTimeout, environment);
            const vpnclient::ToolResult up = co_await upping;
            if (!up.started || up.overCap)
                connectFailed(vpnclient::toolFailureText(up), up.output());
            if (up.timedOut)
                connectFailed(QStringLiteral("it did not end within %1")
                                  .arg(describeWait(options.upTimeout + options.clientCallTimeout)),
                              up.output());
            if (const std::optional<QString> failure = vpnclient::startFailure(up.output()))
                connectFailed(*failure, up.output(), startFailureKind(up.output()));
            denied = vpnclient::accessDenied(up.output());
            if (!denied) {
                auto judged = judgeConnection(options, program, up.output());
                co_await judged;
                co_return;
            }
        }
    }
    auto elevated = connectElevated(options, program, request);
    co_await elevated;
    auto judged = judgeConnection(options, program, QString());
    co_await judged;
}

QCoro::Task<> startApp(TailscaleOptions options)
{
    auto opening =
        vpnclient::runTool(options.openPath, {QStringLiteral("-a"), options.appBundle}, options.clientCallTimeout);
    const vpnclient::ToolResult opened = co_await opening;
    if (!opened.started || opened.timedOut || opened.overCap || opened.exitCode != 0) {
        QString why = vpnclient::toolFailureText(opened);
        // Only a plain failing exit that said nothing: a hang or a crash keeps toolFailureText's words.
        if (opened.started && !opened.overCap && !opened.timedOut && !opened.crashed &&
            vpnclient::lastMessage(opened.output()).isEmpty())
            why = QStringLiteral("it did not start the app (exit status %1)").arg(opened.exitCode);
        throw InstallException(QStringLiteral("open -a %1 failed: %2").arg(options.appBundle, why),
                               FailureKind::appStartFailed, opened.output());
    }
}

// What the system says is awaited now, with the pane that holds it.
QCoro::Task<ApprovalGuidance> currentGuidance(TailscaleOptions options, bool waitsForConfiguration)
{
    ApprovalGuidance guidance;
    guidance.macOSMajor = options.macOSMajor;
    guidance.pane = vpnclient::settingsPane(options.macOSMajor);
    auto listing =
        vpnclient::runTool(options.systemExtensionsCtlPath, {QStringLiteral("list")}, options.clientCallTimeout);
    const vpnclient::ToolResult listed = co_await listing;
    const std::optional<vpnclient::SystemExtension> extension =
        vpnclient::clientExtension(vpnclient::parseSystemExtensions(listed.standardOutput), options.teamId);
    if (extension)
        guidance.extensionLine = extension->line;
    guidance.awaited = vpnclient::awaitedApproval(extension);
    if (guidance.awaited == AwaitedApproval::unknown && waitsForConfiguration)
        guidance.awaited = AwaitedApproval::vpnConfiguration;
    // The extension is on: what is left is in the VPN pane, not the extensions' one.
    if (guidance.awaited == AwaitedApproval::vpnConfiguration)
        guidance.pane = vpnclient::vpnConfigurationPane(options.macOSMajor);
    co_return guidance;
}

QString awaitedText(const std::optional<ApprovalGuidance>& guidance)
{
    if (guidance && guidance->awaited == AwaitedApproval::systemExtension)
        return QStringLiteral("; its system extension is still waiting for approval in System Settings");
    if (guidance && guidance->awaited == AwaitedApproval::vpnConfiguration)
        return QStringLiteral("; its VPN configuration has not been allowed");
    return QString();
}

InstallEvent failureEvent(const QString& text, FailureKind kind,
                          std::optional<ApprovalGuidance> approval = std::nullopt)
{
    InstallEvent event = errorEvent(std::make_exception_ptr(InstallException(text, kind)));
    event.approval = std::move(approval);
    return event;
}

QCoro::Task<> install(TailscaleOptions options, detail::DownloadedPackage package, QString prompt,
                      std::optional<InstallKeepAwake> keepAwake = std::nullopt)
{
    // Root installs a copy it made itself, and only if it is the package that was checked.
    QString command = detail::buildInstallCommand(
        {withoutLinks(package.path), package.sha256, package.size, options.teamId}, options.installTools);
    // One password for both, and a prompt that says both.
    if (keepAwake) {
        command = detail::withKeepAwake(command, keepAwake->command);
        prompt = keepAwake->prompt;
    }
    auto installed = detail::runElevatedMacOS(options.hostCall, options.channel, command, QStringLiteral("installer"),
                                              prompt, FailureKind::installFailed);
    co_await installed;
}

// The person's choice as the install starts; a choice that cannot be had is no choice.
QCoro::Task<std::optional<InstallKeepAwake>> keepAwakeChoice(ConnectRequest request)
{
    if (!request.keepAwakeOnInstall)
        co_return std::nullopt;
    try {
        auto asking = request.keepAwakeOnInstall();
        co_return co_await asking;
    } catch (...) {
        co_return std::nullopt;
    }
}

QCoro::Task<> findInto(TailscaleOptions options, detail::FoundClient* client)
{
    auto finding = detail::findClient(options);
    *client = co_await finding;
}

// The open-source client's run, the installer's own order: download, checks, elevated install, the
// program awaited, the elevated connect.
QCoro::AsyncGenerator<InstallEvent> runOpenSource(TailscaleOptions options, ConnectRequest request)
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
    auto choosing = keepAwakeChoice(request);
    const std::optional<InstallKeepAwake> keepAwake = co_await choosing;
    auto installed = attempt(install(options, package, request.installPrompt, keepAwake));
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

    co_yield stageEvent(InstallStage::connecting, request.loginServer);
    // Resolved first: root checks and runs the file itself, never a link to it.
    QString program = vpnclient::resolvedProgram(options.programPath);
    if (program.isEmpty())
        program = options.programPath;
    auto connected = attempt(connectElevated(options, program, request));
    failure = (co_await connected).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }

    co_yield stageEvent(InstallStage::advertisingRoutes, request.routes);
    co_yield stageEvent(InstallStage::done);
}

// Starts the app (the package does not, and only the running app asks for its approvals) and waits
// for its service, with the guidance once it has not answered for a while. Ends with an error
// event, or without one once the service answers or the listener has gone (stillWanted false).
QCoro::AsyncGenerator<InstallEvent> startAndAwaitService(TailscaleOptions options, QString program,
                                                         std::function<bool()> stillWanted)
{
    auto started = attempt(startApp(options));
    std::exception_ptr failure = (co_await started).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }
    const QDeadlineTimer limit(options.serviceWait);
    const QDeadlineTimer guidanceAt(options.guidanceDelay);
    std::optional<ApprovalGuidance> shown;
    while (true) {
        if (stillWanted && !stillWanted())
            co_return;
        auto probing = detail::probeService(options, program);
        const detail::ServiceProbe probe = co_await probing;
        if (probe.status)
            co_return;
        if (probe.startFailure && !probe.waitsForConfiguration) {
            InstallEvent event =
                failureEvent(QStringLiteral("tailscale status failed: ") + toolkit::excerpt(*probe.startFailure),
                             FailureKind::appStartFailed, shown);
            event.output = probe.output;
            co_yield event;
            co_return;
        }
        if (guidanceAt.hasExpired()) {
            auto asking = currentGuidance(options, probe.waitsForConfiguration);
            const ApprovalGuidance guidance = co_await asking;
            if (shown != guidance) {
                shown = guidance;
                InstallEvent event = stageEvent(InstallStage::awaitingApproval);
                event.approval = guidance;
                co_yield event;
            }
        }
        if (limit.hasExpired()) {
            QString text = QStringLiteral("the secure connection service (Tailscale) did not answer within %1")
                               .arg(describeWait(options.serviceWait)) +
                           awaitedText(shown);
            const QString said = vpnclient::lastMessage(probe.output);
            if (!said.isEmpty())
                text += QStringLiteral(" (") + toolkit::excerpt(said) + QLatin1Char(')');
            const bool configuration =
                (shown && shown->awaited == AwaitedApproval::vpnConfiguration) || probe.waitsForConfiguration;
            InstallEvent event = failureEvent(
                text, configuration ? FailureKind::vpnConfigurationRefused : FailureKind::approvalTimedOut, shown);
            event.output = probe.output;
            co_yield event;
            co_return;
        }
        co_await QCoro::sleepFor(std::min(options.servicePollInterval,
                                          std::chrono::milliseconds(std::max<qint64>(1, limit.remainingTime()))));
    }
}

// The Mac's run: the client found first; if needed the package installed and the app started; the
// service awaited while the person approves it; the connection made as the person.
QCoro::AsyncGenerator<InstallEvent> runMac(TailscaleOptions options, ConnectRequest request)
{
    detail::FoundClient client;
    auto finding = attempt(findInto(options, &client));
    std::exception_ptr failure = (co_await finding).failure;
    if (failure) {
        co_yield errorEvent(failure);
        co_return;
    }
    if (client.kind == ClientKind::appStore || client.kind == ClientKind::openSourceDaemon) {
        InstallEvent event = failureEvent(
            client.kind == ClientKind::appStore
                ? QStringLiteral("the App Store version of Tailscale is installed at %1; the secure connection "
                                 "software cannot be installed over it")
                      .arg(options.appBundle)
                : QStringLiteral("the open-source Tailscale service (tailscaled) is set up on this Mac; it cannot "
                                 "run beside the secure connection software"),
            FailureKind::unknown);
        event.conflict = client.kind;
        co_yield event;
        co_return;
    }

    bool answering = false;
    if (client.kind == ClientKind::standalone) {
        co_yield stageEvent(InstallStage::clientFound, options.appBundle);
        auto probing = detail::probeService(options, client.program);
        const detail::ServiceProbe probe = co_await probing;
        answering = probe.status.has_value();
        if (probe.startFailure && !probe.waitsForConfiguration) {
            InstallEvent event = failureEvent(QStringLiteral("tailscale status failed: ") +
                                                  toolkit::excerpt(*probe.startFailure),
                                              FailureKind::appStartFailed);
            event.output = probe.output;
            co_yield event;
            co_return;
        }
        if (!answering)
            co_yield stageEvent(InstallStage::waitingForService);
    } else {
        co_yield stageEvent(InstallStage::downloading);
        detail::DownloadedPackage package;
        auto downloaded = attempt(downloadAndCheck(options, &package));
        failure = (co_await downloaded).failure;
        if (failure) {
            co_yield errorEvent(failure);
            co_return;
        }

        co_yield stageEvent(InstallStage::installing);
        auto choosing = keepAwakeChoice(request);
        const std::optional<InstallKeepAwake> keepAwake = co_await choosing;
        auto installed = attempt(install(options, package, request.installPrompt, keepAwake));
        failure = (co_await installed).failure;
        if (failure) {
            co_yield errorEvent(failure);
            co_return;
        }

        co_yield stageEvent(InstallStage::waitingForService);
        // The app's own binary, not the wrapper the package may leave in /usr/local/bin.
        auto appeared = attempt(detail::waitForFile(vpnclient::bundleProgram(options.appBundle), options.programChecks,
                                                    options.programCheckInterval));
        failure = (co_await appeared).failure;
        if (failure) {
            co_yield errorEvent(failure);
            co_return;
        }
        auto refinding = attempt(findInto(options, &client));
        failure = (co_await refinding).failure;
        if (failure) {
            co_yield errorEvent(failure);
            co_return;
        }
        if (client.kind != ClientKind::standalone) {
            co_yield failureEvent(
                QStringLiteral("%1 is not the secure connection software after installation").arg(options.appBundle),
                FailureKind::installFailed);
            co_return;
        }
    }

    if (!answering) {
        auto waiting = startAndAwaitService(options, client.program, request.stillWanted);
        auto it = co_await waiting.begin();
        for (; it != waiting.end(); co_await ++it) {
            InstallEvent event = *it;
            co_yield event;
            if (event.stage == InstallStage::error)
                co_return;
        }
        if (request.stillWanted && !request.stillWanted())
            co_return;
    }

    co_yield stageEvent(InstallStage::connecting, request.loginServer);
    auto connected = attempt(connectAsPerson(options, client.program, request));
    failure = (co_await connected).failure;
    if (failure) {
        InstallEvent event = errorEvent(failure);
        // A VPN configuration refused at the connection has the same steps as during the wait.
        if (failureKind(failure) == FailureKind::vpnConfigurationRefused)
            event.approval = ApprovalGuidance{options.macOSMajor, vpnclient::vpnConfigurationPane(options.macOSMajor),
                                              AwaitedApproval::vpnConfiguration, QString()};
        co_yield event;
        co_return;
    }

    co_yield stageEvent(InstallStage::advertisingRoutes, request.routes);
    co_yield stageEvent(InstallStage::done);
}

// A later start's "Start Tailscale": the installed app started and awaited as a first run does.
QCoro::AsyncGenerator<InstallEvent> startClientRun(TailscaleOptions options, std::function<bool()> stillWanted)
{
    co_yield stageEvent(InstallStage::waitingForService);
    const QString program = vpnclient::resolvedProgram(vpnclient::bundleProgram(options.appBundle));
    if (program.isEmpty()) {
        co_yield failureEvent(QStringLiteral("%1 is not installed").arg(options.appBundle),
                              FailureKind::appStartFailed);
        co_return;
    }
    auto waiting = startAndAwaitService(options, program, stillWanted);
    auto it = co_await waiting.begin();
    for (; it != waiting.end(); co_await ++it) {
        InstallEvent event = *it;
        co_yield event;
        if (event.stage == InstallStage::error)
            co_return;
    }
    if (stillWanted && !stillWanted())
        co_return;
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
    case InstallStage::clientFound:
        return QStringLiteral("InstallStage.clientFound");
    case InstallStage::awaitingApproval:
        return QStringLiteral("InstallStage.awaitingApproval");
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

InstallFlow TailscaleOptions::defaultFlow()
{
    return QByteArrayView(build::vpnClientFlow) == "mac" ? InstallFlow::mac : InstallFlow::openSource;
}

QStringList TailscaleOptions::defaultDaemonMarkers()
{
    // The daemon's own launchd job and Homebrew's; a person's own Homebrew job lives in their home.
    return {QStringLiteral("/Library/LaunchDaemons/com.tailscale.tailscaled.plist"),
            QStringLiteral("/Library/LaunchDaemons/homebrew.mxcl.tailscale.plist"),
            QDir::homePath() + QStringLiteral("/Library/LaunchAgents/homebrew.mxcl.tailscale.plist")};
}

QString clientProgram(const TailscaleOptions& options)
{
    return vpnclient::resolvedProgram(options.flow == InstallFlow::mac ? vpnclient::bundleProgram(options.appBundle)
                                                                       : options.programPath);
}

TailscaleService::TailscaleService(TailscaleOptions options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
}

TailscaleService::~TailscaleService() = default;

QCoro::AsyncGenerator<InstallEvent> TailscaleService::installAndConnect(ConnectRequest request) const
{
    if (m_options.flow == InstallFlow::mac)
        return runMac(m_options, std::move(request));
    return runOpenSource(m_options, std::move(request));
}

QCoro::AsyncGenerator<InstallEvent> TailscaleService::startClient(std::function<bool()> stillWanted) const
{
    return startClientRun(m_options, std::move(stillWanted));
}

QCoro::Task<bool> TailscaleService::openSettingsPane(QUrl pane) const
{
    auto opening =
        vpnclient::runTool(m_options.openPath, {pane.toString(QUrl::FullyEncoded)}, m_options.clientCallTimeout);
    const vpnclient::ToolResult opened = co_await opening;
    co_return opened.started && !opened.timedOut && opened.exitCode == 0;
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
    throw InstallException(path + QStringLiteral(" was not found after installation."), FailureKind::installFailed);
}

QCoro::Task<FoundClient> findClient(TailscaleOptions options)
{
    // The daemon first: beside it even a working app is no good.
    for (const QString& marker : options.daemonMarkers)
        if (QFileInfo::exists(marker))
            co_return FoundClient{ClientKind::openSourceDaemon, QString()};
    if (!options.pgrepPath.isEmpty()) {
        auto looking = vpnclient::runTool(options.pgrepPath, {QStringLiteral("-x"), QStringLiteral("tailscaled")},
                                          options.clientCallTimeout);
        const vpnclient::ToolResult running = co_await looking;
        if (running.started && !running.timedOut && running.exitCode == 0)
            co_return FoundClient{ClientKind::openSourceDaemon, QString()};
    }

    const QString program = vpnclient::resolvedProgram(vpnclient::bundleProgram(options.appBundle));
    const QString plistPath = options.appBundle + QStringLiteral("/Contents/Info.plist");
    std::optional<QByteArray> read = program.isEmpty() ? std::nullopt : vpnclient::readPlainFile(plistPath, 1 << 20);
    if (!read)
        co_return FoundClient{};
    QByteArray content = std::move(*read);
    // A bundle's Info.plist may be in the binary form, which plutil turns into XML.
    if (content.startsWith("bplist")) {
        auto converting = vpnclient::runTool(
            options.plutilPath,
            {QStringLiteral("-convert"), QStringLiteral("xml1"), QStringLiteral("-o"), QStringLiteral("-"), plistPath},
            options.clientCallTimeout);
        content = (co_await converting).standardOutput.toUtf8();
    }
    const ClientKind kind =
        vpnclient::kindOfBundle(vpnclient::plistString(content, u"CFBundleIdentifier").value_or(QString()));
    // Another app at that path is the package's to replace.
    if (kind == ClientKind::none)
        co_return FoundClient{};
    co_return FoundClient{kind, program};
}

namespace {

ServiceProbe judgeProbe(const toolkit::ProcessOutcome& outcome, const QString& program)
{
    const vpnclient::ToolResult asked = vpnclient::toolResult(outcome);
    ServiceProbe probe;
    probe.output = asked.started ? asked.output() : asked.errorString;
    if (asked.crashed)
        probe.output += QStringLiteral("\n%1 crashed").arg(program);
    if (asked.overCap)
        probe.output += QStringLiteral("\n%1 printed far more than it should and was stopped").arg(program);
    probe.startFailure = vpnclient::startFailure(probe.output);
    probe.waitsForConfiguration = vpnclient::waitsForVpnConfiguration(probe.output);
    // Its JSON, but never when it also says it did not start as the program.
    if (!probe.startFailure && asked.exitCode == 0 && !asked.crashed && !asked.timedOut && !asked.overCap)
        probe.status = vpnclient::parseStatusJson(outcome.standardOutput);
    return probe;
}

} // namespace

QCoro::Task<ServiceProbe> probeService(TailscaleOptions options, QString program)
{
    // Asked every second while the approval is awaited; a tailnet's peers make the answer long.
    toolkit::ProcessRequest request;
    request.program = program;
    request.arguments = {QStringLiteral("status"), QStringLiteral("--json")};
    request.environment = vpnclient::programEnvironment();
    request.timeout = options.clientCallTimeout;
    request.outputCap = vpnclient::statusOutputCap;
    auto asking = toolkit::runProcess(std::move(request));
    toolkit::ProcessOutcome asked = co_await asking;
    if (asked.standardOutput.size() + asked.standardError.size() < offThreadBytes)
        co_return judgeProbe(asked, program);
    // Decoded and read off the UI thread.
    auto judging = offUiThread([asked = std::move(asked), program] { return judgeProbe(asked, program); });
    co_return co_await judging;
}

} // namespace detail

} // namespace quorvane
