/*
 * Checks whether a Mac is fit to act as a bridge to a PBX and describes the result as a list of
 * lines with states. The parsers turn the output of the VPN client, pmset and fdesetup into
 * values, and return nothing for output they cannot read. BridgeCheck's coroutines run those tools
 * within time and size limits, collect the values in BridgeFacts, and bridgeLines derives the
 * report from them, showing missing values as unknown. The keep-awake path changes the power
 * setting with elevated rights and then reads it back. Options are copied before any wait, so a
 * call does not depend on the object staying alive.
 */
#include "app/services/bridge_check.h"

#include "app/services/failure_kind.h"
#include "app/services/install_errors.h"
#include "app/services/pbx_scanner.h"
#include "app/services/vpn_client.h"
#include "app/utils/off_thread.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace quorvane {

namespace bridgecheck {

namespace {

// The output's lines, trimmed, without those too long to be the tool's own.
QList<QStringView> toolLines(QStringView output)
{
    // The views point into output, so its buffer must outlive the returned list.
    QList<QStringView> lines;
    for (QStringView line : output.split(u'\n')) {
        if (line.size() > maxToolLine)
            continue;
        line = line.trimmed();
        if (!line.isEmpty())
            lines << line;
    }
    return lines;
}

// A line that begins with no space is a section's head ("AC Power:", "Capabilities for AC Power:").
bool isSectionHead(QStringView rawLine)
{
    // Needs the line untrimmed: once trimmed, an indented setting that ends in a colon would pass
    // for a head.
    return !rawLine.isEmpty() && !rawLine.front().isSpace() && rawLine.trimmed().endsWith(u':');
}

// Six digits at most keep the value at or below 999999, so the int cannot overflow. "10" gives 1
// and then 1 * 10 + 0 = 10; an empty text, a sign or a letter gives nothing.
std::optional<int> wholeNumber(QStringView text)
{
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    return value;
}

// The words of a line, split at spaces and tabs.
QList<QStringView> words(QStringView line)
{
    QList<QStringView> list;
    qsizetype start = -1;
    // The loop runs one step past the end and treats that position as a space, which closes a word
    // that reaches the end. In "sleep 10", of length 8, "sleep" is added at i = 5 and "10" at i =
    // 8. The length is tested before at(i), which would otherwise read out of range.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool space = i == line.size() || line.at(i).isSpace();
        if (space && start >= 0) {
            list << line.mid(start, i - start);
            start = -1;
        } else if (!space && start < 0) {
            start = i;
        }
    }
    return list;
}

// The first two words of a setting's line: "sleep                10 (sleep prevented by …)".
std::pair<QStringView, QStringView> nameAndValue(QStringView line)
{
    // value() returns an empty view when a word is missing, so a line with a name alone yields an
    // empty value, which wholeNumber refuses.
    const QList<QStringView> list = words(line);
    return {list.value(0), list.value(1)};
}

// The lines of the section whose head is `head`, read off the raw output; nothing when it has none.
std::optional<QList<QStringView>> section(QStringView output, QStringView head)
{
    // The optional separates a section that is missing from one that is present but has no lines.
    std::optional<QList<QStringView>> lines;
    bool inside = false;
    for (QStringView raw : output.split(u'\n')) {
        if (raw.size() > maxToolLine)
            continue;
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        if (isSectionHead(raw)) {
            // Each head decides anew whether the following lines belong. With "Battery Power:", "
            // sleep 1", "AC Power:", " sleep 0" and the head "AC Power:", only "sleep 0" is
            // collected. A repeated head adds to the lines already gathered.
            inside = raw.trimmed() == head;
            if (inside && !lines)
                lines.emplace();
            continue;
        }
        const QStringView line = raw.trimmed();
        if (inside && !line.isEmpty())
            lines->append(line);
    }
    return lines;
}

// Nothing is returned both for a time that cannot be read and for a key without expiry; readable
// tells the two apart, so the caller has to look at it.
std::optional<QDateTime> goTime(const QString& text, bool* readable)
{
    *readable = true;
    // RFC 3339 with up to nine digits of fractions; Qt reads three.
    QString trimmed = text;
    // Cuts out the dot and the digits after it but keeps the zone. In "10:20:30.123456789Z" the
    // dot is at 8 and end stops at 18, so ten characters go and "10:20:30Z" remains.
    const qsizetype dot = trimmed.indexOf(u'.');
    if (dot > 0) {
        qsizetype end = dot + 1;
        while (end < trimmed.size() && trimmed.at(end).isDigit())
            ++end;
        trimmed.remove(dot, end - dot);
    }
    const QDateTime instant = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!instant.isValid()) {
        *readable = false;
        return std::nullopt;
    }
    // Go's zero time: a key that does not expire.
    if (instant.date().year() <= 1)
        return std::nullopt;
    return instant.toUTC();
}

// A value that is not an array, or is missing, counts as an empty list, and items that are not
// strings are skipped.
QStringList strings(const QJsonValue& value)
{
    QStringList list;
    for (const QJsonValue& item : value.toArray())
        if (item.isString())
            list << item.toString();
    return list;
}

} // namespace

BridgeLine makeLine(BridgeLineKind kind, BridgeLineState state)
{
    BridgeLine line;
    line.kind = kind;
    line.state = state;
    return line;
}

std::optional<ClientRoutes> parseClientRoutes(const QByteArray& output)
{
    const std::optional<QJsonObject> parsed = vpnclient::statusObject(output);
    if (!parsed)
        return std::nullopt;
    const QJsonObject& object = *parsed;
    const QJsonValue self = object.value(QStringLiteral("Self"));
    ClientRoutes routes;
    routes.backendState = object.value(QStringLiteral("BackendState")).toString();
    // A status without a backend state or without a Self object is treated as no status at all, so
    // its lines become unknown instead of failed.
    if (routes.backendState.isEmpty() || !self.isObject())
        return std::nullopt;
    const QJsonObject node = self.toObject();
    routes.allowedIps = strings(node.value(QStringLiteral("AllowedIPs")));
    routes.primaryRoutes = strings(node.value(QStringLiteral("PrimaryRoutes")));
    const QJsonValue expiry = node.value(QStringLiteral("KeyExpiry"));
    // There are three cases: a string is parsed, a missing or null value means the key has no
    // expiry, and any other type is marked unreadable. The mark matters because bridgeLines shows
    // an absent expiry as done.
    if (expiry.isString()) {
        bool readable = true;
        routes.keyExpiry = goTime(expiry.toString(), &readable);
        routes.keyExpiryUnreadable = !readable;
    } else if (!expiry.isUndefined() && !expiry.isNull()) {
        routes.keyExpiryUnreadable = true;
    }
    return routes;
}

// The route must be among the primary routes of a running client; being in allowedIps is not
// enough. The comparison is by text, so a wider route that contains this one does not match.
bool routeLive(const ClientRoutes& status, QStringView route)
{
    return status.backendState == QLatin1String("Running") &&
           std::any_of(status.primaryRoutes.cbegin(), status.primaryRoutes.cend(),
                       [route](const QString& primary) { return primary == route; });
}

std::optional<PowerSettings> parsePmsetCustom(QStringView output)
{
    const std::optional<QList<QStringView>> ac = section(output, u"AC Power:");
    if (!ac)
        return std::nullopt;
    PowerSettings settings;
    for (QStringView line : *ac) {
        const auto [name, value] = nameAndValue(line);
        // The whole name is compared, so neighbouring settings such as displaysleep and disksleep
        // are not taken for sleep.
        if (name == QLatin1String("sleep"))
            settings.acSleep = wholeNumber(value);
        else if (name == QLatin1String("autorestart")) {
            // Only 0 and 1 are accepted; any other value leaves acAutorestart unset instead of
            // being read as on.
            if (const std::optional<int> number = wholeNumber(value); number && *number <= 1)
                settings.acAutorestart = *number == 1;
        }
    }
    // A returned PowerSettings therefore has acSleep set, and bridgeLines dereferences it without
    // a check.
    if (!settings.acSleep)
        return std::nullopt;
    return settings;
}

std::optional<QStringList> parsePmsetCapabilities(QStringView output)
{
    const std::optional<QList<QStringView>> ac = section(output, u"Capabilities for AC Power:");
    if (!ac)
        return std::nullopt;
    QStringList names;
    // Only the first word of each line is kept, as that is the capability's name.
    for (QStringView line : *ac)
        names << nameAndValue(line).first.toString();
    return names;
}

std::optional<PowerKind> parsePmsetBattery(QStringView output)
{
    std::optional<QStringView> source;
    bool battery = false;
    for (QStringView line : toolLines(output)) {
        if (line.startsWith(QLatin1String("Now drawing from '")) && !source) {
            // The prefix is 18 characters long, quote included. From "Now drawing from 'AC Power'"
            // this leaves "AC Power'", the closing quote is found at 8, and the source is "AC
            // Power".
            QStringView rest = line.mid(18);
            const qsizetype end = rest.indexOf(u'\'');
            if (end < 0)
                return std::nullopt;
            source = rest.left(end);
        } else if (line.startsWith(QLatin1String("-InternalBattery-"))) {
            battery = true;
        }
    }
    if (!source)
        return std::nullopt;
    if (*source == QLatin1String("Battery Power"))
        return PowerKind::laptopOnBattery;
    // Mains power alone does not tell a laptop from a desktop; the line of an internal battery
    // does.
    if (*source == QLatin1String("AC Power"))
        return battery ? PowerKind::laptopOnAdapter : PowerKind::desktop;
    // A UPS or anything else: not what this check knows.
    return std::nullopt;
}

std::optional<bool> parseFdesetupStatus(QStringView output)
{
    // The first line recognised decides. Encryption that is off but about to be enabled counts as
    // on, and plain off has to match the whole line, so a longer "Off" message that is not known
    // falls through to nothing.
    for (QStringView line : toolLines(output)) {
        if (line.startsWith(QLatin1String("FileVault is On")))
            return true;
        if (line.startsWith(QLatin1String("FileVault is Off, but will be enabled")))
            return true;
        if (line == QLatin1String("FileVault is Off."))
            return false;
    }
    return std::nullopt;
}

bool isHomeRange(QStringView route)
{
    // What home routers hand out by default: the common makes' and the big providers' boxes.
    static const char* const ranges[] = {
        "192.168.0.0/24",   "192.168.1.0/24",  "192.168.2.0/24",  "192.168.8.0/24",
        "192.168.10.0/24",  "192.168.11.0/24", "192.168.31.0/24", "192.168.50.0/24",
        "192.168.68.0/24",  "192.168.86.0/24", "192.168.88.0/24", "192.168.100.0/24",
        "192.168.178.0/24", "10.0.0.0/24",     "10.0.1.0/24",     "10.1.1.0/24",
    };
    // Compared as text, so the same network written with another prefix length is not recognised.
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [route](const char* range) { return route == QLatin1String(range); });
}

QList<BridgeLine> bridgeLines(const BridgeFacts& facts)
{
    QList<BridgeLine> lines;
    // True becomes done, false becomes needsPerson, and a missing value stays unknown instead of
    // being counted as a failure.
    const auto stateOf = [](std::optional<bool> good) {
        if (!good)
            return BridgeLineState::unknown;
        return *good ? BridgeLineState::done : BridgeLineState::needsPerson;
    };

    BridgeLine route = makeLine(BridgeLineKind::route);
    // A separate route finding, when present, replaces this line whole. Otherwise the client's
    // status decides, and with neither the line keeps the state it was made with.
    route.route = facts.advertisedRoute;
    if (facts.route)
        route = facts.route->route;
    else if (facts.client)
        route.state = stateOf(routeLive(*facts.client, facts.advertisedRoute));
    lines << route;
    if (facts.route && facts.route->pbx)
        lines << *facts.route->pbx;

    BridgeLine sleep = makeLine(BridgeLineKind::sleep);
    if (facts.power) {
        sleep.sleepMinutes = facts.power->acSleep;
        // Zero is pmset's value for never sleeping. A sleep of 0 gives done; 10 gives needsPerson
        // together with the action that offers to change it.
        sleep.state = stateOf(*facts.power->acSleep == 0);
        if (sleep.state == BridgeLineState::needsPerson)
            sleep.action = BridgeAction::keepAwake;
    }
    lines << sleep;

    BridgeLine power = makeLine(BridgeLineKind::power);
    power.power = facts.source;
    // Only a desktop passes: a laptop needs attention even while it runs on its adapter.
    if (facts.source)
        power.state = stateOf(*facts.source == PowerKind::desktop);
    lines << power;

    BridgeLine login = makeLine(BridgeLineKind::login);
    // An unknown FileVault state appears as false in this field, so readers have to look at the
    // line's state, which stays unknown then.
    login.fileVault = facts.fileVault.value_or(false);
    // Staying logged in is asked of everyone; FileVault adds the log-in after every power cut.
    login.state = stateOf(facts.fileVault ? std::optional<bool>(!*facts.fileVault) : std::nullopt);
    lines << login;

    BridgeLine key = makeLine(BridgeLineKind::keyExpiry);
    if (facts.client && !facts.client->keyExpiryUnreadable) {
        key.keyExpiry = facts.client->keyExpiry;
        // Any expiry at all needs the person, however distant; only a key without one is done.
        key.state = stateOf(!key.keyExpiry.has_value());
    }
    lines << key;

    // Unlike the others, this line exists only when there is something to say.
    if (isHomeRange(facts.advertisedRoute)) {
        BridgeLine home = makeLine(BridgeLineKind::homeRange, BridgeLineState::needsPerson);
        home.route = facts.advertisedRoute;
        lines << home;
    }

    lines << makeLine(BridgeLineKind::close, BridgeLineState::done);
    return lines;
}

} // namespace bridgecheck

// The pointer refers into lines, so it must not be kept across a setLine call, which may insert
// and move the elements. It is null when the report has no line of that kind.
const BridgeLine* BridgeReport::line(BridgeLineKind kind) const
{
    for (const BridgeLine& each : lines)
        if (each.kind == kind)
            return &each;
    return nullptr;
}

void BridgeReport::setLine(const BridgeLine& line)
{
    for (BridgeLine& each : lines) {
        if (each.kind == line.kind) {
            each = line;
            return;
        }
    }
    // Inserts before the first line whose kind has a higher number, or at the end if there is
    // none. With kinds 0, 1 and 3 present, kind 2 lands between 1 and 3. This works only while the
    // list is sorted by kind.
    const auto after = std::find_if(lines.begin(), lines.end(),
                                    [&](const BridgeLine& each) { return int(each.kind) > int(line.kind); });
    lines.insert(after, line);
}

namespace {

using namespace bridgecheck;

// One tool's answer: its standard output, or nothing, with what it did for the support report.
struct ToolAnswer {
    std::optional<QByteArray> output;
    QString detail;
};

// The environment starts empty, so the tool sees these two variables and nothing of the
// application's own. The C locale keeps the output in the wording that the parsers match.
QProcessEnvironment toolEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QLatin1String(detail::elevatedPath));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

// The tool's bytes as they came: the client's status is parsed from them, never decoded first.
QCoro::Task<ToolAnswer> ask(QString program, QStringList arguments, std::chrono::milliseconds timeout,
                            QProcessEnvironment environment, qsizetype maxBytes)
{
    // The command line opens every detail text, so the report shows which tool it concerns whether
    // or not it answered.
    const QString call = (QStringList{program} + arguments).join(u' ');
    if (program.isEmpty())
        co_return ToolAnswer{std::nullopt, call + QStringLiteral(": no program")};
    // Stopped at the bound rather than read whole: a tool that prints without end costs nothing.
    toolkit::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    request.environment = std::move(environment);
    request.timeout = timeout;
    request.outputCap = maxBytes;
    auto running = toolkit::runProcess(std::move(request));
    const toolkit::ProcessOutcome result = co_await running;
    QString why;
    if (!result.started)
        why = QStringLiteral("did not start (%1)").arg(result.errorString);
    else if (result.timedOut)
        why = QStringLiteral("no answer within %1 ms").arg(timeout.count());
    else if (result.overCap)
        why = QStringLiteral("more than %1 bytes of output, more than the tool prints").arg(maxBytes);
    else if (result.crashed)
        why = QStringLiteral("crashed");
    else if (result.exitCode != 0)
        why = QStringLiteral("exit status %1").arg(result.exitCode);
    // Any of these reasons discards the output, even if some had arrived, so a parser does not see
    // a partial answer or that of a failed run.
    if (!why.isEmpty())
        co_return ToolAnswer{std::nullopt, call + QStringLiteral(": ") + why};
    co_return ToolAnswer{result.standardOutput, call + QStringLiteral(": answered")};
}

// A Mac tool's few lines, as text.
QCoro::Task<ToolAnswer> askTool(BridgeCheckOptions options, QString program, QStringList arguments)
{
    auto asking = ask(program, arguments, options.toolTimeout, toolEnvironment(), options.maxToolBytes);
    co_return co_await asking;
}

// No answer and an empty answer stay distinct: a tool that printed nothing yields a present, empty
// text.
std::optional<QString> textOf(const ToolAnswer& answer)
{
    return answer.output ? std::optional(QString::fromUtf8(*answer.output)) : std::nullopt;
}

struct StatusAnswer {
    std::optional<ClientRoutes> status;
    QString detail;
};

QCoro::Task<StatusAnswer> askStatus(BridgeCheckOptions options, QString program, std::chrono::milliseconds timeout)
{
    auto asking = ask(program, {QStringLiteral("status"), QStringLiteral("--json")}, timeout,
                      vpnclient::programEnvironment(), options.maxStatusBytes);
    const ToolAnswer answer = co_await asking;
    StatusAnswer status{std::nullopt, answer.detail};
    if (answer.output) {
        // A large network's status is megabytes: read off the UI thread then.
        if (answer.output->size() < offThreadBytes) {
            status.status = parseClientRoutes(*answer.output);
        } else {
            // The lambda holds its own QByteArray, so the worker does not depend on answer.
            auto parsing = offUiThread([output = *answer.output] { return parseClientRoutes(output); });
            status.status = co_await parsing;
        }
        // The tool answered, but the bytes were no usable status; the detail says so, as
        // "answered" alone would mislead.
        if (!status.status)
            status.detail += QStringLiteral(", but not with a status of the client");
    }
    co_return status;
}

QCoro::Task<BridgeLine> tryPbx(BridgeCheckOptions options, QString host, int port)
{
    BridgeLine line = makeLine(BridgeLineKind::pbx);
    line.pbxHost = host;
    line.pbxPort = port;
    // A connectPbx function given in the options takes the place of the built-in TCP check. Either
    // way the line ends as done or needsPerson: a port that does not open is a finding, not an
    // unknown.
    if (options.connectPbx) {
        auto connecting = options.connectPbx(host, port, options.pbxConnectTimeout);
        line.state = co_await connecting ? BridgeLineState::done : BridgeLineState::needsPerson;
        co_return line;
    }
    auto connecting = detail::checkTcpPort(host, port, options.pbxConnectTimeout);
    line.state = co_await connecting == detail::PortCheck::Open ? BridgeLineState::done : BridgeLineState::needsPerson;
    co_return line;
}

RouteFinding findingOf(const BridgeTarget& target, const StatusAnswer& answer)
{
    RouteFinding finding;
    finding.route = makeLine(BridgeLineKind::route);
    finding.route.route = target.route;
    // Without a status the line keeps the state it was made with, because silence from the client
    // does not prove that the route is down.
    if (answer.status)
        finding.route.state =
            routeLive(*answer.status, target.route) ? BridgeLineState::done : BridgeLineState::needsPerson;
    finding.detail = answer.detail;
    return finding;
}

QCoro::Task<RouteFinding> withPbx(BridgeCheckOptions options, BridgeTarget target, RouteFinding finding)
{
    // Without a host nothing is tried and pbx stays unset, so bridgeLines leaves that line out.
    // Port 21 is used when the target names none.
    if (target.pbxHost && !target.pbxHost->isEmpty()) {
        auto trying = tryPbx(options, *target.pbxHost, target.pbxPort.value_or(21));
        finding.pbx = co_await trying;
    }
    co_return finding;
}

// detail is written after a wait, so the caller's string has to live until this task has been
// awaited.
QCoro::Task<std::optional<PowerSettings>> askPower(BridgeCheckOptions options, QString* detail)
{
    auto asking = askTool(options, options.pmsetPath, {QStringLiteral("-g"), QStringLiteral("custom")});
    const ToolAnswer answer = co_await asking;
    *detail = answer.detail;
    const std::optional<QString> text = textOf(answer);
    co_return text ? parsePmsetCustom(*text) : std::nullopt;
}

// Builds the full list from the power facts alone and picks one line, so the sleep rule exists
// only in bridgeLines. The dereference relies on that function adding a sleep line
// unconditionally.
BridgeLine sleepLineOf(const std::optional<PowerSettings>& power)
{
    BridgeFacts facts;
    facts.power = power;
    const QList<BridgeLine> lines = bridgeLines(facts);
    return *std::find_if(lines.cbegin(), lines.cend(),
                         [](const BridgeLine& line) { return line.kind == BridgeLineKind::sleep; });
}

} // namespace

BridgeCheck::BridgeCheck(BridgeCheckOptions options, QObject* parent) : QObject(parent), m_options(std::move(options))
{
}

BridgeCheck::~BridgeCheck() = default;

QCoro::Task<RouteFinding> BridgeCheck::waitForRoute(BridgeTarget target) const
{
    const BridgeCheckOptions options = m_options;
    const QDeadlineTimer limit(options.routeWait);
    RouteFinding finding;
    while (true) {
        // A call never outlasts the wait by much: a client that hangs costs one call's limit at most.
        const auto left = std::chrono::milliseconds(std::max<qint64>(limit.remainingTime(), 0));
        // The limit is the time left, but at least one poll interval and at most the usual call
        // limit. With a call limit of 10 s and an interval of 2 s, 3 s left gives 3 s, while 1 s
        // left still gives 2 s, so that the last call has a chance to answer.
        auto asking = askStatus(options, target.program,
                                std::min(options.clientCallTimeout, std::max(left, options.routePollInterval)));
        const StatusAnswer answer = co_await asking;
        finding = findingOf(target, answer);
        // Tested after the call, so the client is asked at least once even when the wait is zero.
        // On expiry the last finding is kept as it is.
        if (finding.route.state == BridgeLineState::done || limit.hasExpired())
            break;
        // The pause is cut to the time left, so one more call follows near the limit: with 500 ms
        // left and a 2 s interval it sleeps 500 ms. The minimum of 1 ms keeps the pause from being
        // zero or negative.
        co_await QCoro::sleepFor(
            std::min(options.routePollInterval, std::chrono::milliseconds(std::max<qint64>(1, limit.remainingTime()))));
    }
    // The PBX is tried even when the route did not come up, so the finding covers both.
    auto trying = withPbx(options, target, finding);
    co_return co_await trying;
}

// Asks the client once and does not wait for the route, unlike waitForRoute.
QCoro::Task<RouteFinding> BridgeCheck::checkRoute(BridgeTarget target) const
{
    const BridgeCheckOptions options = m_options;
    auto asking = askStatus(options, target.program, options.clientCallTimeout);
    const StatusAnswer answer = co_await asking;
    auto trying = withPbx(options, target, findingOf(target, answer));
    co_return co_await trying;
}

QCoro::Task<BridgeReport> BridgeCheck::check(BridgeTarget target, std::optional<RouteFinding> route) const
{
    const BridgeCheckOptions options = m_options;
    // All at once: each is bounded, and together they take as long as the slowest.
    QString powerDetail;
    // A QCoro task starts running when it is called, so the four tools are already at work here
    // and the awaits below only collect their answers. Awaiting each call on the spot would add up
    // their times.
    auto status = askStatus(options, target.program, options.clientCallTimeout);
    auto power = askPower(options, &powerDetail);
    auto battery = askTool(options, options.pmsetPath, {QStringLiteral("-g"), QStringLiteral("batt")});
    auto fileVault = askTool(options, options.fdesetupPath, {QStringLiteral("status")});

    BridgeFacts facts;
    facts.advertisedRoute = target.route;
    BridgeReport report;
    // Collected in a fixed order, so the details are listed the same way whichever tool finishes
    // first.
    const StatusAnswer client = co_await status;
    facts.client = client.status;
    report.details << client.detail;
    facts.power = co_await power;
    // askPower fills this string, so it may be read only after the await above.
    report.details << powerDetail;
    const ToolAnswer batteryAnswer = co_await battery;
    const std::optional<QString> batteryText = textOf(batteryAnswer);
    facts.source = batteryText ? parsePmsetBattery(*batteryText) : std::nullopt;
    report.details << batteryAnswer.detail;
    const ToolAnswer fileVaultAnswer = co_await fileVault;
    const std::optional<QString> fileVaultText = textOf(fileVaultAnswer);
    facts.fileVault = fileVaultText ? parseFdesetupStatus(*fileVaultText) : std::nullopt;
    report.details << fileVaultAnswer.detail;

    // A finding the caller already has is used as it is, and the PBX is not tried again.
    if (route) {
        facts.route = std::move(route);
    } else {
        // The same answer tells the route; only the PBX needs a try of its own.
        auto trying = withPbx(options, target, findingOf(target, client));
        facts.route = co_await trying;
    }
    report.lines = bridgeLines(facts);
    co_return report;
}

namespace {

QCoro::Task<std::optional<detail::KeepAwakeCommand>> keepAwakeCommandOf(BridgeCheckOptions options)
{
    auto asking = askTool(options, options.pmsetPath, {QStringLiteral("-g"), QStringLiteral("cap")});
    const ToolAnswer answer = co_await asking;
    const std::optional<QString> text = textOf(answer);
    const std::optional<QStringList> capabilities = text ? parsePmsetCapabilities(*text) : std::nullopt;
    if (!capabilities)
        co_return std::nullopt;
    detail::KeepAwakeCommand command;
    command.pmset = options.pmsetPath;
    // The command includes autorestart only if this Mac lists it among its capabilities for AC
    // power.
    command.autorestart = capabilities->contains(QStringLiteral("autorestart"));
    co_return command;
}

// An exception from the elevated run skips the reading below and goes to the caller.
QCoro::Task<BridgeLine> keepAwakeWith(BridgeCheckOptions options, detail::KeepAwakeCommand command, QString prompt)
{
    auto running = detail::runElevatedMacOS(options.hostCall, options.channel, detail::buildKeepAwakeCommand(command),
                                            QStringLiteral("pmset"), prompt);
    co_await running;
    // What the Mac says now, not what was asked of it.
    QString detail;
    auto asking = askPower(options, &detail);
    co_return sleepLineOf(co_await asking);
}

} // namespace

// Not a coroutine itself: it passes a copy of the options to a free function, so the returned task
// holds no reference to this object.
QCoro::Task<std::optional<detail::KeepAwakeCommand>> BridgeCheck::keepAwakeCommand() const
{
    return keepAwakeCommandOf(m_options);
}

QCoro::Task<BridgeLine> BridgeCheck::sleepLine() const
{
    const BridgeCheckOptions options = m_options;
    QString detail;
    auto asking = askPower(options, &detail);
    co_return sleepLineOf(co_await asking);
}

QCoro::Task<BridgeLine> BridgeCheck::keepAwake(detail::KeepAwakeCommand command, QString prompt) const
{
    return keepAwakeWith(m_options, std::move(command), std::move(prompt));
}

QCoro::Task<BridgeCheck::KeepAwakeOutcome> BridgeCheck::keepAwakePressed(std::function<QString(bool)> prompt,
                                                                         QString unknown) const
{
    // The options are this call's own: the screen that asked may be gone before it ends.
    const BridgeCheckOptions options = m_options;
    KeepAwakeOutcome outcome;
    // Nothing thrown in this block reaches the caller: the outcome carries either the sleep line
    // or a text for the person.
    try {
        auto reading = keepAwakeCommandOf(options);
        const std::optional<detail::KeepAwakeCommand> command = co_await reading;
        if (!command) {
            outcome.failure = std::move(unknown);
            co_return outcome;
        }
        // The prompt is made only now because its wording depends on whether autorestart is part
        // of the command.
        auto keeping = keepAwakeWith(options, *command, prompt(command->autorestart));
        outcome.sleep = co_await keeping;
    } catch (...) {
        outcome.failure = personText(describeFailure(std::current_exception()));
    }
    co_return outcome;
}

} // namespace quorvane
