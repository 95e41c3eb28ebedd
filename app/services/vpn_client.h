#pragma once

// The VPN client as it is on this computer: which one is installed, where its command-line program
// is, what that program and the system say about it, and which settings pane holds the approval it
// waits for. The parsing is portable; the few Mac-only calls (starting the app, opening a pane)
// are tools run by full path, which the lab replaces with stand-ins.

#include "toolkit/process_runner.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace quorvane {

// Which client the run deals with. The Mac's is the vendor's standalone app, whose program is its
// bundle's own binary; the other is the open-source client, whose program is /usr/local/bin/tailscale.
enum class InstallFlow {
    mac,
    openSource,
};

enum class ClientKind {
    none,
    // The vendor's package: /Applications/Tailscale.app with io.tailscale.ipn.macsys.
    standalone,
    // The App Store's build at the same path (io.tailscale.ipn.macos); the package may not replace it.
    appStore,
    // The open-source tailscaled; it cannot share the Mac with the app.
    openSourceDaemon,
};

// Which approval the client still waits for, as far as the system tells.
enum class AwaitedApproval {
    unknown,
    // The system extension is "waiting for user".
    systemExtension,
    // The extension runs; the VPN configuration's Allow is what is left.
    vpnConfiguration,
};

namespace vpnclient {

inline constexpr char standaloneBundleId[] = "io.tailscale.ipn.macsys";
inline constexpr char appStoreBundleId[] = "io.tailscale.ipn.macos";
inline constexpr char extensionBundleId[] = "io.tailscale.ipn.macsys.network-extension";

// The app's command-line program inside the bundle.
QString bundleProgram(const QString& appBundle);

// A string value of the top-level dictionary of an XML property list; nothing when the text is not
// one or the key is missing.
std::optional<QString> plistString(const QByteArray& xml, QStringView key);
// What a bundle identifier says about the installed app.
ClientKind kindOfBundle(QStringView bundleId);

// What `status --json` says; nothing when the output holds no status object with a BackendState.
struct ClientStatus {
    // NoState, NeedsLogin, NeedsMachineAuth, Stopped, Starting, Running, InUseOtherUser.
    QString backendState;
    QString version;
    QString authUrl;
    QStringList health;
};
std::optional<ClientStatus> parseStatusJson(const QByteArray& output);
// The JSON object that `status --json` printed, past anything the program logged before it;
// nothing when there is none.
std::optional<QJsonObject> statusObject(const QByteArray& output);

// One line of `systemextensionsctl list` below its category header.
struct SystemExtension {
    bool enabled = false;
    bool active = false;
    QString teamId;
    QString bundleId;
    QString version;
    QString name;
    // Inside the brackets, e.g. "activated waiting for user".
    QString state;
    // The line as printed, for the support report.
    QString line;
};
QList<SystemExtension> parseSystemExtensions(QStringView output);
// The line of the client's extension that matters now: after an upgrade several can be listed, and
// the one that is not on its way out wins; nothing when none of the team's is listed.
std::optional<SystemExtension> clientExtension(const QList<SystemExtension>& extensions, QStringView teamId);
AwaitedApproval awaitedApproval(const std::optional<SystemExtension>& extension);

// The pane that holds the extension's approval on this macOS version.
QUrl settingsPane(int macOSMajor);
// The pane that lists the VPN configurations (System Settings > VPN; on macOS 12, Network).
QUrl vpnConfigurationPane(int macOSMajor);
// The running macOS's major version; off a Mac the newest layout (15), for runs of the Mac's flow elsewhere.
int currentMacOSMajor();

// The line that says the binary started as the app, or failed to start as the program, although it
// may exit 0; nothing when there is none.
std::optional<QString> startFailure(QStringView output);
// Whether the output says the app's failure to start is about the VPN configuration ("Failed to
// save preferences"), which the person's Allow mends: not a reason to give up waiting.
bool waitsForVpnConfiguration(QStringView output);
// Whether the service refused the person's program.
bool accessDenied(QStringView output);
// The program's own last words, without the log timestamp the app's build puts before them.
QString lastMessage(QStringView output);

// One run of the program or of a system tool.
struct ToolResult {
    bool started = false;
    bool timedOut = false;
    // Killed because it printed more than the cap allows.
    bool overCap = false;
    bool crashed = false;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
    QString errorString;

    QString output() const { return standardOutput + standardError; }
};

// The program's environment: TAILSCALE_BE_CLI=1 (the binary is also the app) and nothing of ours
// beyond what any user program needs.
QProcessEnvironment programEnvironment();

// What `status --json` may print: its peers' list grows with the tailnet.
inline constexpr qsizetype statusOutputCap = 4 * 1024 * 1024;

// Runs the tool directly (no shell), to its end, the time limit or the output cap
// (toolkit::runProcess).
QCoro::Task<ToolResult> runTool(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                                std::optional<QProcessEnvironment> environment = std::nullopt,
                                qsizetype outputCap = toolkit::defaultOutputCap);

// A run of the runner as a ToolResult, its output decoded as UTF-8.
ToolResult toolResult(const toolkit::ProcessOutcome& outcome);

// Why a run that did not end well failed, for a failure's text: the program's own last words cut
// to a few hundred characters, else what ended it.
QString toolFailureText(const ToolResult& result);

// The bytes of a file that someone other than us may have put there (a bundle's Info.plist): never
// through a link at its name, never blocking (a FIFO), a regular file of at most `maxBytes` only;
// nothing otherwise.
std::optional<QByteArray> readPlainFile(const QString& path, qsizetype maxBytes);

// The path with every symlink resolved; empty when it does not exist. The app's binary aborts when
// started through a link.
QString resolvedProgram(const QString& path);

} // namespace vpnclient

} // namespace quorvane
