/*
 * Checks how an installed Tailscale client is found, how its preferences are parsed and how its
 * state is judged on a later start. The parsing and judging tests are table driven and pass
 * literal values straight to the functions. The discovery tests build a throwaway app bundle whose
 * program is a shell script, run findExistingBridge on it and read back the log the script kept,
 * so they can check which questions were asked as well as the answer. The script has to be in
 * place before the search starts, and the folder has to outlive it.
 */
#include "app/services/existing_bridge.h"
#include "peers/task_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

// Goes into a shell script between single quotes, so it must not contain one itself. The "cut
// short" row also depends on its layout: the first 40 bytes end inside the second key, just after
// "Wa.
const QByteArray prefsWithOffice =
    "{\n\t\"ControlURL\": \"https://vpn.lab\",\n\t\"WantRunning\": true,\n\t\"LoggedOut\": "
    "false,\n\t\"AdvertiseRoutes\": [\n\t\t\"10.77.0.0/24\"\n\t]\n}\n";

// The vendor's app in a folder of the test's, its binary a script that prints what a case gives.
struct MacApp {
    // Owns the folder and deletes it with the struct, so the paths held in options are only good
    // while the MacApp lives. It also makes MacApp non-copyable, which is why tests that need a
    // variant copy options instead.
    QTemporaryDir dir;
    TailscaleOptions options;

    // The plist is flushed when its QFile is destroyed at the end of the constructor, so a search
    // started afterwards reads it whole.
    MacApp()
    {
        const QString bundle = dir.filePath(u"Applications/Tailscale.app"_s);
        QDir().mkpath(bundle + u"/Contents/MacOS"_s);
        QFile plist(bundle + u"/Contents/Info.plist"_s);
        plist.open(QIODevice::WriteOnly);
        plist.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                    "<string>io.tailscale.ipn.macsys</string></dict></plist>");
        options.flow = InstallFlow::mac;
        options.appBundle = bundle;
        // Prints nothing and fails, as pgrep does when no process matches, so that processes on
        // the test machine cannot influence the result.
        options.pgrepPath = u"/bin/false"_s;
        // This path is never created, so the marker is absent whatever is installed on the
        // machine.
        options.daemonMarkers = {dir.filePath(u"no-daemon.plist"_s)};
    }

    // The app's binary: `status` prints statusScript's output, `debug prefs` prefsScript's; each
    // run is logged.
    void program(const QByteArray& statusScript, const QByteArray& prefsScript)
    {
        // QFile creates no missing folders; this works because the constructor already made
        // Contents/MacOS.
        QFile file(vpnclient::bundleProgram(options.appBundle));
        file.open(QIODevice::WriteOnly);
        // The arguments are logged before the case is entered, so a run that fails or hangs is
        // still recorded. Both scripts are pasted in as shell code, which lets a test pass "exit
        // 1" or "sleep 30" as easily as a print. Any other subcommand is logged and prints
        // nothing.
        file.write("#!/bin/sh\necho \"$*\" >>'" + dir.filePath(u"runs"_s).toUtf8() + "'\ncase $1 in\nstatus) " +
                   statusScript + " ;;\ndebug) " + prefsScript + " ;;\nesac\n");
        // Must come before the script is run: it flushes the text, and Linux refuses to execute a
        // file that is still open for writing.
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    // Returns one entry per run, in order, with the arguments joined by spaces, such as "status
    // --json". The log is created by the first run, so a file that can't be opened is taken as no
    // runs at all.
    QStringList runs() const
    {
        QFile file(dir.filePath(u"runs"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

// Uses printf with %s rather than echo, so backslashes and percent signs in the text come out
// unchanged and no newline is added. The text must not contain a single quote, which would end the
// shell string early.
QByteArray printing(const QByteArray& text)
{
    return "printf '%s' '" + text + "'";
}

} // namespace

// Qt Test runs each private slot as a test and pairs a slot with the one of the same name plus
// _data, repeating it for every row.
class TestExistingBridge final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void prefs_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<bool>("parsed");
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<bool>("loggedOut");
        QTest::newRow("an office") << prefsWithOffice << true << QStringList{u"10.77.0.0/24"_s} << false;
        // A null list and an absent LoggedOut are both acceptable: they read as no routes and not
        // logged out.
        QTest::newRow("none advertised") << QByteArray("{\"WantRunning\":true,\"AdvertiseRoutes\":null}") << true
                                         << QStringList{} << false;
        QTest::newRow("logged out, routes kept")
            << QByteArray("{\"WantRunning\":false,\"LoggedOut\":true,\"AdvertiseRoutes\":[\"192.168.1.0/24\"]}") << true
            << QStringList{u"192.168.1.0/24"_s} << true;
        // The parser has to get past text in front of the object.
        QTest::newRow("after a log line") << QByteArray("2027/01/04 10:00:00 note\n") + prefsWithOffice << true
                                          << QStringList{u"10.77.0.0/24"_s} << false;
        // Well-formed JSON is not enough; an object with none of the preference keys is refused.
        QTest::newRow("status, not prefs")
            << QByteArray("{\"BackendState\":\"Running\"}") << false << QStringList{} << false;
        // A wrong type refuses the whole text instead of passing for an empty route list.
        QTest::newRow("routes not a list") << QByteArray("{\"WantRunning\":true,\"AdvertiseRoutes\":\"10.77.0.0/24\"}")
                                           << false << QStringList{} << false;
        QTest::newRow("cut short") << prefsWithOffice.left(40) << false << QStringList{} << false;
        QTest::newRow("the failure line")
            << QByteArray("failed to connect to local Tailscale service") << false << QStringList{} << false;
        // 2 << 20 is 2,097,152 bytes of padding. The JSON is otherwise valid and names an office,
        // so it is its size that must get it refused.
        QTest::newRow("huge") << QByteArray("{\"WantRunning\":true,\"AdvertiseRoutes\":[\"10.77.0.0/24\"],\"x\":\"") +
                                     QByteArray(2 << 20, 'a') + "\"}"
                              << false << QStringList{} << false;
    }
    // Rows that expect no result stop after the first comparison, so their routes and loggedOut
    // values are just fillers.
    void prefs()
    {
        QFETCH(QByteArray, output);
        QFETCH(bool, parsed);
        const std::optional<ClientPrefs> prefs = parsePrefsJson(output);
        QCOMPARE(prefs.has_value(), parsed);
        if (!prefs)
            return;
        QTEST(prefs->advertiseRoutes, "routes");
        QTEST(prefs->loggedOut, "loggedOut");
    }

    void officeIsThePrivateSlash24_data()
    {
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<QString>("office");
        QTest::newRow("10/8") << QStringList{u"10.77.0.0/24"_s} << u"10.77.0.0/24"_s;
        QTest::newRow("192.168/16") << QStringList{u"192.168.1.0/24"_s} << u"192.168.1.0/24"_s;
        QTest::newRow("172.16/12 inside") << QStringList{u"172.31.4.0/24"_s} << u"172.31.4.0/24"_s;
        QTest::newRow("172.32 outside") << QStringList{u"172.32.4.0/24"_s} << QString();
        QTest::newRow("public") << QStringList{u"8.8.8.0/24"_s} << QString();
        QTest::newRow("a /16") << QStringList{u"10.77.0.0/16"_s} << QString();
        QTest::newRow("a host bit") << QStringList{u"10.77.0.5/24"_s} << QString();
        // The default routes are passed over and the third entry is chosen, so taking the first
        // element would fail here.
        QTest::newRow("an exit node's routes first")
            << QStringList{u"0.0.0.0/0"_s, u"::/0"_s, u"192.168.7.0/24"_s} << u"192.168.7.0/24"_s;
        QTest::newRow("out of range") << QStringList{u"10.300.0.0/24"_s} << QString();
        QTest::newRow("none") << QStringList{} << QString();
    }
    // No route is turned into an empty string, which is how the table writes "no office".
    void officeIsThePrivateSlash24()
    {
        QFETCH(QStringList, routes);
        QTEST(officeRoute(routes).value_or(QString()), "office");
    }

    void laterStartFindings_data()
    {
        QTest::addColumn<ExistingBridge>("bridge");
        QTest::addColumn<std::optional<QList<LocalSubnet>>>("subnets");
        QTest::addColumn<ClientFinding>("client");
        QTest::addColumn<std::optional<NetworkFinding>>("network");

        // Builds a client that answered both questions. Only the state, the routes and the
        // logged-out flag vary between rows.
        const auto answering = [](const QString& state, QStringList routes, bool loggedOut = false) {
            ExistingBridge bridge{.installed = true, .program = u"/t"_s};
            bridge.status.emplace().backendState = state;
            bridge.prefs = ClientPrefs{.advertiseRoutes = std::move(routes), .loggedOut = loggedOut};
            return bridge;
        };
        const QStringList office{u"10.77.0.0/24"_s};
        const QList<LocalSubnet> atOffice{{u"10.77.0.0/24"_s, u"en0"_s, u"10.77.0.23"_s}};
        const QList<LocalSubnet> elsewhere{{u"192.168.50.0/24"_s, u"en1"_s, u"192.168.50.9"_s}};
        const QList<LocalSubnet> both{elsewhere.first(), atOffice.first()};
        using Net = std::optional<NetworkFinding>;
        using Subnets = std::optional<QList<LocalSubnet>>;

        QTest::newRow("the bridge") << answering(u"Running"_s, office) << Subnets(atOffice) << ClientFinding::running
                                    << Net(NetworkFinding::onOffice);
        QTest::newRow("office second of two") << answering(u"Running"_s, office) << Subnets(both)
                                              << ClientFinding::running << Net(NetworkFinding::onOffice);
        QTest::newRow("moved") << answering(u"Running"_s, office) << Subnets(elsewhere) << ClientFinding::running
                               << Net(NetworkFinding::moved);
        QTest::newRow("on no network") << answering(u"Running"_s, office) << Subnets(QList<LocalSubnet>{})
                                       << ClientFinding::running << Net(NetworkFinding::noNetwork);
        // An empty optional means the networks could not be read, which differs from the empty
        // list above, where they were read and there were none.
        QTest::newRow("networks unknown")
            << answering(u"Running"_s, office) << Subnets() << ClientFinding::running << Net(NetworkFinding::unknown);
        // The preferences still say logged in here, so the state alone must lead to loggedOut. The
        // next row is the reverse: the state is only Starting and the flag decides.
        QTest::newRow("key expired") << answering(u"NeedsLogin"_s, office) << Subnets(atOffice)
                                     << ClientFinding::loggedOut << Net(NetworkFinding::onOffice);
        QTest::newRow("logged out in prefs") << answering(u"Starting"_s, office, true) << Subnets(atOffice)
                                             << ClientFinding::loggedOut << Net(NetworkFinding::onOffice);
        QTest::newRow("turned off") << answering(u"Stopped"_s, office) << Subnets(atOffice) << ClientFinding::turnedOff
                                    << Net(NetworkFinding::onOffice);
        QTest::newRow("on the way") << answering(u"NeedsMachineAuth"_s, office) << Subnets(atOffice)
                                    << ClientFinding::notConnected << Net(NetworkFinding::onOffice);
        // With no office route there is nothing to compare the subnets with, so no network finding
        // is expected even though subnets are given.
        QTest::newRow("no office") << answering(u"Running"_s, {}) << Subnets(atOffice) << ClientFinding::noOffice
                                   << Net();
        QTest::newRow("not running") << ExistingBridge{.installed = true, .program = u"/t"_s} << Subnets(atOffice)
                                     << ClientFinding::notRunning << Net();
        QTest::newRow("gone") << ExistingBridge{} << Subnets(atOffice) << ClientFinding::gone << Net();
    }
    void laterStartFindings()
    {
        QFETCH(ExistingBridge, bridge);
        QFETCH(std::optional<QList<LocalSubnet>>, subnets);
        QFETCH(ClientFinding, client);
        QFETCH(std::optional<NetworkFinding>, network);
        // The qualification is needed because this slot has the same name and would hide the
        // function.
        const LaterStartFindings findings = quorvane::laterStartFindings(bridge, subnets);
        QCOMPARE(findings.client, client);
        QCOMPARE(findings.network, network);
        // Both halves are required: "key expired" is on the office network and "moved" has a
        // running client, yet neither connects the office.
        QCOMPARE(findings.connectsOffice(), client == ClientFinding::running && network == NetworkFinding::onOffice);
        if (network == NetworkFinding::moved)
            QCOMPARE(findings.current->cidr, u"192.168.50.0/24"_s);
    }

    void findsTheBridgeAskingOnlyWhatItNeeds()
    {
        MacApp app;
        app.program(printing(R"({"Version":"1.102.4","BackendState":"Running"})"), printing(prefsWithOffice));
        const std::optional<ExistingBridge> found = peers::run(findExistingBridge(app.options));
        QVERIFY(found);
        QVERIFY(found->installed);
        QVERIFY(found->answering());
        QCOMPARE(found->office(), u"10.77.0.0/24"_s);
        QVERIFY(found->worthChecking());
        // Read-only questions, nothing that changes the client.
        QCOMPARE(app.runs(), (QStringList{u"status --json"_s, u"debug prefs"_s}));
    }

    // The debug branch would answer, but the log must hold the status question alone: after a
    // failed status the preferences are not asked for.
    void aClientThatDoesNotAnswerIsStillWorthChecking()
    {
        MacApp app;
        app.program("echo 'failed to connect to local Tailscale service; is Tailscale running?' >&2; exit 1",
                    printing(prefsWithOffice));
        const std::optional<ExistingBridge> found = peers::run(findExistingBridge(app.options));
        QVERIFY(found);
        QVERIFY(found->installed && !found->answering());
        QVERIFY(!found->prefs);
        QVERIFY(found->worthChecking());
        QCOMPARE(app.runs(), QStringList{u"status --json"_s});
    }

    // The counterpart of the silent client above: this one answers, but without preferences no
    // office is known, so there is nothing to check.
    void prefsThatSayNothingOfferNoCheck()
    {
        MacApp app;
        app.program(printing(R"({"BackendState":"Running"})"), "echo 'unknown subcommand' >&2; exit 1");
        const std::optional<ExistingBridge> found = peers::run(findExistingBridge(app.options));
        QVERIFY(found);
        QVERIFY(found->answering() && !found->prefs);
        QVERIFY(!found->worthChecking());
    }

    void aHangingClientIsBoundedByTheWholeLimit()
    {
        MacApp app;
        app.program("sleep 30", printing(prefsWithOffice));
        QElapsedTimer clock;
        clock.start();
        // The script would sleep for 30 s, the search gets 800 ms, and the test accepts anything
        // under 3 s to allow for a slow machine. The 10 s given to run is longer than that, so an
        // overrun can still reach the elapsed check and print its time.
        const std::optional<ExistingBridge> found = peers::run(findExistingBridge(app.options, 800ms), 10s);
        QVERIFY(found);
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(found->installed && !found->answering());
    }

    // The script would answer properly in every case, so the empty log at the end shows that the
    // program was never started.
    void nothingIsAskedWithoutTheVendorsApp()
    {
        MacApp app;
        app.program(printing(R"({"BackendState":"Running"})"), printing(prefsWithOffice));
        TailscaleOptions appStore = app.options;
        QFile plist(appStore.appBundle + u"/Contents/Info.plist"_s);
        // The copied options still point to the same bundle, so the identifier is replaced on
        // disk; WriteOnly truncates the old text.
        plist.open(QIODevice::WriteOnly);
        plist.write("<plist><dict><key>CFBundleIdentifier</key><string>io.tailscale.ipn.macos</string></dict></plist>");
        // Closed by hand because the search on the next line reads the file while this object is
        // still in scope.
        plist.close();
        QVERIFY(!peers::run(findExistingBridge(appStore))->installed);

        TailscaleOptions openSource = app.options;
        openSource.flow = InstallFlow::openSource;
        QVERIFY(!peers::run(findExistingBridge(openSource))->installed);

        TailscaleOptions missing = app.options;
        missing.appBundle = app.dir.filePath(u"Nothing.app"_s);
        QVERIFY(!peers::run(findExistingBridge(missing))->installed);
        QCOMPARE(app.runs(), QStringList{});
    }
};

QTEST_GUILESS_MAIN(TestExistingBridge)
#include "tst_existing_bridge.moc"
