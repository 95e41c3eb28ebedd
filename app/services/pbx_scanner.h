#pragma once

#include "app/models/pbx_scan_result.h"
#include "app/services/event_waiter.h"
#include "app/services/web_fingerprint.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

namespace quorvane {

struct PbxScannerOptions {
    std::chrono::milliseconds tcpConnectTimeout{400};
    // A check that fails as unreachable or not permitted sooner than this counts as blocked by the system.
    std::chrono::milliseconds atOnce = defaultAtOnce;
    // Each of the web fingerprint's limits: connection ready (TCP and TLS), response head, body.
    std::chrono::milliseconds httpTimeout{800};
    int batchWidth = 32;
    // {scheme, port}, tried in this order until a page carries the brand.
    QList<std::pair<QString, int>> webEndpoints{
        {QStringLiteral("http"), 80}, {QStringLiteral("https"), 8088}, {QStringLiteral("http"), 8088}};
    // A page is judged on its first MiB; a device streaming more must not fill our memory.
    qint64 maxPageBytes = 1 << 20;
    QString arpProgram = QStringLiteral("/usr/sbin/arp");
};

// The system keeps the computer off its LAN: macOS 15 and later until the user allows "Local Network"
// for the app. Thrown by scan() when detail::sweepLooksBlocked() holds after the sweep.
class LocalNetworkBlocked : public std::exception
{
public:
    const char* what() const noexcept override { return "connections to the local network are blocked"; }
};

// Finds Yeastar devices and FTP hosts on one /24. A plain value: scan() copies what it needs, so
// the scanner may be destroyed while a scan runs. A scan cannot be cancelled and never fails for
// a single host.
class PbxScanner
{
public:
    explicit PbxScanner(PbxScannerOptions options = {});

    const PbxScannerOptions& options() const { return m_options; }

    // Sweeps prefix.1 .. prefix.254 of `cidr` for `port`, reads the neighbour table and fingerprints
    // the candidates. onProgress(n, 254) follows every TCP check, onAnalyzing() ends the sweep,
    // then onProgress(0, c) and onProgress(n, c) follow every examined candidate. A `cidr` whose
    // address part has not exactly four pieces gives an empty list without any callback. A sweep
    // that looks blocked throws LocalNetworkBlocked in place of onAnalyzing(): the neighbour table
    // and the pages are not read, as there is nothing to analyze.
    QCoro::Task<QList<PbxScanResult>> scan(QString cidr, int port, std::function<void()> onAnalyzing,
                                           std::function<void(int done, int total)> onProgress) const;

private:
    PbxScannerOptions m_options;
};

namespace detail {

// The 254 host addresses of the /24 that `cidr` names, or nothing when it is malformed.
QStringList scanHosts(const QString& cidr);

enum class PortCheck { Open, Closed, Blocked };

// Open when host:port accepts a TCP connection within `timeout`; Blocked when the attempt failed as
// unreachable or not permitted sooner than `atOnce`; otherwise Closed (refused, no answer). Ports
// outside 1..65535 and texts that are not IP addresses are Closed without touching the network.
QCoro::Task<PortCheck> checkTcpPort(QString host, int port, std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds atOnce = defaultAtOnce);

// The sweep looks blocked when no host had the port open and at least half of its `attempts`
// failed blocked at once. Half, not all: the computer's own address, and any the system does not
// block, fail otherwise. One host with the port open means the LAN is reachable.
bool sweepLooksBlocked(int attempts, int blockedAtOnce, int open);

// GET / on each web endpoint in turn until a page carries the brand.
QCoro::Task<WebFingerprint> checkYeastarHttp(QString host, PbxScannerOptions options);

} // namespace detail

} // namespace quorvane
