#pragma once

// Downloads the VPN client's installer package, checks its signature, installs it with
// administrator rights through the host's elevated-shell channel, waits for the command-line
// program and brings the client up as a subnet router. One run is one stream of InstallEvents.

#include "toolkit/channel/method_codec.h"

#include <QCborValue>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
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

// A failure this service raises with a text; its description is "Exception: {text}".
class InstallException : public std::exception
{
public:
    explicit InstallException(QString text);
    const QString& text() const { return m_text; }
    const char* what() const noexcept override;

private:
    QString m_text;
    QByteArray m_what;
};

// A failure of something the service uses (the HTTP client, the file system, the host channel).
// Its description is that part's own, passed on unchanged.
class ForeignFailure : public std::exception
{
public:
    explicit ForeignFailure(QString description);
    const QString& description() const { return m_description; }
    const char* what() const noexcept override;

private:
    QString m_description;
    QByteArray m_what;
};

// The description an error event carries.
QString describeFailure(const std::exception_ptr& failure);

// Sends one method call to the host on a named channel and gives its reply. The app wires it to
// the engine's messenger; tests to a messenger with the real host handler installed.
using HostCall =
    std::function<QCoro::Task<toolkit::MethodResult>(QString channel, QString method, QCborValue arguments)>;

struct TailscaleOptions {
    // https://{package host build setting}/stable/Tailscale-latest-macos.pkg
    QUrl packageUrl = defaultPackageUrl();
    // Where "Tailscale.pkg" is written; empty means the system's temporary directory.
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

    // The signature checks run before anything is installed.
    QString pkgutilPath = QStringLiteral("/usr/sbin/pkgutil");
    QString spctlPath = QStringLiteral("/usr/sbin/spctl");
    // The Developer ID team that must have signed the package (build setting).
    QString teamId = defaultTeamId();
    std::chrono::milliseconds checkTimeout{120000};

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

// 'text', with each ' written as '\'' : one word for a POSIX shell, whatever it holds.
QString posixQuote(const QString& argument);
// The quoted arguments joined by single spaces.
QString buildShellCommand(const QStringList& arguments);

// GETs the URL (following up to 5 redirects, https only) and streams the body into a new file in the
// folder that replaces `localPath` by a rename once complete, so a file or symlink already there is
// replaced, never written through. Returns `localPath`.
struct DownloadRequest {
    QUrl url;
    QString localPath;
    std::optional<QSslConfiguration> tlsConfiguration;
    std::chrono::milliseconds idleTimeout{60000};
    std::chrono::milliseconds totalTimeout{60 * 60000};
    qint64 minimumBytesPerSecond = 0;
    std::chrono::milliseconds rateGrace{0};
    qint64 maxBytes = qint64(1) << 30;
    qint64 readBufferBytes = 64 << 10;
};
QCoro::Task<QString> downloadFile(DownloadRequest request);

// Checks for the file up to `checks` times, `interval` apart; fails after the last wait.
QCoro::Task<> waitForFile(QString path, int checks, std::chrono::milliseconds interval,
                          std::function<bool(const QString&)> exists = {});

// Runs the command line with administrator rights over the host channel. A channel error fails with
// "{step} failed: {message}".
QCoro::Task<> runElevatedMacOS(HostCall hostCall, QString channel, QString command, QString step, QString prompt);

// What `pkgutil --check-signature` printed for a signed package.
struct PkgutilSignature {
    QString status;
    // The leaf of the certificate chain (entry 1), e.g. "Developer ID Installer: Name (TEAMID)".
    QString signer;
};
// Nothing when the output is not in pkgutil's form.
std::optional<PkgutilSignature> parsePkgutilSignature(QStringView output);
// Why pkgutil's verdict is not a Developer ID Installer signature of `teamId`; nothing when it is.
std::optional<QString> pkgutilSignatureProblem(int exitCode, QStringView output, QStringView teamId);

// Runs both checks; a failure names the check.
QCoro::Task<> checkPackage(QString packagePath, QString pkgutilPath, QString spctlPath, QString teamId,
                           std::chrono::milliseconds timeout);

} // namespace detail

} // namespace quorvane
