/*
 * Asks the VPN client about a bridge set up before and sorts its answers into findings.
 * findExistingBridge fills an ExistingBridge in steps, first the client, then its status, then its
 * prefs, and returns early with what it has, so an empty later field means that the asking stopped
 * or failed there. laterStartFindings makes no calls: it compares such a record with the subnets
 * it is given. The calls run one after another under one shared deadline.
 */
#include "app/services/existing_bridge.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

namespace quorvane {

namespace {

// Real prefs are a few kilobytes; anything far beyond that is not an answer worth parsing.
constexpr qsizetype maxPrefsBytes = 1 << 20;

// What is left of the whole finding for one more call, never more than the call's own limit; a
// finding that ran out still gives each call a moment to start and answer "no".
std::chrono::milliseconds callLimit(const QDeadlineTimer& overall, std::chrono::milliseconds own)
{
    // With an own limit of 10000 ms and 1200 ms left a call gets 1200; with nothing left,
    // remainingTime() is 0 and it gets 200. The finding can therefore end a little after its
    // limit.
    const auto left = std::chrono::milliseconds(std::max<qint64>(overall.remainingTime(), 200));
    return std::min(left, own);
}

} // namespace

std::optional<ClientPrefs> parsePrefsJson(const QByteArray& output)
{
    if (output.size() > maxPrefsBytes)
        return std::nullopt;
    const std::optional<QJsonObject> printed = vpnclient::statusObject(output);
    if (!printed)
        return std::nullopt;
    const QJsonObject& object = *printed;
    // A missing key gives an undefined value, neither array nor null, and is refused below. An
    // explicit null is accepted, and toArray() turns it into no routes.
    const QJsonValue routes = object.value(QStringLiteral("AdvertiseRoutes"));
    // A prefs object always has these; without them it is some other JSON.
    if (!object.contains(QStringLiteral("WantRunning")) || !(routes.isArray() || routes.isNull()))
        return std::nullopt;
    ClientPrefs prefs;
    for (const QJsonValue& route : routes.toArray())
        if (route.isString())
            prefs.advertiseRoutes << route.toString();
    prefs.loggedOut = object.value(QStringLiteral("LoggedOut")).toBool();
    // The key is known to be there, so the default of true applies to a value that is not a
    // boolean. A missing LoggedOut reads as false.
    prefs.wantRunning = object.value(QStringLiteral("WantRunning")).toBool(true);
    return prefs;
}

std::optional<QString> officeRoute(const QStringList& routes)
{
    static const QRegularExpression slash24(QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.0/24$"));
    for (const QString& route : routes) {
        const QRegularExpressionMatch match = slash24.match(route);
        if (!match.hasMatch())
            continue;
        const int a = match.captured(1).toInt();
        const int b = match.captured(2).toInt();
        const int c = match.captured(3).toInt();
        // Three digits can still be 256 to 999, which the pattern lets through.
        if (a > 255 || b > 255 || c > 255)
            continue;
        const QString network = QStringLiteral("%1.%2.%3.0").arg(a).arg(b).arg(c);
        if (isPrivateIPv4(network))
            return network + QStringLiteral("/24");
    }
    return std::nullopt;
}

std::optional<QString> ExistingBridge::office() const
{
    return prefs ? officeRoute(prefs->advertiseRoutes) : std::nullopt;
}

LaterStartFindings laterStartFindings(const ExistingBridge& bridge, const std::optional<QList<LocalSubnet>>& subnets)
{
    LaterStartFindings findings;
    findings.office = bridge.office().value_or(QString());
    if (bridge.status)
        findings.backendState = bridge.status->backendState;
    const QString& state = findings.backendState;
    // The first match wins, so the order counts: a client that is gone does not answer either, and
    // must not be reported as notRunning. The prefs can overrule the state: "Running" with
    // wantRunning false is turnedOff. noOffice also covers a running client whose prefs could not
    // be read.
    if (!bridge.installed)
        findings.client = ClientFinding::gone;
    else if (!bridge.answering())
        findings.client = ClientFinding::notRunning;
    else if (state == QLatin1String("NeedsLogin") || (bridge.prefs && bridge.prefs->loggedOut))
        findings.client = ClientFinding::loggedOut;
    else if (state == QLatin1String("Stopped") || (bridge.prefs && !bridge.prefs->wantRunning))
        findings.client = ClientFinding::turnedOff;
    else if (state != QLatin1String("Running"))
        findings.client = ClientFinding::notConnected;
    else if (findings.office.isEmpty())
        findings.client = ClientFinding::noOffice;
    else
        findings.client = ClientFinding::running;

    // The network finding stays unset here. With an office it is made even for a client that is
    // stopped or logged out.
    if (findings.office.isEmpty())
        return findings;
    if (!subnets) {
        findings.network = NetworkFinding::unknown;
    } else if (std::any_of(subnets->begin(), subnets->end(),
                           [&](const LocalSubnet& subnet) { return subnet.cidr == findings.office; })) {
        findings.network = NetworkFinding::onOffice;
    } else if (subnets->isEmpty()) {
        findings.network = NetworkFinding::noNetwork;
    } else {
        findings.network = NetworkFinding::moved;
        findings.current = subnets->first();
    }
    return findings;
}

QCoro::Task<ExistingBridge> findExistingBridge(TailscaleOptions options, std::chrono::milliseconds limit)
{
    ExistingBridge bridge;
    if (options.flow != InstallFlow::mac)
        co_return bridge;
    const QDeadlineTimer overall(limit);
    const std::chrono::milliseconds ownLimit = options.clientCallTimeout;

    options.clientCallTimeout = callLimit(overall, ownLimit);
    auto finding = detail::findClient(options);
    const detail::FoundClient client = co_await finding;
    if (client.kind != ClientKind::standalone)
        co_return bridge;
    bridge.installed = true;
    bridge.program = client.program;

    options.clientCallTimeout = callLimit(overall, ownLimit);
    auto probing = detail::probeService(options, client.program);
    const detail::ServiceProbe probe = co_await probing;
    bridge.status = probe.status;
    // An installed client without a status is a finished answer (notRunning), so the prefs are not
    // asked for.
    if (!bridge.status)
        co_return bridge;

    auto asking = vpnclient::runTool(client.program, {QStringLiteral("debug"), QStringLiteral("prefs")},
                                     callLimit(overall, ownLimit), vpnclient::programEnvironment());
    const vpnclient::ToolResult asked = co_await asking;
    // Exit code 0 alone is not enough: the output may still report a failed start. A failure here
    // costs the prefs and keeps the status.
    if (asked.started && !asked.timedOut && !asked.crashed && asked.exitCode == 0 &&
        !vpnclient::startFailure(asked.output()))
        bridge.prefs = parsePrefsJson(asked.standardOutput.toUtf8());
    co_return bridge;
}

} // namespace quorvane
