#pragma once

// What went wrong, in the few kinds a person can act on: each has its own sentence with the next
// step (AppLocalizations::failureAdvice). The failure's own words stay for Copy details.

#include <QString>

#include <exception>

namespace quorvane {

struct FtpLoginTestResult;
enum class HttpFailure;

enum class FailureKind {
    // Nothing more is known: the general sentence.
    unknown,
    // The package's download.
    downloadUnreachable, // no connection to the server (name, route, proxy)
    downloadCertificate, // the server's certificate or the TLS handshake
    downloadStalled,     // started, then too slow, silent or cut
    downloadServer,      // the server answered, but not with the package
    diskWrite,           // a file or folder of ours could not be made or written
    // Its checks and the install.
    packageRejected,   // the signature or notarization check refused it
    passwordCancelled, // the administrator's password dialog was dismissed
    installFailed,     // the installer, or the software missing afterwards
    // The VPN client.
    appStartFailed,          // the app could not be started, or says it failed to start
    approvalTimedOut,        // the wait for the person's approval ran out
    vpnConfigurationRefused, // "Failed to save preferences": the VPN configuration was not allowed
    needsMachineAuth,        // the control server has yet to approve this computer
    connectFailed,           // `up` or the service's state after it
    // The FTP test.
    ftpUnreachable,  // no connection to the PBX's FTP port
    ftpLoginRefused, // the user name or password was not accepted
    ftpBusy,         // 421: the server takes no more connections now
    ftpNoAnswer,     // no greeting, a time-out, the connection closed, a reply out of place
};

// Every kind, for tables and tests.
inline constexpr FailureKind allFailureKinds[] = {
    FailureKind::unknown,
    FailureKind::downloadUnreachable,
    FailureKind::downloadCertificate,
    FailureKind::downloadStalled,
    FailureKind::downloadServer,
    FailureKind::diskWrite,
    FailureKind::packageRejected,
    FailureKind::passwordCancelled,
    FailureKind::installFailed,
    FailureKind::appStartFailed,
    FailureKind::approvalTimedOut,
    FailureKind::vpnConfigurationRefused,
    FailureKind::needsMachineAuth,
    FailureKind::connectFailed,
    FailureKind::ftpUnreachable,
    FailureKind::ftpLoginRefused,
    FailureKind::ftpBusy,
    FailureKind::ftpNoAnswer,
};

// The kind the failure carries (the installer's and the HTTP client's); unknown for any other.
FailureKind failureKind(const std::exception_ptr& failure);
// The kind of the HTTP client's failure, on the way to the package.
FailureKind failureKind(HttpFailure failure);
// The kind of a failed FTP login test, from its message: "connect: …", or the server's reply code.
FailureKind failureKind(const FtpLoginTestResult& result);

// A failure's description as the person reads it: without the leading "Exception: " and with every
// absolute path cut to its last name (a temporary folder means nothing to them). Copy details keeps
// the description whole.
QString personText(const QString& description);

} // namespace quorvane
