/*
 * Tests the code that reads what a network client, pmset and fdesetup print and turns it into a
 * list of lines, each done, in need of a person, or unknown. The first tests hand literal text or
 * hand-made facts straight to the parsers and to bridgeLines. Later ones build a Tools object,
 * steer its programs by writing small files, and run a BridgeCheck made from its options, so a
 * file must be in place before the call that is to see it. Two keep-awake tests also send the
 * command through an ElevatedShell on a messenger and then read pmset.log to learn what ran.
 */
#include "app/services/bridge_check.h"
#include "app/services/install_errors.h"
#include "host/elevated_shell.h"
#include "host/shell_runner.h"
#include "peers/bridge_stand_ins.h"
#include "peers/stand_in_wrapper.h"
#include "peers/task_runner.h"
#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/method_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace quorvane;
using namespace quorvane::bridgecheck;
using namespace std::chrono_literals;
using namespace bridgetest;

namespace {

// The directory comes from a macro that the build must define; without STAND_INS_DIR the file does
// not compile.
const QString standIns = QStringLiteral(STAND_INS_DIR);

// Turns the list into a map so that a test can compare kinds and states in one step. The map
// forgets the order of the lines, and a second line of the same kind would replace the first, so
// linesFromFacts checks the order by itself with a list of kinds.
QMap<BridgeLineKind, BridgeLineState> states(const QList<BridgeLine>& lines)
{
    QMap<BridgeLineKind, BridgeLineState> map;
    for (const BridgeLine& line : lines)
        map.insert(line.kind, line.state);
    return map;
}

constexpr auto done = BridgeLineState::done;
constexpr auto needs = BridgeLineState::needsPerson;
constexpr auto unknown = BridgeLineState::unknown;

} // namespace

// Table columns hold their values as meta-types, so the types used with addColumn and QFETCH are
// declared here. The macro has to stand outside any namespace, which is why these lines come after
// the anonymous one has closed.
Q_DECLARE_METATYPE(std::optional<ClientRoutes>)
Q_DECLARE_METATYPE(std::optional<PowerSettings>)
Q_DECLARE_METATYPE(std::optional<PowerKind>)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(BridgeLineState)

class TestBridgeCheck : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs these private slots in the order of declaration. A slot whose name ends in
    // _data is no test: it fills the table for the slot named without the suffix, which then runs
    // once per row, so the two must be renamed together.
    void clientRoutes_data();
    void clientRoutes();
    void routeLiveOnlyWhenRunningAndPrimary();
    void pmsetCustom_data();
    void pmsetCustom();
    void pmsetCapabilitiesAndBattery();
    void fdesetupStatus_data();
    void fdesetupStatus();
    void homeRanges();
    void linesFromFacts();

    // From here on the tests need an event loop and child processes, and some of them measure
    // time. The slots above work on values in memory.
    void waitForRouteFindsItLive();
    void waitForRouteGivesUpOnBadAnswers_data();
    void waitForRouteGivesUpOnBadAnswers();
    void pbxTriedOnItsPort();
    void checkDesktopAndLaptop();
    void badToolAnswersAreUnknown_data();
    void badToolAnswersAreUnknown();
    void eachToolHasItsOwnCap();
    void keepAwakeRunsFixedArgumentsAsRootAndReadsBack();
    void keepAwakeCancelledOrWithoutChannel();
    void keepAwakeAfterInstallOnlyWhenItSucceeded();
};

void TestBridgeCheck::clientRoutes_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<ClientRoutes>>("expected");

    // Builds the expected value for a row. The defaults are a running client with one allowed
    // address and no expiry, so a row names just what differs from that; the allowed address is
    // the same in each row and has to match what statusJson writes.
    const auto routes = [](QStringList primary, std::optional<QDateTime> expiry = std::nullopt, bool unreadable = false,
                           QString state = QStringLiteral("Running")) {
        ClientRoutes r;
        r.backendState = state;
        r.allowedIps = {QStringLiteral("100.64.0.1/32")};
        r.primaryRoutes = std::move(primary);
        r.keyExpiry = std::move(expiry);
        r.keyExpiryUnreadable = unreadable;
        return std::optional<ClientRoutes>(r);
    };
    const QDateTime july = QDateTime(QDate(2027, 7, 3), QTime(10, 0), Qt::UTC);
    // Before a route is approved the client writes null where a list would stand. The row expects
    // an empty list of primary routes, not a failed parse.
    QTest::newRow("before approval: null, no expiry") << statusJson(QStringLiteral("null")) << routes({});
    QTest::newRow("approved") << statusJson(QStringLiteral("[\"10.77.0.0/24\"]"))
                              << routes({QStringLiteral("10.77.0.0/24")});
    // Adding 0 ms leaves july as it is, so the expected time is 10:00:00 exactly: the fraction
    // .123456789 has nine digits, more than QDateTime can hold, and is expected to be dropped
    // rather than to make the expiry unreadable.
    QTest::newRow("key expiry, Go's nanoseconds")
        << statusJson(QStringLiteral("[]"), QStringLiteral(",\n    \"KeyExpiry\": \"2027-07-03T10:00:00.123456789Z\""))
        << routes({}, july.addMSecs(0));
    // 12:00 at an offset of +02:00 is 10:00 UTC, the same instant as july. QDateTime compares
    // instants, so the row passes whichever of the two forms the parser keeps.
    QTest::newRow("key expiry with an offset")
        << statusJson(QStringLiteral("[]"), QStringLiteral(",\n    \"KeyExpiry\": \"2027-07-03T12:00:00+02:00\""))
        << routes({}, july);
    // Year 1 is the zero value of Go's time type. Taken literally it would be a key that expired
    // long ago; the row expects no expiry at all and the unreadable flag left false.
    QTest::newRow("zero time: does not expire")
        << statusJson(QStringLiteral("[]"), QStringLiteral(",\n    \"KeyExpiry\": \"0001-01-01T00:00:00Z\""))
        << routes({});
    // An expiry that cannot be read does not spoil the rest of the status. The state and routes
    // are still returned, with keyExpiryUnreadable set, so that the result differs from a key
    // without an expiry.
    QTest::newRow("expiry that is no time")
        << statusJson(QStringLiteral("[]"), QStringLiteral(",\n    \"KeyExpiry\": \"soon\"")) << routes({}, {}, true);
    QTest::newRow("expiry of the wrong type")
        << statusJson(QStringLiteral("[]"), QStringLiteral(",\n    \"KeyExpiry\": 12")) << routes({}, {}, true);
    // The client may log before its JSON, so the parser has to find where the object starts. The
    // row also shows that a state other than Running is returned as it is; judging it is left to
    // routeLive.
    QTest::newRow("a log line first") << QStringLiteral("2027/01/04 10:00:00 logtail started\n") +
                                             statusJson(QStringLiteral("null"), QString(), QStringLiteral("NeedsLogin"))
                                      << routes({}, {}, false, QStringLiteral("NeedsLogin"));
    // Without Self or without BackendState there is no status to judge, so the whole result is
    // empty instead of a ClientRoutes with blank fields.
    QTest::newRow("no Self") << QStringLiteral("{\"BackendState\": \"Running\"}") << std::optional<ClientRoutes>();
    QTest::newRow("no state") << QStringLiteral("{\"Self\": {}}") << std::optional<ClientRoutes>();
    // Keeping 60 characters cuts the object off before its end. A partial document gives no
    // result, not the fields that happened to arrive.
    QTest::newRow("cut short") << statusJson(QStringLiteral("null")).left(60) << std::optional<ClientRoutes>();
    QTest::newRow("not JSON") << QStringLiteral("The Tailscale GUI failed to start") << std::optional<ClientRoutes>();
}

void TestBridgeCheck::clientRoutes()
{
    QFETCH(QString, output);
    QFETCH(std::optional<ClientRoutes>, expected);
    QCOMPARE(parseClientRoutes(output.toUtf8()), expected);
}

void TestBridgeCheck::routeLiveOnlyWhenRunningAndPrimary()
{
    ClientRoutes status;
    status.backendState = QStringLiteral("Running");
    status.allowedIps = {QStringLiteral("100.64.0.1/32"), office};
    QVERIFY(!routeLive(status, office)); // approved, but another router is primary
    // The route is now the second of two primary routes, so a check that looked at the first entry
    // alone would fail here.
    status.primaryRoutes = {QStringLiteral("192.168.1.0/24"), office};
    QVERIFY(routeLive(status, office));
    QVERIFY(!routeLive(status, u"10.77.5.0/24"));
    // The primary routes still name the office here. The state alone turns the answer to false,
    // since a client that needs a login carries no traffic whatever its last list says.
    status.backendState = QStringLiteral("NeedsLogin");
    QVERIFY(!routeLive(status, office));
}

void TestBridgeCheck::pmsetCustom_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<PowerSettings>>("expected");
    const auto settings = [](int sleep, std::optional<bool> autorestart) {
        return std::optional<PowerSettings>(PowerSettings{sleep, autorestart});
    };
    // A sleep value of 10 means ten minutes, and 0 in the next row means that the Mac does not
    // sleep. Autorestart is a separate optional, so false (switched off) stays distinct from a
    // value that could not be read.
    QTest::newRow("desktop") << desktopCustom << settings(10, false);
    QTest::newRow("laptop: the adapter's, not the battery's") << laptopCustom << settings(0, false);
    QTest::newRow("tabs and CR LF") << QStringLiteral("AC Power:\r\n\tsleep\t5\r\n\tautorestart\t1\r\n")
                                    << settings(5, true);
    // The two settings are judged apart: 2 is no valid switch, so autorestart is left empty, while
    // sleep 3 from the same section is kept.
    QTest::newRow("autorestart neither 0 nor 1")
        << QStringLiteral("AC Power:\n sleep 3\n autorestart 2\n") << settings(3, std::nullopt);
    QTest::newRow("battery only") << QStringLiteral("Battery Power:\n sleep                1\n")
                                  << std::optional<PowerSettings>();
    // The key has to match as a whole word. A search for the text "sleep" would find it inside
    // displaysleep and report 10 minutes.
    QTest::newRow("no sleep value") << QStringLiteral("AC Power:\n displaysleep 10\n")
                                    << std::optional<PowerSettings>();
    QTest::newRow("sleep not a number") << QStringLiteral("AC Power:\n sleep -1\n") << std::optional<PowerSettings>();
    // 99999999999 is larger than 2147483647, the most a 32-bit int holds. The row expects no
    // result, not a wrapped or clipped number.
    QTest::newRow("huge number") << QStringLiteral("AC Power:\n sleep 99999999999\n") << std::optional<PowerSettings>();
    // The line is 8 + 1100 + 1 = 1109 characters long, over the limit of 1024. It is left out as a
    // whole, so the section has no sleep value, and the 0 at its start must not be read as "never
    // sleeps".
    QTest::newRow("a line over 1 KiB is skipped")
        << QStringLiteral("AC Power:\n sleep 0") + QString(1100, u' ') + QStringLiteral("x\n")
        << std::optional<PowerSettings>();
    QTest::newRow("empty") << QString() << std::optional<PowerSettings>();
}

void TestBridgeCheck::pmsetCustom()
{
    QFETCH(QString, output);
    QFETCH(std::optional<PowerSettings>, expected);
    QCOMPARE(parsePmsetCustom(output), expected);
}

void TestBridgeCheck::pmsetCapabilitiesAndBattery()
{
    // The value_or turns a failed parse into an empty list, so this line then reports a plain
    // mismatch instead of reading an empty optional.
    QCOMPARE(parsePmsetCapabilities(desktopCap).value_or(QStringList()).contains(QStringLiteral("autorestart")), true);
    // The battery's section does not count for the adapter.
    const std::optional<QStringList> laptop = parsePmsetCapabilities(
        QStringLiteral("Capabilities for Battery Power:\n autorestart\nCapabilities for AC Power:\n sleep\n"));
    QCOMPARE(laptop, std::optional<QStringList>(QStringList{QStringLiteral("sleep")}));
    // A capability counts only below a heading that names its power source. Text without a heading
    // gives no result, which is not the same as an empty list of capabilities.
    QCOMPARE(parsePmsetCapabilities(u"sleep\n"), std::optional<QStringList>());

    QCOMPARE(parsePmsetBattery(desktopBatt), std::optional<PowerKind>(PowerKind::desktop));
    QCOMPARE(parsePmsetBattery(laptopOnBattery), std::optional<PowerKind>(PowerKind::laptopOnBattery));
    // Two facts decide the kind: the quoted source on the first line, and whether an internal
    // battery is listed. Adapter power with a battery is a laptop on its adapter; adapter power
    // without one, as in the next case, is a desktop.
    QCOMPARE(parsePmsetBattery(u"Now drawing from 'AC Power'\n -InternalBattery-0 (id=1)\t100%; charged;\n"),
             std::optional<PowerKind>(PowerKind::laptopOnAdapter));
    // The tool's first line tells the source; a later one of the same form does not change it.
    QCOMPARE(parsePmsetBattery(u"Now drawing from 'AC Power'\nNow drawing from 'Battery Power'\n"),
             std::optional<PowerKind>(PowerKind::desktop));
    // A source that is neither of the two known names, a missing closing quote and empty text all
    // give no result, so the power line becomes unknown instead of passing for a desktop.
    QCOMPARE(parsePmsetBattery(u"Now drawing from 'UPS Power'\n"), std::optional<PowerKind>());
    QCOMPARE(parsePmsetBattery(u"Now drawing from 'AC Power\n"), std::optional<PowerKind>());
    QCOMPARE(parsePmsetBattery(u""), std::optional<PowerKind>());
}

void TestBridgeCheck::fdesetupStatus_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<std::optional<bool>>("expected");
    QTest::newRow("on") << QStringLiteral("FileVault is On.\n") << std::optional<bool>(true);
    // The first line decides; the progress line that follows it does not change the answer.
    QTest::newRow("encrypting") << QStringLiteral("FileVault is On.\nEncryption in progress: Percent completed = 12\n")
                                << std::optional<bool>(true);
    QTest::newRow("off") << QStringLiteral("FileVault is Off.\n") << std::optional<bool>(false);
    // The text says Off, yet the expected value is true: after the next restart the Mac will wait
    // for a password, and that is what the login line warns about. A match on "FileVault is Off"
    // alone would get this wrong.
    QTest::newRow("on at the next restart")
        << QStringLiteral("FileVault is Off, but will be enabled after the next restart.\n")
        << std::optional<bool>(true);
    // The 16 characters of the sentence and 1100 spaces make a line of 1116, over 1024. It is
    // skipped, and with no other line there is no answer, even though its start reads like a valid
    // one.
    QTest::newRow("a line over 1 KiB is skipped")
        << QStringLiteral("FileVault is On.") + QString(1100, u' ') + QStringLiteral("\n") << std::optional<bool>();
    QTest::newRow("something else") << QStringLiteral("Error: cannot read\n") << std::optional<bool>();
    QTest::newRow("empty") << QString() << std::optional<bool>();
}

void TestBridgeCheck::fdesetupStatus()
{
    QFETCH(QString, output);
    QFETCH(std::optional<bool>, expected);
    QCOMPARE(parseFdesetupStatus(output), expected);
}

void TestBridgeCheck::homeRanges()
{
    // These are ranges that home routers commonly hand out, where a traveller's own network would
    // clash with the office. The range itself is passed as the message, so a failure names the
    // entry.
    for (const char* range : {"192.168.0.0/24", "192.168.1.0/24", "10.0.0.0/24", "192.168.178.0/24"})
        QVERIFY2(isHomeRange(QString::fromLatin1(range)), range);
    for (const char* range : {"10.77.0.0/24", "192.168.77.0/24", "172.16.5.0/24", "192.168.1.0/25", ""})
        QVERIFY2(!isHomeRange(QString::fromLatin1(range)), range);
}

void TestBridgeCheck::linesFromFacts()
{
    // Nothing known: every line that needs a tool is unknown, never done; the close is always done.
    BridgeFacts none;
    none.advertisedRoute = office;
    const QList<BridgeLine> unknownLines = bridgeLines(none);
    QList<BridgeLineKind> kinds;
    for (const BridgeLine& line : unknownLines)
        kinds << line.kind;
    // The order is part of the contract, and the checks by index further down rely on it. There is
    // no homeRange line here, because the office route is not a home range; when there is one, it
    // comes between keyExpiry and close.
    QCOMPARE(kinds, (QList<BridgeLineKind>{BridgeLineKind::route, BridgeLineKind::sleep, BridgeLineKind::power,
                                           BridgeLineKind::login, BridgeLineKind::keyExpiry, BridgeLineKind::close}));
    for (const BridgeLine& line : unknownLines)
        QCOMPARE(line.state, line.kind == BridgeLineKind::close ? done : unknown);
    // Index 1 is the sleep line. While the present setting is unknown, no button to change it is
    // offered.
    QCOMPARE(unknownLines.at(1).action, BridgeAction::none);

    // A laptop on battery with FileVault, a key that expires, an office on a home range.
    BridgeFacts bad;
    bad.advertisedRoute = QStringLiteral("192.168.1.0/24");
    // The fields are given by position: the state, two empty route lists and the expiry. With no
    // primary route the route line needs a person, although the client is running.
    bad.client = ClientRoutes{QStringLiteral("Running"), {}, {}, QDateTime(QDate(2027, 7, 3), QTime(10, 0), Qt::UTC)};
    bad.power = PowerSettings{10, false};
    bad.source = PowerKind::laptopOnBattery;
    bad.fileVault = true;
    const QList<BridgeLine> lines = bridgeLines(bad);
    QCOMPARE(states(lines), (QMap<BridgeLineKind, BridgeLineState>{{BridgeLineKind::route, needs},
                                                                   {BridgeLineKind::sleep, needs},
                                                                   {BridgeLineKind::power, needs},
                                                                   {BridgeLineKind::login, needs},
                                                                   {BridgeLineKind::keyExpiry, needs},
                                                                   {BridgeLineKind::homeRange, needs},
                                                                   {BridgeLineKind::close, done}}));
    // The sleep line carries both the remedy and the figure to show: a sleep of 10 in the facts
    // comes out as 10 minutes together with the keepAwake action.
    QCOMPARE(lines.at(1).action, BridgeAction::keepAwake);
    QCOMPARE(lines.at(1).sleepMinutes, std::optional<int>(10));
    QVERIFY(lines.at(3).fileVault);
    QCOMPARE(lines.at(4).keyExpiry, bad.client->keyExpiry);
    QCOMPARE(lines.at(5).route, bad.advertisedRoute);

    // A desktop that never sleeps, FileVault off, a key that does not expire, the route live.
    BridgeFacts good;
    good.advertisedRoute = office;
    good.client = ClientRoutes{QStringLiteral("Running"), {office}, {office}, std::nullopt};
    good.power = PowerSettings{0, true};
    good.source = PowerKind::desktop;
    good.fileVault = false;
    // With good facts no line asks for anything: each one is done and has no action. The facts are
    // changed one at a time below, so the state that follows can be put down to that one change.
    for (const BridgeLine& line : bridgeLines(good)) {
        QCOMPARE(line.state, done);
        QCOMPARE(line.action, BridgeAction::none);
    }
    // An unreadable expiry is unknown, not "does not expire".
    good.client->keyExpiryUnreadable = true;
    // The expiry itself is still empty here; the flag alone moves the line from done to unknown.
    QCOMPARE(states(bridgeLines(good)).value(BridgeLineKind::keyExpiry), unknown);
    // A laptop needs the person even on its adapter: closed, its lid puts it to sleep.
    good.source = PowerKind::laptopOnAdapter;
    QCOMPARE(states(bridgeLines(good)).value(BridgeLineKind::power), needs);
}

void TestBridgeCheck::waitForRouteFindsItLive()
{
    Tools tools;
    tools.set(QStringLiteral("approve-at"), QStringLiteral("3\n"));
    BridgeCheckOptions options = tools.options();
    // The wait is raised to 10 s so that a slow machine cannot run out of it before the third ask.
    // The outer limit of 15 s lies beyond that, so a wait that gives up still returns a finding to
    // look at.
    options.routeWait = 10s;
    BridgeCheck check(options);
    QElapsedTimer timer;
    timer.start();
    const std::optional<RouteFinding> finding = peers::run(check.waitForRoute(tools.target()), 15s);
    QVERIFY(finding);
    QCOMPARE(finding->route.state, done);
    QCOMPARE(finding->route.route, office);
    // The target was made without a host and port, so there is no exchange to try and that half of
    // the finding stays empty.
    QVERIFY(!finding->pbx);
    // Asked until live, then no more; about one interval apart.
    QCOMPARE(tools.asks(), 3);
    // Three asks have two gaps of 50 ms between them, which gives the lower bound of 100 ms. The
    // upper bound is half the allowed wait, so passing it shows that the wait ended on the live
    // route and not on its own limit.
    QVERIFY2(timer.elapsed() >= 2 * 50 && timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
}

void TestBridgeCheck::waitForRouteGivesUpOnBadAnswers_data()
{
    QTest::addColumn<QString>("switchFile");
    QTest::addColumn<BridgeLineState>("expected");
    // The rows separate two outcomes. A client that answers properly but does not show the route
    // leaves something for a person to do; one that hangs, floods or fails tells nothing about the
    // route, so the state is unknown.
    QTest::newRow("never approved") << QString() << needs;
    QTest::newRow("hangs") << QStringLiteral("client.hang") << unknown;
    QTest::newRow("floods") << QStringLiteral("client.flood") << unknown;
    QTest::newRow("fails") << QStringLiteral("client.exit") << unknown;
}

void TestBridgeCheck::waitForRouteGivesUpOnBadAnswers()
{
    QFETCH(QString, switchFile);
    QFETCH(BridgeLineState, expected);
    Tools tools;
    // The row without a file leaves the client as Tools sets it up, which is a client that answers
    // and does not show an approval.
    if (!switchFile.isEmpty())
        tools.set(switchFile, QStringLiteral("1\n"));
    BridgeCheck check(tools.options());
    QElapsedTimer timer;
    timer.start();
    const std::optional<RouteFinding> finding = peers::run(check.waitForRoute(tools.target()), 15s);
    QVERIFY(finding);
    QCOMPARE(finding->route.state, expected);
    // The wait (600 ms) and at most one call's limit (1.5 s) beyond it.
    QVERIFY2(timer.elapsed() >= 600 && timer.elapsed() < 600 + 1500 + 1000,
             qPrintable(QString::number(timer.elapsed())));
    // Giving up must leave some text that tells why, in the plain "not approved" case as well as
    // after a bad answer.
    QVERIFY(!finding->detail.isEmpty());
}

void TestBridgeCheck::pbxTriedOnItsPort()
{
    Tools tools;
    tools.set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
    QTcpServer pbx;
    // Without a port argument listen takes any free one, so parallel test runs do not collide. The
    // number is known only afterwards, and must be read before close.
    QVERIFY(pbx.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
    const int port = pbx.serverPort();
    BridgeCheck check(tools.options());
    // The route is live at the first ask, so the wait goes on at once to the second half: a
    // connection to the host and port given in the target.
    std::optional<RouteFinding> finding =
        peers::run(check.waitForRoute(tools.target(QStringLiteral("127.0.0.1"), port)), 10s);
    QVERIFY(finding && finding->pbx);
    QCOMPARE(finding->pbx->state, done);
    QCOMPARE(finding->pbx->pbxHost, QStringLiteral("127.0.0.1"));
    QCOMPARE(finding->pbx->pbxPort, port);
    // The server notices the connection when its own event loop turns, which may be after the
    // finding has come back. The macro keeps the loop turning until then, and so proves that a
    // real connection was made.
    QTRY_VERIFY(pbx.hasPendingConnections());

    pbx.close(); // nothing listens there now
    finding = peers::run(check.checkRoute(tools.target(QStringLiteral("127.0.0.1"), port)), 10s);
    QVERIFY(finding && finding->pbx);
    QCOMPARE(finding->route.state, done);
    // The two halves are judged apart: the refused port leaves the route done and marks just the
    // exchange as needing a person.
    QCOMPARE(finding->pbx->state, needs);
}

void TestBridgeCheck::checkDesktopAndLaptop()
{
    Tools tools;
    tools.set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
    BridgeCheck check(tools.options());
    std::optional<BridgeReport> report = peers::run(check.check(tools.target()), 10s);
    QVERIFY(report);
    // No finding is passed in, so check asks for the route itself. The map is compared whole, so
    // an extra line such as homeRange would fail here too.
    QCOMPARE(states(report->lines), (QMap<BridgeLineKind, BridgeLineState>{{BridgeLineKind::route, done},
                                                                           {BridgeLineKind::sleep, needs},
                                                                           {BridgeLineKind::power, done},
                                                                           {BridgeLineKind::login, done},
                                                                           {BridgeLineKind::keyExpiry, done},
                                                                           {BridgeLineKind::close, done}}));
    QCOMPARE(report->line(BridgeLineKind::sleep)->sleepMinutes, std::optional<int>(10));
    // There are six lines but four details, so a detail cannot be matched to a line by its index.
    QCOMPARE(report->details.size(), 4);

    // A laptop on battery that never sleeps on the adapter, FileVault on, a key that expires; the
    // route finding given is used as it is (no second ask of the route).
    tools.set(QStringLiteral("custom"), laptopCustom);
    // The same BridgeCheck is used again after its tools' answers change. The power line goes from
    // done to needing a person, which shows that check asks the tools anew and keeps nothing from
    // the first run.
    tools.set(QStringLiteral("batt"), laptopOnBattery);
    tools.set(QStringLiteral("fdesetup.out"), QStringLiteral("FileVault is On.\n"));
    tools.set(QStringLiteral("status.live"),
              statusJson(QStringLiteral("[\"10.77.0.0/24\"]"),
                         QStringLiteral(",\n    \"KeyExpiry\": \"2027-07-03T10:00:00Z\"")));
    RouteFinding pending;
    // The finding says that the route still needs a person, while the client's status now lists it
    // as live. The states expected below can tell the two apart: the route comes from this finding
    // and the key expiry from the client.
    pending.route = makeLine(BridgeLineKind::route, needs);
    pending.route.route = office;
    report = peers::run(check.check(tools.target(), pending), 10s);
    QVERIFY(report);
    QCOMPARE(states(report->lines), (QMap<BridgeLineKind, BridgeLineState>{{BridgeLineKind::route, needs},
                                                                           {BridgeLineKind::sleep, done},
                                                                           {BridgeLineKind::power, needs},
                                                                           {BridgeLineKind::login, needs},
                                                                           {BridgeLineKind::keyExpiry, needs},
                                                                           {BridgeLineKind::close, done}}));
    QCOMPARE(report->line(BridgeLineKind::power)->power, std::optional<PowerKind>(PowerKind::laptopOnBattery));
    QCOMPARE(report->line(BridgeLineKind::keyExpiry)->keyExpiry,
             std::optional<QDateTime>(QDateTime(QDate(2027, 7, 3), QTime(10, 0), Qt::UTC)));
}

void TestBridgeCheck::badToolAnswersAreUnknown_data()
{
    QTest::addColumn<QString>("switchFile");
    // The value is a suffix. It is added to the name of each tool, so this row writes client.hang,
    // pmset.hang and fdesetup.hang. The row with no suffix removes the three programs instead.
    QTest::newRow("hangs") << QStringLiteral(".hang");
    QTest::newRow("floods") << QStringLiteral(".flood");
    QTest::newRow("fails") << QStringLiteral(".exit");
    // Here the output looks good and the exit status does not. It still counts as no answer, so
    // the status has to be looked at before the text is used.
    QTest::newRow("answers, then fails") << QStringLiteral(".after");
    QTest::newRow("missing") << QString();
}

void TestBridgeCheck::badToolAnswersAreUnknown()
{
    QFETCH(QString, switchFile);
    Tools tools;
    tools.set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
    for (const char* tool : {"client", "pmset", "fdesetup"}) {
        if (switchFile.isEmpty())
            tools.remove(QLatin1String(tool));
        else
            tools.set(QLatin1String(tool) + switchFile, QStringLiteral("3\n"));
    }
    BridgeCheck check(tools.options());
    QElapsedTimer timer;
    timer.start();
    const std::optional<BridgeReport> report = peers::run(check.check(tools.target()), 10s);
    QVERIFY(report);
    // Asked side by side: as long as one tool's limit, not the sum of them.
    QVERIFY2(timer.elapsed() < 1500 + 1000, qPrintable(QString::number(timer.elapsed())));
    for (const BridgeLine& line : report->lines) {
        QCOMPARE(line.state, line.kind == BridgeLineKind::close ? done : unknown);
        QCOMPARE(line.action, BridgeAction::none);
    }
    // The result is nested: the outer optional is for the run and the inner one for the command.
    // The value_or flattens them, and with no usable answer from pmset there is no command to
    // offer.
    QVERIFY(!peers::run(check.keepAwakeCommand(), 10s).value_or(std::nullopt));
}

// A megabyte is far more than pmset or fdesetup ever print, and well within what a large
// network's status holds: the Mac's tools are no answer then, the client's status still is.
void TestBridgeCheck::eachToolHasItsOwnCap()
{
    Tools tools;
    tools.set(QStringLiteral("approve-at"), QStringLiteral("1\n"));
    for (const char* tool : {"client", "pmset", "fdesetup"}) {
        tools.set(QLatin1String(tool) + QStringLiteral(".flood"), QStringLiteral("\n"));
        // 1048576 is 1024 × 1024 bytes. All three tools get the same amount, so the differing
        // results can come only from their differing caps.
        tools.set(QLatin1String(tool) + QStringLiteral(".flood-bytes"), QStringLiteral("1048576\n"));
    }
    BridgeCheck check(tools.options());
    const std::optional<BridgeReport> report = peers::run(check.check(tools.target()), 10s);
    QVERIFY(report);
    QSet<BridgeLineKind> unknownKinds;
    for (const BridgeLine& line : report->lines) {
        if (line.state == unknown)
            unknownKinds.insert(line.kind);
        if (line.kind == BridgeLineKind::route)
            QCOMPARE(line.state, done);
    }
    // The set holds exactly the lines that rest on pmset and fdesetup. The route and keyExpiry
    // lines rest on the client's status, so they must not be in it.
    QCOMPARE(unknownKinds, (QSet<BridgeLineKind>{BridgeLineKind::sleep, BridgeLineKind::power, BridgeLineKind::login}));
}

void TestBridgeCheck::keepAwakeRunsFixedArgumentsAsRootAndReadsBack()
{
    Tools tools;
    QTemporaryDir host;
    toolkit::BinaryMessenger messenger;
    // The real runner is used, with a wrapped program in place of osascript, so the statement is
    // built and sent as usual but no password dialog appears.
    ElevatedShell shell{std::make_unique<AppleScriptRunner>(AppleScriptRunner::Options{
        standins::wrap(host.filePath(QStringLiteral("tools")), standIns + QStringLiteral("/osascript"),
                       host.filePath(QStringLiteral("control")))})};
    // This puts the handler on the messenger. It has to come before keepAwake, whose call over the
    // channel would find nobody to answer it otherwise.
    shell.install(&messenger);
    BridgeCheckOptions options = tools.options();
    // This lambda is the checker's one way to the elevated shell. It holds the messenger by
    // reference, so the messenger is declared before the options and the checker and outlives them
    // both.
    options.hostCall = [&messenger](QString channel, QString method, QCborValue arguments) {
        return toolkit::MethodChannel(&messenger, std::move(channel))
            .invokeMethod(std::move(method), std::move(arguments));
    };
    BridgeCheck check(options);

    const std::optional<std::optional<detail::KeepAwakeCommand>> command = peers::run(check.keepAwakeCommand(), 10s);
    // Both levels are tested before the command is used: the first tells that the run gave a
    // result, the second that the result holds a command.
    QVERIFY(command && *command);
    QCOMPARE((*command)->pmset, tools.path(QStringLiteral("pmset")));
    QVERIFY((*command)->autorestart);
    // Started and waited for in two steps, unlike the other calls, so that a failure is kept in
    // outcome->error and can be printed as text.
    auto outcome = peers::start(check.keepAwake(**command, QStringLiteral("Quorvane wants to keep this Mac awake.")));
    QVERIFY(peers::waitFor(outcome, 10s));
    QVERIFY2(!outcome->error, qPrintable(describeFailure(outcome->error)));
    const std::optional<BridgeLine> line = outcome->value;
    QVERIFY(line);
    // The line comes from reading the settings again after the change. Sleep went from 10 to 0,
    // and the state follows from that 0, not from pmset having returned success.
    QCOMPARE(line->state, done);
    QCOMPARE(line->sleepMinutes, std::optional<int>(0));
    // Exactly these, in this order, each once (the test runs the "root" command as itself).
    const QString uid = QString::number(::getuid());
    QCOMPARE(tools.read(QStringLiteral("pmset.log")),
             uid + QStringLiteral(" -c sleep 0\n") + uid + QStringLiteral(" -a autorestart 1\n"));

    // Without the capability, sleep alone; a Mac that stays as it was is read back as it is.
    tools.remove(QStringLiteral("pmset.log"));
    // This list has no autorestart, so the next command must leave that call out.
    tools.set(QStringLiteral("cap"), QStringLiteral("Capabilities for AC Power:\n sleep\n"));
    const std::optional<std::optional<detail::KeepAwakeCommand>> sleepOnly = peers::run(check.keepAwakeCommand(), 10s);
    QVERIFY(sleepOnly && *sleepOnly && !(*sleepOnly)->autorestart);
    // Written with tabs, which the stand-in's setting does not find: pmset takes it and changes nothing.
    tools.set(QStringLiteral("custom"), QStringLiteral("AC Power:\n\tsleep\t10\n"));
    const std::optional<BridgeLine> unchanged = peers::run(check.keepAwake(**sleepOnly, QStringLiteral("p")), 10s);
    QVERIFY(unchanged);
    // pmset reported success, yet the value is still 10, so the line still needs a person and
    // offers the same action again.
    QCOMPARE(unchanged->state, needs);
    QCOMPARE(unchanged->action, BridgeAction::keepAwake);
}

void TestBridgeCheck::keepAwakeCancelledOrWithoutChannel()
{
    Tools tools;
    QTemporaryDir host;
    const QString control = host.filePath(QStringLiteral("control"));
    toolkit::BinaryMessenger messenger;
    ElevatedShell shell{std::make_unique<AppleScriptRunner>(AppleScriptRunner::Options{
        standins::wrap(host.filePath(QStringLiteral("tools")), standIns + QStringLiteral("/osascript"), control,
                       {{QStringLiteral("STAND_IN_CANCEL_PROMPT"), QStringLiteral("cancel me")}})})};
    shell.install(&messenger);
    BridgeCheckOptions options = tools.options();
    options.hostCall = [&messenger](QString channel, QString method, QCborValue arguments) {
        return toolkit::MethodChannel(&messenger, std::move(channel))
            .invokeMethod(std::move(method), std::move(arguments));
    };
    // The command is built by hand, so neither case depends on what pmset answers beforehand.
    const detail::KeepAwakeCommand command{tools.path(QStringLiteral("pmset")), true};
    {
        BridgeCheck check(options);
        auto outcome = peers::start(check.keepAwake(command, QStringLiteral("cancel me")));
        QVERIFY(peers::waitFor(outcome, 10s));
        QVERIFY(outcome->error);
        // The text shows the layers: the shell's own message, "User canceled.", comes last, and
        // keepAwake puts in front of it which step failed.
        QCOMPARE(describeFailure(outcome->error), QStringLiteral("Exception: pmset failed: User canceled."));
    }
    QVERIFY(!QFile::exists(tools.path(QStringLiteral("pmset.log"))));
    // An empty function stands for an app without a host. The call must end in an ordinary error
    // and must not try pmset some other way.
    options.hostCall = {};
    BridgeCheck unwired(options);
    auto outcome = peers::start(unwired.keepAwake(command, QStringLiteral("p")));
    QVERIFY(peers::waitFor(outcome, 10s));
    QVERIFY(outcome->error);
    QVERIFY(!QFile::exists(tools.path(QStringLiteral("pmset.log"))));
}

void TestBridgeCheck::keepAwakeAfterInstallOnlyWhenItSucceeded()
{
    Tools tools;
    const detail::KeepAwakeCommand command{tools.path(QStringLiteral("pmset")), false};
    // Runs the combined text in a real shell and returns its exit status. The question here is how
    // the shell treats the text, which comparing strings would not answer.
    const auto run = [&](const QString& install) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), detail::withKeepAwake(install, command)});
        shell.waitForFinished(10000);
        return shell.exitCode();
    };
    // The install's own command ends in exec; a failed one keeps its status, and pmset never runs.
    QCOMPARE(run(QStringLiteral("exec /bin/sh -c 'exit 3'")), 3);
    QVERIFY(!QFile::exists(tools.path(QStringLiteral("pmset.log"))));
    QCOMPARE(run(QStringLiteral("exec /bin/true")), 0);
    // One line in the log shows two things: pmset did run after an install that ended in exec, and
    // the earlier failed install added nothing. With autorestart false, sleep is the one setting
    // written.
    QCOMPARE(tools.read(QStringLiteral("pmset.log")), QString::number(::getuid()) + QStringLiteral(" -c sleep 0\n"));
    // pmset failing after a good install does not fail the install: its line reads the Mac back.
    tools.set(QStringLiteral("pmset.exit"), QStringLiteral("1\n"));
    QCOMPARE(run(QStringLiteral("exec /bin/true")), 0);
}

// Starts a QCoreApplication, which supplies the event loop without needing a display. The include
// after it brings in the code that moc makes for a Q_OBJECT class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestBridgeCheck)
#include "tst_bridge_check.moc"
