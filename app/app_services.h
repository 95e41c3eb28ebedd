#pragma once

// The one seam between the app and the outside world. The root builds one with the real
// implementations; tests build one with fakes and loopback endpoints. Screens take it by value.
//
// Every std::function here may be called by a screen that is deleted before the returned task
// finishes, so implementations must not capture anything that the screen owns.

#include "app/models/pbx_scan_result.h"
#include "app/services/api_service.h"
#include "app/services/bridge_check.h"
#include "app/services/existing_bridge.h"
#include "app/services/ftp_login_test.h"
#include "app/services/ftp_recordings_probe.h"
#include "app/services/tailscale_service.h"
#include "app/utils/local_subnet.h"

#include <QList>
#include <QOperatingSystemVersion>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvane {

struct AppServices {
    // The maker's web site; the device-preparation path is appended to it.
    QString makerSite;

    // The backend: base URL, the TLS configuration (the CAs it trusts) and the time limit. Each
    // screen that talks to the backend makes its own ApiService from these.
    ApiSettings backend;

    // The computer's private /24s (such as "192.168.1.0/24"), first the one to search by default;
    // empty when no interface that is up has a private IPv4 address.
    std::function<QCoro::Task<QList<LocalSubnet>>()> detectLocalSubnets;

    // One scan of a /24; see services/pbx_scanner.
    using ScanFn = std::function<QCoro::Task<QList<PbxScanResult>>(
        QString cidr, int port, std::function<void()> onAnalyzing, std::function<void(int, int)> onProgress)>;
    ScanFn scan;

    using FtpLoginFn = std::function<QCoro::Task<FtpLoginTestResult>(QString host, int port, QString user,
                                                                     QString password)>;
    FtpLoginFn testFtpLogin;

    using ProbeFn = std::function<QCoro::Task<AutoRecordsProbeResult>(QString host, int port, QString user,
                                                                      QString password)>;
    ProbeFn probeAutoRecordsFolder;

    // The system's preferred languages, most preferred first (BCP 47 tags).
    std::function<QStringList()> preferredLanguages;

    // Opens a URL in the default browser; false when that did not work.
    std::function<QCoro::Task<bool>(QUrl url)> openUrl;

    // The VPN client installer's settings; each run makes its TailscaleService from them. Its
    // hostCall reaches the host's elevated-shell channel and is wired by the entry, like openUrl.
    TailscaleOptions installer;

    // What a later start finds of a bridge set up before, asked of the client the installer's
    // options name; empty: nothing is asked (the tests' default).
    std::function<QCoro::Task<ExistingBridge>(TailscaleOptions)> findExistingBridge;
    // What the set-up's end (and a later start) asks of the client and the Mac about the bridge;
    // its hostCall, for keeping the Mac awake, is wired by the entry like the installer's.
    BridgeCheckOptions bridgeCheck;

    // The system the app runs on: whether a LAN that fails at once can be macOS's Local Network
    // setting depends on its version (see utils/local_subnet).
    QOperatingSystemVersion operatingSystem = QOperatingSystemVersion::current();

    // While the search or the FTP test explains that the system blocks the LAN, one connection is
    // tried quietly every `interval` for up to `limit`; the first that the system lets through (the
    // person answered the prompt) starts the search or the test again by itself.
    struct BlockedLanRetry {
        std::chrono::milliseconds interval{2000};
        std::chrono::milliseconds limit{120000};
        // True when a connection to host:port was not refused by the system at once.
        std::function<QCoro::Task<bool>(QString host, int port)> allowed;
    };
    BlockedLanRetry blockedLanRetry;

    // Where failures are logged for support (see utils/support_report); empty: nowhere. The real
    // services use the platform's log folder, so tests that leave it empty never write to the home.
    QString supportLogFolder;
};

// The real implementations for everything in appcore (openUrl and installer.hostCall are left
// empty: they need the engine's messenger, which the entry wires).
AppServices defaultAppServices();

} // namespace quorvane
