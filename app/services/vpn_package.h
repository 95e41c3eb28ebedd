#pragma once

// The VPN client's installer package on this computer: downloaded over the app's HTTP client into a
// fresh file, hashed as it arrives, and its signature checked with the system's tools before
// anything runs it with administrator rights.

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>
#include <QStringView>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quorvane {

// How far a download has got: bytes so far, the total when the server said it, the rate averaged
// over the last few seconds, and the time left at that rate (when both are known).
struct DownloadProgress {
    qint64 received = 0;
    std::optional<qint64> total = std::nullopt;
    double bytesPerSecond = 0;
    std::optional<std::chrono::seconds> left = std::nullopt;

    friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

// Turns arrivals into DownloadProgress reports, at most one per `every`. A plain value fed with
// the time, so that tests give it the clock.
class DownloadMeter
{
public:
    explicit DownloadMeter(std::chrono::milliseconds every = std::chrono::milliseconds(500),
                           std::chrono::milliseconds window = std::chrono::milliseconds(4000));
    void start(std::optional<qint64> total, qint64 nowMs);
    // A report when one is due.
    std::optional<DownloadProgress> add(qint64 bytes, qint64 nowMs);
    DownloadProgress current(qint64 nowMs) const;

private:
    std::chrono::milliseconds m_every;
    std::chrono::milliseconds m_window;
    std::optional<qint64> m_total;
    qint64 m_received = 0;
    std::optional<qint64> m_lastReport;
    std::deque<std::pair<qint64, qint64>> m_samples; // (time, bytes received by then)
};

} // namespace quorvane

namespace quorvane::detail {

// GETs the URL (following up to 5 redirects, https only) and streams the body into a new file in the
// folder that replaces `localPath` by a rename once complete, so a file or symlink already there is
// replaced, never written through.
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
    // Connected to the server (through the proxy, TLS done) within this.
    std::chrono::milliseconds connectTimeout{30000};
    // The system's proxy is looked up once per download, off the UI thread, within this.
    std::chrono::milliseconds proxyLookupLimit{5000};
    // Called as the body arrives, about twice a second at most.
    std::function<void(const DownloadProgress&)> onProgress;
};
class PrivateFolder;
struct DownloadedPackage {
    QString path;
    // SHA-256 of the bytes as they arrived, in lower-case hex, and how many there were.
    QString sha256;
    qint64 size = 0;
    // The private folder the package was downloaded into, when the caller made one: it goes when
    // the last copy of this does.
    std::shared_ptr<PrivateFolder> folder;
};
QCoro::Task<DownloadedPackage> downloadFile(DownloadRequest request);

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

} // namespace quorvane::detail
