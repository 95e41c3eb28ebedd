#pragma once

// Downloads the VPN client's installer package, checks its signature, installs it with
// administrator rights through the host's elevated-shell channel, waits for the command-line
// program and brings the client up as a subnet router. One run is one stream of InstallEvents.

#include "app/services/elevated_steps.h"
#include "app/services/install_errors.h"
#include "app/services/vpn_package.h"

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
};

// "InstallStage." and the value's name.
QString toString(InstallStage stage);

struct InstallEvent {
    InstallStage stage = InstallStage::downloading;
    // connecting: the control server URL; advertisingRoutes: the route; error: the failure's description.
    std::optional<QString> message;
    bool needsAdmin = false;
    // error events only.
    std::exception_ptr error;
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

    QString programPath = QStringLiteral("/usr/local/bin/tailscale");
    int programChecks = 20;
    std::chrono::milliseconds programCheckInterval{500};

    QString channel = QStringLiteral("quorvane/elevated_shell");
    HostCall hostCall;

    static QUrl defaultPackageUrl();
    static QString defaultTeamId();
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
    QCoro::AsyncGenerator<InstallEvent> installAndConnect(QString routes, QString authKey, QString hostname,
                                                          QString loginServer, QString connectPrompt,
                                                          QString installPrompt) const;

private:
    TailscaleOptions m_options;
};

// The steps and rules of a run, public for their tests.
namespace detail {

// Checks for the file up to `checks` times, `interval` apart; fails after the last wait.
QCoro::Task<> waitForFile(QString path, int checks, std::chrono::milliseconds interval,
                          std::function<bool(const QString&)> exists = {});

} // namespace detail

} // namespace quorvane
