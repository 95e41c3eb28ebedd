#pragma once

// What keeps the bridge up, asked of the VPN client and of the Mac's own tools: whether the route is
// live, whether the PBX answers from here, how the Mac sleeps and is powered, FileVault, when the
// connection's key expires and whether the office uses a range that home routers use too. One check
// gives one value of lines, each done, needing the person (with its action) or unknown: an answer
// that is missing, late, huge or not what the tool prints is never taken for a good one. Nothing is
// stored: the client and the Mac are the record. The one action that changes the Mac (pmset) runs
// through the host's elevated channel with fixed arguments, and its result is read back.

#include "app/services/elevated_steps.h"
#include "app/services/vpn_client.h"
#include "toolkit/process_runner.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvane {

// The lines, in the order they are shown: what stops the phone first.
enum class BridgeLineKind {
    // The advertised /24 is live: the control server made this Mac its router.
    route,
    // The chosen PBX answers on its FTP port from this Mac.
    pbx,
    // The Mac does not sleep on the power adapter.
    sleep,
    // How the Mac is powered: a desktop, a laptop plugged in, a laptop on battery.
    power,
    // FileVault, and staying logged in.
    login,
    // When the connection's key expires, if it does.
    keyExpiry,
    // The office's range is one that home routers use too (only listed then).
    homeRange,
    // Quorvane can be closed now.
    close,
};

enum class BridgeLineState {
    done,
    needsPerson,
    // "Could not be checked": the tool did not answer as it does.
    unknown,
};

// What a line offers the person to do about it.
enum class BridgeAction {
    none,
    // pmset -c sleep 0 (and -a autorestart 1 where supported) as root, then read back.
    keepAwake,
    // Ask again: a route that is not live once the screen's own re-checks have ended.
    checkRoute,
};

enum class PowerKind {
    desktop,
    laptopOnAdapter,
    laptopOnBattery,
};

// One line with the facts its text names.
struct BridgeLine {
    BridgeLineKind kind = BridgeLineKind::close;
    BridgeLineState state = BridgeLineState::unknown;
    BridgeAction action = BridgeAction::none;
    // route and homeRange: the advertised /24.
    QString route;
    // pbx: where it was tried.
    QString pbxHost;
    int pbxPort = 0;
    // sleep: minutes of idle before the Mac sleeps on the power adapter (0: never).
    std::optional<int> sleepMinutes;
    // power.
    std::optional<PowerKind> power;
    // login: FileVault is on.
    bool fileVault = false;
    // keyExpiry: when the key expires; nothing when it does not.
    std::optional<QDateTime> keyExpiry;

    bool operator==(const BridgeLine&) const = default;
};

// One check's answer. The lines come in BridgeLineKind's order; "close" is always last.
struct BridgeReport {
    QList<BridgeLine> lines;
    // What the tools answered, for a support report; never a secret (the tools print none).
    QStringList details;

    // The line of that kind; nullptr when the report has none.
    const BridgeLine* line(BridgeLineKind kind) const;
    // Replaces the line of the same kind, or inserts it in its place.
    void setLine(const BridgeLine& line);

    bool operator==(const BridgeReport&) const = default;
};

// What the bridge should carry: asked of the client by this program.
struct BridgeTarget {
    // The VPN client's command-line program (the app's own binary on a Mac), resolved.
    QString program;
    // The /24 it advertises, e.g. "10.77.0.0/24".
    QString route;
    // The chosen PBX, when there is one.
    std::optional<QString> pbxHost;
    std::optional<int> pbxPort;

    bool operator==(const BridgeTarget&) const = default;
};

// What the step after the route sync found: the route line and, with a PBX, the PBX line.
struct RouteFinding {
    BridgeLine route;
    std::optional<BridgeLine> pbx;
    // The client's own words when the route could not be checked, for support.
    QString detail;

    bool operator==(const RouteFinding&) const = default;
};

// The set-up's findings handed to the screen that shows them.
struct BridgeFindings {
    BridgeTarget target;
    RouteFinding route;

    bool operator==(const BridgeFindings&) const = default;
};

struct BridgeCheckOptions {
    QString pmsetPath = QStringLiteral("/usr/bin/pmset");
    QString fdesetupPath = QStringLiteral("/usr/bin/fdesetup");
    // Each tool's run ends by this limit; its answer is "could not be checked" then.
    std::chrono::milliseconds toolTimeout{5000};
    // The client's calls, as the installer bounds them.
    std::chrono::milliseconds clientCallTimeout{15000};
    // Output longer than this is no answer: the client's status of a large network stays far below
    // the first, what pmset and fdesetup print far below the second.
    qsizetype maxStatusBytes = vpnclient::statusOutputCap;
    qsizetype maxToolBytes = toolkit::defaultOutputCap;
    // After the route sync the client is asked this often, for this long at most, until the route is live.
    std::chrono::milliseconds routePollInterval{1000};
    std::chrono::milliseconds routeWait{20000};
    // The PBX's FTP port is given this long to accept a connection.
    std::chrono::milliseconds pbxConnectTimeout{2000};
    // While the route is not live, the screen asks again this often, for this long.
    std::chrono::milliseconds recheckInterval{5000};
    std::chrono::milliseconds recheckLimit{std::chrono::minutes(5)};

    QString channel = QStringLiteral("quorvane/elevated_shell");
    HostCall hostCall;
    // Whether the PBX accepts a TCP connection on its port within the limit; empty: a real
    // connection from this computer. Tests of screens that carry a PBX of a real office's range
    // answer here instead of reaching it.
    std::function<QCoro::Task<bool>(QString host, int port, std::chrono::milliseconds limit)> connectPbx;
};

// The rules, public for their tests: pure functions of a tool's output. Lines longer than
// maxToolLine are skipped, never matched.
namespace bridgecheck {

inline constexpr qsizetype maxToolLine = 1024;

// `status --json`, the parts that say whether the route is live and when the key expires.
struct ClientRoutes {
    QString backendState;
    QStringList allowedIps;
    QStringList primaryRoutes;
    // Nothing when the key does not expire (absent, or Go's zero time).
    std::optional<QDateTime> keyExpiry;
    // KeyExpiry is there but is no time.
    bool keyExpiryUnreadable = false;

    bool operator==(const ClientRoutes&) const = default;
};
// Nothing when the output holds no status object with a BackendState and a Self object.
std::optional<ClientRoutes> parseClientRoutes(const QByteArray& output);
// Whether the control server made this Mac the route's router: the /24 in PrimaryRoutes.
bool routeLive(const ClientRoutes& status, QStringView route);

// `pmset -g custom`: the AC Power section's settings.
struct PowerSettings {
    std::optional<int> acSleep;
    std::optional<bool> acAutorestart;

    bool operator==(const PowerSettings&) const = default;
};
// Nothing when there is no "AC Power:" section with a sleep value.
std::optional<PowerSettings> parsePmsetCustom(QStringView output);

// `pmset -g cap`: the settings the AC Power source supports ("sleep", "autorestart", …).
std::optional<QStringList> parsePmsetCapabilities(QStringView output);

// `pmset -g batt`: where the power comes from, and whether there is a battery at all.
std::optional<PowerKind> parsePmsetBattery(QStringView output);

// `fdesetup status`: true when FileVault is on or turns on at the next restart.
std::optional<bool> parseFdesetupStatus(QStringView output);

// Whether the /24 is one that home routers ship with.
bool isHomeRange(QStringView route);

// Everything one check learnt; nothing where a tool gave no usable answer.
struct BridgeFacts {
    std::optional<RouteFinding> route;
    std::optional<ClientRoutes> client;
    QString advertisedRoute;
    std::optional<PowerSettings> power;
    std::optional<PowerKind> source;
    std::optional<bool> fileVault;
};
// A line of that kind in that state, with no facts yet.
BridgeLine makeLine(BridgeLineKind kind, BridgeLineState state = BridgeLineState::unknown);
// The lines those facts make, in order.
QList<BridgeLine> bridgeLines(const BridgeFacts& facts);

} // namespace bridgecheck

// Asks the client and the Mac. Every call is independent; the object only holds the options.
class BridgeCheck final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BridgeCheck)

public:
    explicit BridgeCheck(BridgeCheckOptions options, QObject* parent = nullptr);
    ~BridgeCheck() override;

    const BridgeCheckOptions& options() const { return m_options; }

    // The step after the route sync: asks status --json every routePollInterval until the route is
    // live or routeWait has passed, then, with a PBX, tries its FTP port once.
    QCoro::Task<RouteFinding> waitForRoute(BridgeTarget target) const;
    // One ask of the route (and the PBX), for the re-checks while it is not live.
    QCoro::Task<RouteFinding> checkRoute(BridgeTarget target) const;
    // Every line. A route finding already made is used as it is; otherwise the route is asked once.
    QCoro::Task<BridgeReport> check(BridgeTarget target, std::optional<RouteFinding> route = std::nullopt) const;

    // The settings keepAwake would give this Mac, read from pmset -g cap (autorestart only where
    // supported); nothing when pmset did not answer.
    QCoro::Task<std::optional<detail::KeepAwakeCommand>> keepAwakeCommand() const;
    // Sleep's line read afresh: for the offer before an install.
    QCoro::Task<BridgeLine> sleepLine() const;

    // Runs the keep-awake command as root through the host's elevated channel, with the prompt
    // for its password dialog, then reads the settings again and gives sleep's line. Throws
    // InstallException ("pmset failed: …") when the channel or the command failed, the
    // person's cancel included.
    QCoro::Task<BridgeLine> keepAwake(detail::KeepAwakeCommand command, QString prompt) const;

    // A press of "Keep this Mac awake", whole: the settings read from pmset, set as root with the
    // prompt that names them (`prompt(autorestart)`), and read back. Its failure comes back in the
    // person's words (no exception class, no path); `unknown` when pmset could not say what to set.
    struct KeepAwakeOutcome {
        std::optional<BridgeLine> sleep;
        std::optional<QString> failure;
    };
    QCoro::Task<KeepAwakeOutcome> keepAwakePressed(std::function<QString(bool autorestart)> prompt,
                                                   QString unknown) const;

private:
    BridgeCheckOptions m_options;
};

} // namespace quorvane
