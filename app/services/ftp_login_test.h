#pragma once

#include "app/services/event_waiter.h"

#include <QString>
#include <qcoro/qcorotask.h>

#include <chrono>

namespace quorvane {

struct FtpLoginTestResult {
    bool ok = false;
    // "OK" on success; otherwise why the login failed.
    QString message;
    // The control connection failed at once as unreachable or not permitted: the system blocks the LAN.
    bool localNetworkBlocked = false;

    static const FtpLoginTestResult success;

    friend bool operator==(const FtpLoginTestResult&, const FtpLoginTestResult&) = default;
};

// Time and size limits of both FTP clients. The defaults are the product's; tests shrink them.
struct FtpOptions {
    std::chrono::milliseconds connectTimeout{6000};
    // A connect that fails as unreachable or not permitted sooner than this is the system blocking the LAN.
    std::chrono::milliseconds atOnce = defaultAtOnce;
    std::chrono::milliseconds replyTimeout{6000};
    // Wait for the reply that closes a listing, which often came while the listing was read.
    std::chrono::milliseconds trailingReplyWait{2000};
    // A listing's data connection that stays silent this long is given up, and so is one that has
    // not ended after the total limit (a server dripping a byte now and then).
    std::chrono::milliseconds listIdleTimeout{30000};
    std::chrono::milliseconds listTotalTimeout{30000};
    // The whole recordings probe ends within this, whatever the server does.
    std::chrono::milliseconds probeTimeout{60000};
    qint64 maxListBytes = 16 << 20;
    // A listing line is judged on its first bytes; the rest is only searched for "<DIR>".
    qsizetype maxListLineBytes = 4096;
    qint64 maxReplyBytes = 64 << 10;
};

// Logs in with USER and PASS and ends with QUIT. Never fails: every outcome, network errors
// included, comes back as the result. The connection is closed before the result is delivered.
QCoro::Task<FtpLoginTestResult> testFtpLogin(QString host, int port, QString user, QString password,
                                             FtpOptions options = {});

} // namespace quorvane
