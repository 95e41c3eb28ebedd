// A later start: the first screen's line when the client advertises an office network, and the
// check screen it opens.
#include "app/screens/bridge_check_screen.h"
#include "app/screens/device_selection_screen.h"
#include "ui_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QTemporaryDir>

using namespace quorvane;
using namespace testsupport;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const QList<LocalSubnet> atOffice{{.cidr = u"10.77.0.0/24"_s,
                                   .interfaceName = u"en0"_s,
                                   .address = u"10.77.0.23"_s,
                                   .kind = InterfaceKind::ethernet}};
const QList<LocalSubnet> elsewhere{{.cidr = u"192.168.50.0/24"_s,
                                    .interfaceName = u"en1"_s,
                                    .address = u"192.168.50.9"_s,
                                    .kind = InterfaceKind::wifi}};

// A client whose service replies: both status and prefs are filled. Passing an empty list gives
// one that advertises no network. The program path does not exist, so nothing real could be run
// through it by mistake.
ExistingBridge answering(const QString& state, QStringList routes = {u"10.77.0.0/24"_s})
{
    ExistingBridge bridge{.installed = true, .program = u"/nonexistent/Tailscale"_s};
    bridge.status.emplace().backendState = state;
    bridge.prefs = ClientPrefs{.advertiseRoutes = std::move(routes)};
    return bridge;
}

// Installed, but with neither status nor prefs, which is how a client whose service does not reply
// is told apart from one that is logged out or turned off.
const ExistingBridge notAnswering{.installed = true, .program = u"/nonexistent/Tailscale"_s};

// A window with faked services. The two lambdas read found and subnets when they are called, so a
// test may change these after a screen exists and the next question gets the new answer. Changes
// to services itself are made before the screen is created. The lambdas hold a pointer to this
// object, so it must not be copied or moved.
struct Fixture {
    TestRoot root;
    AppServices services;
    int finds = 0;
    ExistingBridge found;
    // While set, each finding waits for it.
    QPointer<Gate> gate;
    QList<LocalSubnet> subnets = atOffice;

    explicit Fixture(ExistingBridge bridge, const QString& language = u"en"_s)
        : root(language), found(std::move(bridge))
    {
        // The count goes up before the wait, so a question held at the gate is already counted.
        // The answer is read after the gate opens and reflects what found holds by then.
        services.findExistingBridge = [this](TailscaleOptions) -> QCoro::Task<ExistingBridge> {
            ++finds;
            if (gate)
                co_await awaitGate<bool>(gate);
            co_return found;
        };
        services.detectLocalSubnets = [this]() -> QCoro::Task<QList<LocalSubnet>> { co_return subnets; };
        // The Mac's tools are not there: their lines cannot be checked, and nothing else runs.
        services.bridgeCheck.pmsetPath = u"/nonexistent/pmset"_s;
        services.bridgeCheck.fdesetupPath = u"/nonexistent/fdesetup"_s;
        // The Mac flow is set outright, so the tests take the same path on another system. The
        // open tool points nowhere, which keeps a test from launching anything unless StoppedApp
        // puts its own script there.
        services.installer.flow = InstallFlow::mac;
        services.installer.openPath = u"/nonexistent/open"_s;
        root.show();
    }

    // Returns before the client has been asked, since that waits for the first frame. Callers have
    // to wait for the answer with QTRY checks.
    DeviceSelectionScreen* firstScreen()
    {
        auto* screen = new DeviceSelectionScreen(services, std::nullopt, {});
        root.navigator()->push(screen);
        return screen;
    }

    // Opens the check directly, handing over found as the first screen would hand over what it
    // knew. The screen then asks again for itself.
    BridgeCheckScreen* checkScreen()
    {
        auto* screen = new BridgeCheckScreen(services, found, {});
        root.navigator()->push(screen);
        return screen;
    }
};

// What a person sees on a screen: each visible widget's name, class and text.
QStringList seen(QWidget* screen)
{
    // Visibility is judged against the window, so a widget inside a hidden parent is left out.
    // Name, class and text together make two screens comparable as plain lists: a widget that was
    // added, removed, reordered or reworded shows up as a difference.
    QStringList out;
    for (QWidget* widget : screen->findChildren<QWidget*>())
        if (widget->isVisibleTo(screen->window())) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(widget))
                text = textOf(label);
            else if (auto* button = qobject_cast<QAbstractButton*>(widget))
                text = button->text();
            out << widget->objectName() + u' ' + QString::fromLatin1(widget->metaObject()->className()) + u' ' + text;
        }
    return out;
}

// Gives an empty string when the line is not visible. The tables below use that: an empty expected
// text means that the line must not be shown.
QString lineText(QWidget* screen, const QString& line)
{
    QWidget* widget = visible<QWidget>(screen, line);
    return widget ? textOf(widget->findChild<toolkit::TextLabel*>(u"text"_s)) : QString();
}

// Creates the folders on the way, then writes a shell script that its owner may run. The file is
// closed first, so the content is complete on disk before anything starts it. A failed QVERIFY
// leaves this function only; the caller carries on, with the test already marked as failed.
void writeScript(const QString& path, const QByteArray& body)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The vendor's app in a folder of the test's, as a Mac has it after a restart: installed, not
// running. Its `open -a` starts it; its service answers once the person has approved it again.
struct StoppedApp {
    // The fake's whole memory is files in this folder, because each run of a script is a new
    // process that remembers nothing. The folder is deleted together with this object.
    QTemporaryDir dir;

    void into(AppServices& services)
    {
        const QString bundle = dir.filePath(u"Applications/Tailscale.app"_s);
        const QByteArray state = dir.path().toUtf8();
        // STATE is the test's folder: the runs' log and the files that say started and approved.
        const QByteArray program =
            "echo \"$*\" >>'STATE/runs'\n"
            "if [ ! -e 'STATE/started' ] || [ ! -e 'STATE/approved' ]; then\n"
            "  echo 'failed to connect to local Tailscale service; is Tailscale running?' >&2; exit 1\nfi\n"
            "case $1 in\n"
            "status) echo '{\"BackendState\":\"Running\"}' ;;\n"
            "debug) echo '{\"WantRunning\":true,\"LoggedOut\":false,\"AdvertiseRoutes\":[\"10.77.0.0/24\"]}' ;;\n"
            "esac\n";
        // replace() changes the array in place, so it works on a copy of the constant. Writing
        // this script also creates the bundle's folders, which the property list below needs, as
        // QFile makes none itself.
        writeScript(vpnclient::bundleProgram(bundle), QByteArray(program).replace("STATE", state));
        QFile plist(bundle + u"/Contents/Info.plist"_s);
        QVERIFY(plist.open(QIODevice::WriteOnly));
        plist.write(
            "<plist><dict><key>CFBundleIdentifier</key><string>io.tailscale.ipn.macsys</string></dict></plist>");
        plist.close();
        // Stands in for the system's open: it notes its arguments and leaves the started file, but
        // launches nothing.
        writeScript(dir.filePath(u"open"_s),
                    QByteArray("echo \"open $*\" >>'STATE/runs'\ntouch 'STATE/started'\n").replace("STATE", state));
        // Lists the extension as waiting for the user, and goes on doing so after approve(). The
        // end of a start therefore has to come from the service's answer, not from this listing.
        writeScript(dir.filePath(u"systemextensionsctl"_s),
                    "printf '--- com.apple.system_extension.network_extension\\n'\n"
                    "printf '\\t\\tW5364U7YZB\\tio.tailscale.ipn.macsys.network-extension (1.102.4/101.102.4)\\t"
                    "Tailscale Network Extension\\t[activated waiting for user]\\n'\n");
        TailscaleOptions& o = services.installer;
        o.flow = InstallFlow::mac;
        o.appBundle = bundle;
        o.openPath = dir.filePath(u"open"_s);
        o.systemExtensionsCtlPath = dir.filePath(u"systemextensionsctl"_s);
        // Must equal the team in the listing printed above, or the extension would not count as
        // this client's.
        o.teamId = u"W5364U7YZB"_s;
        // Exits with failure whatever its arguments, which is how pgrep reports that no process
        // matched. The marker below names a file that is not created, so no other daemon seems to
        // be installed either.
        o.pgrepPath = u"/bin/false"_s;
        o.daemonMarkers = {dir.filePath(u"no-daemon.plist"_s)};
        o.macOSMajor = 14;
        // Polling every 20 ms and guidance after 100 ms keep the test quick. The 20 seconds for
        // the service are longer than the test's own 10 second wait, so the start does not give up
        // before the approval is seen.
        o.servicePollInterval = 20ms;
        o.guidanceDelay = 100ms;
        o.serviceWait = 20s;
        // Replaces the fixture's canned answer with the real search, which runs the scripts above.
        // From here on, the fixture's finds and gate no longer take part.
        services.findExistingBridge = [](TailscaleOptions options) { return findExistingBridge(std::move(options)); };
    }

    // An empty file is enough, as the script asks only whether it exists. The temporary QFile
    // closes it at once, and the next poll sees it.
    void approve() { QFile(dir.filePath(u"approved"_s)).open(QIODevice::WriteOnly); }
    // One line for each run, arguments included, in the order they happened. No log yet means that
    // nothing has run, and gives an empty list.
    QStringList runs() const
    {
        QFile file(dir.filePath(u"runs"_s));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                              : QStringList();
    }
};

} // namespace

class TestBridgeCheckScreen final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstScreenWithoutABridgeStaysAsItIs_data()
    {
        // Clients that give the first screen nothing to say: none installed, no route, a route
        // outside the private ranges, and unknown prefs, where no office network can be named even
        // though the service runs.
        QTest::addColumn<ExistingBridge>("bridge");
        QTest::newRow("no client") << ExistingBridge{};
        QTest::newRow("answering, no office") << answering(u"Running"_s, {});
        QTest::newRow("answering, a public route only") << answering(u"Running"_s, {u"8.8.8.0/24"_s});
        QTest::newRow("answering, prefs unknown") << [] {
            ExistingBridge bridge = answering(u"Running"_s);
            bridge.prefs.reset();
            return bridge;
        }();
    }
    void firstScreenWithoutABridgeStaysAsItIs()
    {
        QFETCH(ExistingBridge, bridge);
        Fixture before(bridge);
        // With no finder the screen has nothing to ask, which gives the plain look to compare
        // against. It is cleared before the screen is created.
        before.services.findExistingBridge = nullptr;
        DeviceSelectionScreen* plain = before.firstScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&before.root));

        Fixture fixture(bridge);
        DeviceSelectionScreen* screen = fixture.firstScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.root));
        // Without this wait the comparison could pass merely because the answer had not arrived
        // yet.
        QTRY_VERIFY(screen->existingBridge().has_value());
        QCOMPARE(fixture.finds, 1);
        QCOMPARE(seen(screen), seen(plain));
    }

    void theClientIsAskedAfterTheFirstFrame()
    {
        Fixture fixture(answering(u"Running"_s));
        DeviceSelectionScreen* screen = fixture.firstScreen();
        // Neither building nor pushing the screen may ask the client; the count moves once the
        // window has been exposed and events have run.
        QCOMPARE(fixture.finds, 0);
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.root));
        QTRY_COMPARE(fixture.finds, 1);
        QTRY_VERIFY(isVisibleNamed(screen, u"checkConnection"_s));
        // Back on the first screen later, nothing is asked again.
        QTest::qWait(200);
        QCOMPARE(fixture.finds, 1);
    }

    void firstScreenOffersTheCheck_data()
    {
        QTest::addColumn<ExistingBridge>("bridge");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("button");
        QTest::newRow("a bridge") << answering(u"Running"_s) << u"en"_s
                                  << u"This Mac already connects the office network 10.77.0.x."_s
                                  << u"Check the connection"_s;
        QTest::newRow("a bridge, in Greek")
            << answering(u"Running"_s) << u"el"_s << u"Αυτός ο Mac συνδέει ήδη το δίκτυο του γραφείου 10.77.0.x."_s
            << u"Έλεγχος σύνδεσης"_s;
        QTest::newRow("logged out, the network still known")
            << answering(u"NeedsLogin"_s, {u"192.168.1.0/24"_s}) << u"en"_s
            << u"This Mac already connects the office network 192.168.1.x."_s << u"Check the connection"_s;
        // With no prefs there is no network to name, so the line speaks about the app instead, and
        // the check is offered all the same.
        QTest::newRow("not answering") << notAnswering << u"en"_s
                                       << u"Tailscale is installed on this Mac but is not running."_s
                                       << u"Check the connection"_s;
    }
    void firstScreenOffersTheCheck()
    {
        QFETCH(ExistingBridge, bridge);
        QFETCH(QString, language);
        Fixture fixture(bridge, language);
        DeviceSelectionScreen* screen = fixture.firstScreen();
        QTRY_VERIFY(isVisibleNamed(screen, u"checkConnection"_s));
        // QTEST compares with the named column of the current row, so line and button need no
        // QFETCH of their own.
        QTEST(textOf(visible<QLabel>(screen, u"existingBridgeText"_s)), "line");
        QTEST(visible<QPushButton>(screen, u"checkConnection"_s)->text(), "button");
        click(screen, u"checkConnection"_s);
        QVERIFY(qobject_cast<BridgeCheckScreen*>(fixture.root.navigator()->top()));
    }

    // Started from the check, the app runs: back on the first screen, its line says so.
    void theFirstScreenSaysWhatTheCheckFound()
    {
        Fixture fixture(notAnswering);
        DeviceSelectionScreen* first = fixture.firstScreen();
        QTRY_VERIFY(isVisibleNamed(first, u"checkConnection"_s));
        QCOMPARE(textOf(visible<QLabel>(first, u"existingBridgeText"_s)),
                 u"Tailscale is installed on this Mac but is not running."_s);
        // The first screen has already had its answer and will not ask again by itself. Only the
        // check screen sees this new one, so the changed line at the end must have come back from
        // there.
        fixture.found = answering(u"Running"_s);
        click(first, u"checkConnection"_s);
        auto* check = qobject_cast<BridgeCheckScreen*>(fixture.root.navigator()->top());
        QVERIFY(check);
        QTRY_VERIFY(check->state().checked);
        fixture.root.navigator()->pop();
        QTRY_COMPARE(fixture.root.navigator()->top(), static_cast<toolkit::Screen*>(first));
        QCOMPARE(textOf(visible<QLabel>(first, u"existingBridgeText"_s)),
                 u"This Mac already connects the office network 10.77.0.x."_s);
    }

    void checkScreenSaysWhatALaterStartFinds_data()
    {
        // The start button is expected in one row alone, where the client is installed but silent.
        // The further bridge lines also appear in one row alone, where the client is connected and
        // the Mac is in the office; each other row has something to put right first.
        QTest::addColumn<ExistingBridge>("bridge");
        QTest::addColumn<QList<LocalSubnet>>("subnets");
        QTest::addColumn<QString>("client");
        QTest::addColumn<QString>("network");
        QTest::addColumn<bool>("start");
        QTest::addColumn<bool>("bridgeLines");

        QTest::newRow("working") << answering(u"Running"_s) << atOffice << u"Tailscale is running and connected."_s
                                 << u"This Mac is on the office network 10.77.0.x."_s << false << true;
        QTest::newRow("not running") << notAnswering << atOffice
                                     << u"Tailscale is not running on this Mac, so the phone cannot reach the PBX. It "
                                        "stops when someone quits it, and after a restart it starts only once someone "
                                        "logs in to this Mac."_s
                                     << QString() << true << false;
        QTest::newRow("logged out") << answering(u"NeedsLogin"_s) << atOffice
                                    << u"This Mac is logged out of the secure connection, for instance because its "
                                       "key expired, so the phone cannot reach the PBX. A new set-up with the same "
                                       "e-mail address connects it again."_s
                                    << u"This Mac is on the office network 10.77.0.x."_s << false << false;
        QTest::newRow("moved") << answering(u"Running"_s) << elsewhere << u"Tailscale is running and connected."_s
                               << u"This Mac is now on the network Wi-Fi (192.168.50.x), not on the office network "
                                  "10.77.0.x that it connects for the phone, so the phone cannot reach the PBX. "
                                  "Connect this Mac to the office network again; if it stays on this network, a new "
                                  "set-up moves the connection here."_s
                               << false << false;
        QTest::newRow("on no network") << answering(u"Running"_s) << QList<LocalSubnet>{}
                                       << u"Tailscale is running and connected."_s
                                       << u"This Mac is on no local network now, so the phone cannot reach the office "
                                          "network 10.77.0.x. Connect this Mac to the office network."_s
                                       << false << false;
        QTest::newRow("turned off") << answering(u"Stopped"_s) << atOffice
                                    << u"The secure connection is turned off on this Mac, so the phone cannot reach "
                                       "the PBX. Turn it on: click the Tailscale icon in the menu bar, then Connect."_s
                                    << u"This Mac is on the office network 10.77.0.x."_s << false << false;
        QTest::newRow("gone") << ExistingBridge{} << atOffice
                              << u"Tailscale is no longer installed on this Mac. A new set-up installs it again: go "
                                 "back and choose your PBX model."_s
                              << QString() << false << false;
    }
    void checkScreenSaysWhatALaterStartFinds()
    {
        QFETCH(ExistingBridge, bridge);
        Fixture fixture(bridge);
        QFETCH(QList<LocalSubnet>, subnets);
        // Set before the screen is created, as its first check already asks for the networks.
        fixture.subnets = subnets;
        BridgeCheckScreen* screen = fixture.checkScreen();
        QTRY_VERIFY(screen->state().checked && !screen->state().checking);
        QTEST(lineText(screen, u"clientLine"_s), "client");
        QTEST(lineText(screen, u"networkLine"_s), "network");
        QTEST(isVisibleNamed(screen, u"startTailscale"_s), "start");
        QTEST(isVisibleNamed(screen, u"bridgeLines"_s), "bridgeLines");
        QVERIFY(visible<QPushButton>(screen, u"checkAgain"_s)->isEnabled());
        // The spoken name begins with "Done: " just when the client is connected. In the "moved"
        // row that holds for this line even though the network line reports a problem.
        const bool done = lineText(screen, u"clientLine"_s) == u"Tailscale is running and connected."_s;
        QCOMPARE(visible<QWidget>(screen, u"clientLine"_s)->accessibleName().startsWith(u"Done: "_s), done);
    }

    void checkAgainAsksAgain()
    {
        Fixture fixture(answering(u"NeedsLogin"_s));
        BridgeCheckScreen* screen = fixture.checkScreen();
        QTRY_VERIFY(screen->state().checked && !screen->state().checking);
        const int finds = fixture.finds;
        fixture.found = answering(u"Running"_s);
        // The gate is set after the first check has finished, so it holds up the next question
        // only. The fixture keeps it in a QPointer, which turns null when the gate goes out of
        // scope, so nothing waits on a dead one.
        Gate gate;
        fixture.gate = &gate;
        click(screen, u"checkAgain"_s);
        QVERIFY(isVisibleNamed(screen, u"checkStatus"_s));
        // A second press, or Enter on it, while it asks starts no second check.
        QTest::mouseClick(visible<QPushButton>(screen, u"checkAgain"_s), Qt::LeftButton);
        QTest::keyClick(visible<QPushButton>(screen, u"checkAgain"_s), Qt::Key_Return);
        gate.release(true);
        QTRY_COMPARE(lineText(screen, u"clientLine"_s), u"Tailscale is running and connected."_s);
        // One more than before: the first press asked, while the second press and the Enter key,
        // both made while the gate was shut, added nothing.
        QCOMPARE(fixture.finds, finds + 1);
    }

    // The app after an update: not running, and macOS asks for the approval again. Start Tailscale
    // opens it, shows the first run's guidance while the service does not answer, and once the
    // person approved it the check turns done by itself.
    void startTailscaleGuidesAndEndsDone()
    {
        Fixture fixture(notAnswering);
        StoppedApp app;
        app.into(fixture.services);
        BridgeCheckScreen* screen = fixture.checkScreen();
        QTRY_VERIFY(isVisibleNamed(screen, u"startTailscale"_s));
        QCOMPARE(screen->state().findings.client, ClientFinding::notRunning);
        click(screen, u"startTailscale"_s);
        // The service stays silent after the app is opened, because approval is missing, so the
        // guidance appears once its delay of 100 ms has passed.
        QTRY_VERIFY(isVisibleNamed(screen, u"openSystemSettings"_s));
        QCOMPARE(visible<QPushButton>(screen, u"openSystemSettings"_s)->text(), u"Open System Settings"_s);
        // A start is under way and already asks the service repeatedly, so a separate check cannot
        // be begun beside it.
        QVERIFY(!visible<QPushButton>(screen, u"checkAgain"_s)->isEnabled());
        app.approve();
        QTRY_COMPARE_WITH_TIMEOUT(lineText(screen, u"clientLine"_s), u"Tailscale is running and connected."_s, 10000);
        QVERIFY(!isVisibleNamed(screen, u"openSystemSettings"_s));
        QVERIFY(!isVisibleNamed(screen, u"startTailscale"_s));
        QCOMPARE(lineText(screen, u"networkLine"_s), u"This Mac is on the office network 10.77.0.x."_s);
        // Started once, as the person, and asked only what tells.
        const QStringList runs = app.runs();
        // The script logs its arguments after the word open, so the whole line must equal this
        // text. Opening again on each poll would raise the count above one.
        QCOMPARE(runs.count(u"open -a "_s + fixture.services.installer.appBundle), 1);
        // Besides opening the app, just two reading commands are allowed. A command that logs in
        // or changes the client's settings would fail here, so the check is held to looking.
        for (const QString& run : runs)
            QVERIFY2(run.startsWith(u"open "_s) || run == u"status --json"_s || run == u"debug prefs"_s,
                     qPrintable(run));
    }

    void startTailscaleThatFailsSaysWhy()
    {
        Fixture fixture(notAnswering);
        StoppedApp app;
        app.into(fixture.services);
        // Set after into(), which would otherwise overwrite it, and before the screen is created.
        // No such file exists, so the launch itself fails instead of the service staying silent.
        fixture.services.installer.openPath = app.dir.filePath(u"no-open"_s);
        BridgeCheckScreen* screen = fixture.checkScreen();
        QTRY_VERIFY(isVisibleNamed(screen, u"startTailscale"_s));
        click(screen, u"startTailscale"_s);
        // The text after the colon is the reason for the failure and may differ between systems,
        // so only the beginning is compared.
        QTRY_VERIFY(
            textOf(visible<QLabel>(screen, u"startStatus"_s)).startsWith(u"Tailscale could not be started: "_s));
        // Ready to try again.
        QVERIFY(visible<QPushButton>(screen, u"startTailscale"_s)->isEnabled());
        QVERIFY(visible<QPushButton>(screen, u"checkAgain"_s)->isEnabled());
    }
};

QTEST_MAIN(TestBridgeCheckScreen)
#include "tst_bridge_check_screen.moc"
