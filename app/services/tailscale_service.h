#pragma once

// Downloads the VPN client's installer package, checks its signature, installs it with
// administrator rights through the host's elevated-shell channel, waits for the client's service
// and brings the client up as a subnet router. One run is one stream of InstallEvents.
//
// On a Mac a client that is already there is found first: the vendor's app, answering, is used as
// it is; one that cannot share the Mac with it (the App Store's build, the open-source daemon) is
// explained before anything is downloaded. After an install the app is started, and the person is
// guided through the approvals only they can give, until its service answers.

#include "app/services/elevated_steps.h"
#include "app/services/install_errors.h"
#include "app/services/vpn_client.h"
#include "app/services/vpn_package.h"
#include "build_settings.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

namespace quorvane {

enum class InstallStage {
    downloading,
    installing,
    waitingForService,
    connecting,
    advertisingRoutes,
    done,
    error,
    // A client is installed already: nothing is downloaded (message: the app's path).
    clientFound,
    // The service has not answered for a while: the person has to approve it (see InstallEvent::approval).
    awaitingApproval,
};

// "InstallStage." and the value's name.
QString toString(InstallStage stage);

// What the person is asked to do while the client waits for its approvals.
struct ApprovalGuidance {
    int macOSMajor = 15;
    // The settings pane that holds the system extension's switch or Allow button.
    QUrl pane;
    AwaitedApproval awaited = AwaitedApproval::unknown;
    // The client's line of `systemextensionsctl list`, for support; empty when none was listed.
    QString extensionLine;

    bool operator==(const ApprovalGuidance&) const = default;
};

struct InstallEvent {
    InstallStage stage = InstallStage::downloading;
    // connecting: the control server URL; advertisingRoutes: the route; error: the failure's description;
    // clientFound: the app's path.
    std::optional<QString> message;
    bool needsAdmin = false;
    // error events only.
    std::exception_ptr error;
    // awaitingApproval, and an error at the end of the wait for approval.
    std::optional<ApprovalGuidance> approval;
    // error events: what the program that failed printed (capped), for the support report.
    QString output;
    // An error because another client is installed: which one (none otherwise).
    ClientKind conflict = ClientKind::none;
};

// The person's choice, before an install, to keep the Mac awake too.
struct InstallKeepAwake {
    detail::KeepAwakeCommand command;
    // The installation prompt, then what else root does.
    QString prompt;
};

// One run's values: where the client connects, with what, and the texts of the password dialogs.
struct ConnectRequest {
    QString routes;
    QString authKey;
    QString hostname;
    QString loginServer;
    QString connectPrompt;
    QString installPrompt;
    // Asked between the polls of the wait for the service, which can last minutes with no event:
    // false ends the run there, without an event (the listener has gone). Empty: always wanted.
    std::function<bool()> stillWanted;
    // Asked when the install is about to start: what root also runs after it to keep the Mac
    // awake, with the password dialog's text that says both; nothing (or empty): the install alone.
    std::function<QCoro::Task<std::optional<InstallKeepAwake>>()> keepAwakeOnInstall;
};

struct TailscaleOptions {
    // https://{package host build setting}/stable/Tailscale-latest-macos.pkg
    QUrl packageUrl = defaultPackageUrl();
    // Where "Tailscale.pkg" and the auth key's private folder are written; empty means the system's
    // temporary directory (on a Mac the user's own).
    QString downloadDirectory;
    // The TLS configuration of the download; nothing means the system's (its trusted CAs).
    std::optional<QSslConfiguration> tlsConfiguration;
    // The download fails when no bytes arrive for this long,
    std::chrono::milliseconds downloadIdleTimeout{60000};
    // or when it comes slower than this on average once the grace is over (a server that drips a
    // byte now and then never trips the idle limit), or when it is not complete within the total.
    // 8 KiB/s is 64 kbit/s, slower than any office line that works; a real package of 50 MB would
    // take almost two hours at that rate, and about 7 minutes at 1 Mbit/s.
    qint64 downloadMinimumBytesPerSecond = 8 << 10;
    std::chrono::milliseconds downloadRateGrace{120000};
    std::chrono::milliseconds downloadTimeout{60 * 60000};
    // The package is bigger than any real one long before this; it bounds what a server can make us write.
    qint64 maxPackageBytes = qint64(1) << 30;
    // Bytes read and written at a time; the rest waits in the network. 64 KiB downloads fastest
    // here (bench/vpn): each piece is still in the cache when it is written.
    qint64 readBufferBytes = 64 << 10;
    // Told how far the download has got, about twice a second at most.
    std::function<void(const DownloadProgress&)> onDownloadProgress;

    // The signature checks run before anything is installed.
    QString pkgutilPath = QStringLiteral("/usr/sbin/pkgutil");
    QString spctlPath = QStringLiteral("/usr/sbin/spctl");
    // The Developer ID team that must have signed the package (build setting).
    QString teamId = defaultTeamId();
    std::chrono::milliseconds checkTimeout{120000};

    // What the install command runs as root.
    detail::InstallTools installTools;

    // Which client this computer gets (build setting; the lab runs the Mac's on Linux).
    InstallFlow flow = defaultFlow();

    // The open-source client's program, awaited after the install. The Mac's is the app's binary.
    QString programPath = QStringLiteral("/usr/local/bin/tailscale");
    // The install's result is checked this many times, this far apart.
    int programChecks = 20;
    std::chrono::milliseconds programCheckInterval{500};

    // The Mac's client and the system tools that tell about it.
    QString appBundle = QStringLiteral("/Applications/Tailscale.app");
    QString openPath = QStringLiteral("/usr/bin/open");
    QString systemExtensionsCtlPath = QStringLiteral("/usr/bin/systemextensionsctl");
    QString plutilPath = QStringLiteral("/usr/bin/plutil");
    QString pgrepPath = QStringLiteral("/usr/bin/pgrep");
    // Files that mean the open-source daemon is set up to run here (launchd jobs of its own or of Homebrew).
    QStringList daemonMarkers = defaultDaemonMarkers();
    int macOSMajor = vpnclient::currentMacOSMajor();
    // Each call of the program or a tool ends by this limit; `up` gets its own --timeout on top.
    std::chrono::milliseconds clientCallTimeout{15000};
    std::chrono::seconds upTimeout{60};
    // The service is asked this often, for this long at most: long enough for a person reading
    // the steps in System Settings. The guidance shows once it has not answered for guidanceDelay.
    std::chrono::milliseconds servicePollInterval{1000};
    std::chrono::milliseconds serviceWait{std::chrono::seconds(build::vpnServiceWaitSeconds)};
    std::chrono::milliseconds guidanceDelay{5000};
    // Who must own the program and every folder above it before root runs it (the elevated connect).
    QString programOwnerUid = QStringLiteral("0");
    // mktemp's template for root's folder for the key's copy; empty: the sticky /tmp's.
    QString connectFolderTemplate;

    QString channel = QStringLiteral("quorvane/elevated_shell");
    HostCall hostCall;

    static QUrl defaultPackageUrl();
    static QString defaultTeamId();
    static InstallFlow defaultFlow();
    static QStringList defaultDaemonMarkers();
};

class TailscaleService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TailscaleService)

public:
    explicit TailscaleService(TailscaleOptions options, QObject* parent = nullptr);
    ~TailscaleService() override;

    // The run starts when the stream is first read and runs once. It ends after a done or an error
    // event. The stream holds its own copy of the options: it may outlive the service. Dropping the
    // stream between two events stops the run there.
    QCoro::AsyncGenerator<InstallEvent> installAndConnect(ConnectRequest request) const;

    // Starts the installed app and waits for its service as a first run does (waitingForService,
    // awaitingApproval with the guidance while the person approves it), ending with done or an
    // error; without an event once stillWanted says the listener has gone.
    QCoro::AsyncGenerator<InstallEvent> startClient(std::function<bool()> stillWanted = {}) const;

    // Opens the settings pane of the guidance (as the person, with the system's `open`); false
    // when that failed.
    QCoro::Task<bool> openSettingsPane(QUrl pane) const;

private:
    TailscaleOptions m_options;
};

// The client's command-line program as this flow runs it (the app's own binary on a Mac, resolved);
// empty when it is not there.
QString clientProgram(const TailscaleOptions& options);

// The steps and rules of a run, public for their tests.
namespace detail {

// Checks for the file up to `checks` times, `interval` apart; fails after the last wait.
QCoro::Task<> waitForFile(QString path, int checks, std::chrono::milliseconds interval,
                          std::function<bool(const QString&)> exists = {});

// Which client is on this computer, and its program's path (resolved; empty for none).
struct FoundClient {
    ClientKind kind = ClientKind::none;
    QString program;
};
QCoro::Task<FoundClient> findClient(TailscaleOptions options);

// The service's answer to `status --json`, or why there is none.
struct ServiceProbe {
    std::optional<vpnclient::ClientStatus> status;
    // The program says it started as the app: waiting will not change that.
    std::optional<QString> startFailure;
    // It says the VPN configuration's Allow is awaited (waitsForVpnConfiguration).
    bool waitsForConfiguration = false;
    QString output;
};
QCoro::Task<ServiceProbe> probeService(TailscaleOptions options, QString program);

} // namespace detail

} // namespace quorvane
