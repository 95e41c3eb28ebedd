#include "app/screens/home_screen.h"
#include "app/screens/progress_screen.h"
#include "app/screens/qr_screen.h"
#include "install_rig.h"
#include "peers/bridge_stand_ins.h"
#include "support_report_check.h"
#include "toolkit/snack_bar.h"
#include "ui_support.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>

using namespace quorvane;
using namespace backendtest;
using testsupport::textOf;
using testsupport::visible;

namespace {

ProvisionResult provision()
{
    return ProvisionResult{QStringLiteral("acme"),          QStringLiteral("https://vpn.example"),
                           QStringLiteral("tskey-router"),  QStringLiteral("tskey-mobile"),
                           QStringLiteral("10.0.0.0/24"),   QDateTime(QDate(2027, 1, 31), QTime(12, 0), Qt::UTC)};
}

} // namespace

Q_DECLARE_METATYPE(PbxScanOutcome)

class TestProgressScreen final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::optional<TestPki> pki;
    std::unique_ptr<testsupport::InstallRig> rig;
    std::unique_ptr<testsupport::TestRoot> root;
    HomeScreen* home = nullptr;
    QPointer<ProgressScreen> screen;

    // The PBX chosen after its FTP test, with no network searched.
    static PbxScanOutcome chosenPbx()
    {
        return {PbxSelection{QStringLiteral("192.168.1.10"), QStringLiteral("admin"), 21, QStringLiteral("autorecords"),
                             std::nullopt},
                std::nullopt};
    }
    void open(std::optional<QString> localSubnet = QStringLiteral("192.168.1.0/24"),
              const QString& language = QStringLiteral("en"))
    {
        openWith(rig->services(*pki, localSubnet), language);
    }
    void openWith(const AppServices& services, const QString& language = QStringLiteral("en"),
                  const PbxScanOutcome& pbx = chosenPbx())
    {
        root = std::make_unique<testsupport::TestRoot>(language);
        home = new HomeScreen(services, pbx, QStringLiteral("S"));
        root->navigator()->push(home);
        screen =
            new ProgressScreen(services, provision(), QStringLiteral("office@example.com"), pbx, QStringLiteral("S"));
        root->navigator()->push(screen);
        root->show();
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
    }
    QString status() { return textOf(visible<QLabel>(root.get(), QStringLiteral("statusText"))); }
    QStringList rows()
    {
        QStringList lines;
        for (auto* row : root->findChildren<QWidget*>(QStringLiteral("eventRow"))) {
            if (!row->isVisibleTo(root.get()))
                continue;
            // A check for done, a dot for the step under way, a cross for the failure.
            const QVariant mark = row->findChild<QLabel*>(QStringLiteral("eventMark"))->property("mark");
            lines << (mark == int(StepMark::failed)    ? QStringLiteral("x ")
                      : mark == int(StepMark::running) ? QStringLiteral("… ")
                      : mark == int(StepMark::done)    ? QStringLiteral("v ")
                                                       : QStringLiteral("? ")) +
                         textOf(row->findChild<QLabel*>(QStringLiteral("eventText")));
        }
        return lines;
    }
    int syncCalls() const
    {
        int n = 0;
        for (const RecordedRequest& request : rig->backend.requests())
            n += request.target == "/api/sync-routes";
        return n;
    }
    bool failedState() const { return screen && screen->state().failed; }

    // The Mac's flow against the stand-ins: the app's bundle in the rig's folder, placed by the
    // install; its service answers once the app was started and "approved" exists in the control
    // folder, and systemextensionsctl says the extension waits for the person meanwhile.
    // pkgutil waits for the test: the download is over and the install has not begun until the
    // file this returns exists.
    QString holdInstallUntil(AppServices& services)
    {
        const QString go = rig->dir.filePath(QStringLiteral("go"));
        const QString held = rig->dir.filePath(QStringLiteral("pkgutil-held"));
        bridgetest::writeFile(held,
                              QStringLiteral("#!/bin/sh\nwhile [ ! -e %1 ]; do sleep 0.02; done\nexec %2 \"$@\"\n")
                                  .arg(standins::shellQuoted(go), QStringLiteral(STAND_INS_DIR "/pkgutil")),
                              true);
        services.installer.pkgutilPath = held;
        return go;
    }
    AppServices macServices(int macOS)
    {
        AppServices services = rig->services(*pki, QStringLiteral("192.168.1.0/24"));
        TailscaleOptions& o = services.installer;
        o.flow = InstallFlow::mac;
        o.appBundle = rig->dir.filePath(QStringLiteral("Applications/Tailscale.app"));
        o.openPath = QStringLiteral(STAND_INS_DIR "/open");
        o.systemExtensionsCtlPath = QStringLiteral(STAND_INS_DIR "/systemextensionsctl");
        o.pgrepPath = QStringLiteral("/bin/false");
        o.daemonMarkers = {};
        o.macOSMajor = macOS;
        o.teamId = QStringLiteral("QTEST12345");
        o.servicePollInterval = std::chrono::milliseconds(50);
        o.guidanceDelay = std::chrono::milliseconds(100);
        o.clientCallTimeout = std::chrono::seconds(5);
        o.upTimeout = std::chrono::seconds(5);
        // Logged out until `up` brings it up, as a real client is.
        rig->write(QStringLiteral("tailscale-status.before-up"), "{\"BackendState\":\"NeedsLogin\"}\n");
        rig->write(QStringLiteral("tailscale-status.out"), "{\"BackendState\":\"Running\"}\n");
        rig->write(QStringLiteral("tailscale.waits-for"), (rig->control + QStringLiteral("/approved")).toUtf8());
        rig->write(QStringLiteral("systemextensionsctl.out"),
                   "1 extension(s)\n--- com.apple.system_extension.network_extension\n"
                   "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
                   "\t\tQTEST12345\tio.tailscale.ipn.macsys.network-extension (1.102.4/101.102.4)\t"
                   "Tailscale Network Extension\t[activated waiting for user]\n");
        const QString bundle = o.appBundle;
        rig->answer = [this, bundle](testsupport::HostCommand command) -> QCoro::Task<toolkit::MethodResult> {
            if (command.command.contains(QStringLiteral(" -pkg ")))
                placeApp(bundle, "io.tailscale.ipn.macsys");
            co_return toolkit::MethodResult::success();
        };
        return services;
    }
    void placeApp(const AppServices& services, const char* bundleId)
    {
        placeApp(services.installer.appBundle, bundleId);
    }
    void placeApp(const QString& bundle, const char* bundleId)
    {
        const QString program = vpnclient::bundleProgram(bundle);
        QDir().mkpath(QFileInfo(program).path());
        QFile plist(bundle + QStringLiteral("/Contents/Info.plist"));
        if (plist.open(QIODevice::WriteOnly | QIODevice::Truncate))
            plist.write(QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                                   "<string>") +
                        bundleId + "</string></dict></plist>");
        QFile::remove(program);
        QFile::copy(QStringLiteral(STAND_INS_DIR "/tailscale"), program);
        QFile(program).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                      QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                      QFileDevice::ExeOther);
        QFile marker(QFileInfo(program).path() + QStringLiteral("/.stand-in-dir"));
        if (marker.open(QIODevice::WriteOnly | QIODevice::Truncate))
            marker.write(rig->control.toUtf8());
    }
    // What the open stand-in was given, one call per entry, its arguments joined by spaces.
    QStringList openCalls() const
    {
        QStringList found;
        const QDir calls(rig->control + QStringLiteral("/calls"));
        for (const QString& name : calls.entryList({QStringLiteral("*-open")}, QDir::Files, QDir::Name)) {
            QFile file(calls.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                found << QString::fromUtf8(file.readAll()).split(QChar(u'\0'), Qt::SkipEmptyParts).join(u' ');
        }
        return found;
    }
    static InstallEvent approvalEvent()
    {
        InstallEvent event;
        event.stage = InstallStage::awaitingApproval;
        return event;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString why;
        pki = makeTestPki(dir.path(), QStringLiteral("Quorvane Test CA"), {QStringLiteral("IP:127.0.0.1")}, &why);
        QVERIFY2(pki, qPrintable(why));
    }

    void init()
    {
        rig = std::make_unique<testsupport::InstallRig>();
        QCOMPARE(rig->listen(*pki), QString());
    }

    void cleanup()
    {
        root.reset();
        rig.reset();
    }

    void eventLines_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("stage");
        QTest::addColumn<bool>("needsAdmin");
        QTest::addColumn<QString>("line");
        const auto add = [](const char* name, const char* language, InstallStage stage, bool admin, QString line) {
            QTest::newRow(name) << QString::fromLatin1(language) << int(stage) << admin << line;
        };
        add("downloading", "en", InstallStage::downloading, false,
            QStringLiteral("Downloading the secure connection software (Tailscale)..."));
        add("installing, admin", "en", InstallStage::installing, true,
            QStringLiteral("Installing the secure connection software (Tailscale) -- you will be asked for an "
                           "administrator password..."));
        add("installing", "el", InstallStage::installing, false,
            QStringLiteral("Εγκατάσταση του προγράμματος ασφαλούς σύνδεσης (Tailscale)..."));
        add("waiting", "el", InstallStage::waitingForService, false,
            QStringLiteral("Αναμονή έναρξης της υπηρεσίας ασφαλούς σύνδεσης (Tailscale)..."));
        add("connecting", "en", InstallStage::connecting, false, QStringLiteral("Connecting to MSG..."));
        add("routes", "el", InstallStage::advertisingRoutes, false,
            QStringLiteral("Η διαδρομή MSG στάλθηκε -- αναμένεται αυτόματη έγκριση από το Quorvane."));
        add("done", "el", InstallStage::done, false, QStringLiteral("Ολοκληρώθηκε."));
        add("error", "el", InstallStage::error, false, QStringLiteral("Σφάλμα: MSG"));
        add("client found", "en", InstallStage::clientFound, false,
            QStringLiteral("The secure connection software (Tailscale) is already installed -- nothing to download."));
        add("client found", "el", InstallStage::clientFound, false,
            QStringLiteral("Το πρόγραμμα ασφαλούς σύνδεσης (Tailscale) είναι ήδη εγκατεστημένο -- δεν χρειάζεται "
                           "λήψη."));
        add("awaiting approval", "en", InstallStage::awaitingApproval, false,
            QStringLiteral("Waiting for your approval in System Settings..."));
        add("awaiting approval", "el", InstallStage::awaitingApproval, false,
            QStringLiteral("Αναμονή για την έγκρισή σας στις Ρυθμίσεις συστήματος..."));
    }

    void eventLines()
    {
        QFETCH(const QString, language);
        QFETCH(const int, stage);
        QFETCH(const bool, needsAdmin);
        QFETCH(const QString, line);
        const auto texts = lookupAppLocalizations(QLocale(language));
        InstallEvent event;
        event.stage = InstallStage(stage);
        event.needsAdmin = needsAdmin;
        event.message = QStringLiteral("MSG");
        QCOMPARE(installEventMessage(*texts, event), line);
    }

    // The six steps as rows, the local subnet advertised, one route sync, then the QR code as the
    // only screen, with the values the run and the PBX selection gave it.
    void successfulRunLeadsToTheQrCode()
    {
        Answer slowSync = answer(200, "{}");
        slowSync.delayMs = 400;
        rig->backend.on("/api/sync-routes", slowSync);
        open();
        QTRY_COMPARE(rows().size(), 6);
        // After done the bar stays while the routes are synchronised.
        QVERIFY(visible<QProgressBar>(root.get(), QStringLiteral("progressBar")));
        QCOMPARE(rows(), (QStringList{
                             QStringLiteral("v Downloading the secure connection software (Tailscale)..."),
                             QStringLiteral("v Installing the secure connection software (Tailscale) -- you will be "
                                            "asked for an administrator password..."),
                             QStringLiteral("v Waiting for the secure connection service (Tailscale) to start..."),
                             QStringLiteral("v Connecting to https://vpn.example..."),
                             QStringLiteral("v Route 192.168.1.0/24 sent -- waiting for automatic approval from "
                                            "Quorvane."),
                             QStringLiteral("v Completed."),
                         }));
        QCOMPARE(status(), QStringLiteral("Completed."));
        QTRY_VERIFY(!screen);
        auto* qr = qobject_cast<QrScreen*>(root->navigator()->top());
        QVERIFY(qr);
        QVERIFY(!root->navigator()->canPop());
        QCOMPARE(qr->args(), (QrScreenArgs{QStringLiteral("acme"), QStringLiteral("https://vpn.example"),
                                           QStringLiteral("tskey-mobile"), provision().expiresAt,
                                           QStringLiteral("acme-server"), QStringLiteral("192.168.1.10"),
                                           QStringLiteral("admin"), 21, QStringLiteral("autorecords"),
                                           QStringLiteral("S")}));
        QCOMPARE(syncCalls(), 1);
        QCOMPARE(rig->backend.requests().last().body, QByteArray(R"({"email":"office@example.com"})"));
        QCOMPARE(rig->commands.size(), 2);
        QCOMPARE(rig->commands.at(0).prompt,
                 QStringLiteral("Quorvane wants to install the secure connection software (Tailscale)."));
        QCOMPARE(rig->commands.at(1).prompt, QStringLiteral("Quorvane wants to connect this computer to the PBX network."));
        QVERIFY(rig->commands.at(1).command.contains(QStringLiteral("'--advertise-routes=192.168.1.0/24'")));
        // The key goes in a file, never on the command line: root's copy of the person's.
        QVERIFY(rig->commands.at(1).command.contains(QStringLiteral("\"--authkey=file:$r/authkey\"")));
        QVERIFY(!rig->commands.at(1).command.contains(QStringLiteral("tskey-router")));
        QVERIFY(rig->commands.at(1).command.contains(QStringLiteral("'--hostname=acme-server'")));
    }

    // While the package downloads, the offer to keep the Mac awake too, on unless turned off. As the
    // install starts the choice is fixed: on, the one root command runs pmset after the installer and
    // its password dialog says both; off, or a Mac that never sleeps, neither changes.
    void keepAwakeOfferedWhileDownloading_data()
    {
        QTest::addColumn<int>("sleepMinutes");
        QTest::addColumn<bool>("turnedOff");
        QTest::newRow("left on") << 10 << false;
        QTest::newRow("turned off") << 10 << true;
        QTest::newRow("never sleeps: not offered") << 0 << false;
    }
    void keepAwakeOfferedWhileDownloading()
    {
        QFETCH(int, sleepMinutes);
        QFETCH(bool, turnedOff);
        bridgetest::Tools tools;
        tools.set(QStringLiteral("custom"), QStringLiteral("AC Power:\n sleep                %1\n").arg(sleepMinutes));
        AppServices services = rig->services(*pki, QStringLiteral("192.168.1.0/24"));
        services.bridgeCheck.pmsetPath = tools.path(QStringLiteral("pmset"));
        const QString go = holdInstallUntil(services);
        std::optional<bool> offerOpenDuringInstall;
        rig->answer =
            [this, &offerOpenDuringInstall](testsupport::HostCommand command) -> QCoro::Task<toolkit::MethodResult> {
            if (command.command.contains(QStringLiteral(" -pkg ")))
                if (auto* offer = visible<QCheckBox>(root.get(), QStringLiteral("keepAwakeOffer")))
                    offerOpenDuringInstall = offer->isEnabled();
            co_return toolkit::MethodResult::success();
        };
        openWith(services);
        QTRY_VERIFY(screen->state().keepAwakeChecked && screen->state().downloadStarted);
        auto* offer = visible<QCheckBox>(root.get(), QStringLiteral("keepAwakeOffer"));
        if (sleepMinutes == 0) {
            QVERIFY(!offer);
        } else {
            QVERIFY(offer);
            QCOMPARE(offer->accessibleName(),
                     QStringLiteral("Also keep this Mac awake while it is plugged in (recommended)"));
            QCOMPARE(textOf(visible<QLabel>(root.get(), QStringLiteral("keepAwakeText"))), offer->accessibleName());
            QVERIFY(offer->isChecked() && offer->isEnabled());
            if (turnedOff) {
                // Its words, as a person reads and clicks them, then Space and back: off.
                QTest::mouseClick(visible<QLabel>(root.get(), QStringLiteral("keepAwakeText")), Qt::LeftButton);
                QVERIFY(!offer->isChecked());
                offer->setFocus(Qt::TabFocusReason);
                QTest::keyClick(offer, Qt::Key_Space);
                QTest::keyClick(offer, Qt::Key_Space);
                QVERIFY(!offer->isChecked());
            }
        }
        bridgetest::writeFile(go, QString());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
        if (offer)
            QCOMPARE(offerOpenDuringInstall, std::optional<bool>(false));
        // One password for the install, whatever was chosen; the other is the connection's.
        QCOMPARE(rig->commands.size(), 2);
        const testsupport::HostCommand install = rig->commands.at(0);
        const QString installPrompt =
            QStringLiteral("Quorvane wants to install the secure connection software (Tailscale).");
        if (sleepMinutes == 0 || turnedOff) {
            QCOMPARE(install.prompt, installPrompt);
            QVERIFY(!install.command.contains(QStringLiteral("pmset")));
        } else {
            QCOMPARE(install.prompt,
                     installPrompt + QStringLiteral(" It will also set this Mac never to sleep while it "
                                                    "is plugged in, and to start again after a power "
                                                    "cut."));
            QVERIFY(install.command.startsWith(QStringLiteral("( exec ")));
            QVERIFY(install.command.endsWith(QStringLiteral(" '-c' 'sleep' '0' && '/usr/bin/env' '-i' "
                                                            "'PATH=/usr/bin:/bin:/usr/sbin:/sbin' ") +
                                             standins::shellQuoted(tools.path(QStringLiteral("pmset"))) +
                                             QStringLiteral(" '-a' 'autorestart' '1' || :")));
        }
        // Nothing ran pmset but root's command: the stand-in was never given a setting.
        QVERIFY(!QFile::exists(tools.path(QStringLiteral("pmset.log"))));
    }

    // pmset slower than the download: the install waits for its answer, so one password still
    // does both.
    void aSlowPmsetIsWaitedFor()
    {
        bridgetest::Tools tools;
        tools.set(QStringLiteral("pmset.delay"), QStringLiteral("1\n"));
        AppServices services = rig->services(*pki, QStringLiteral("192.168.1.0/24"));
        services.bridgeCheck.pmsetPath = tools.path(QStringLiteral("pmset"));
        openWith(services);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 15000);
        QVERIFY(!rig->commands.isEmpty());
        QVERIFY(rig->commands.at(0).command.contains(QStringLiteral(" '-c' 'sleep' '0'")));
    }

    // The person's "off" holds for the screen's life: Retry after a cancelled install offers the
    // choice as they left it, and its one root command stays without pmset.
    void keepAwakeChoiceOutlivesRetry()
    {
        bridgetest::Tools tools;
        tools.set(QStringLiteral("custom"), QStringLiteral("AC Power:\n sleep                10\n"));
        AppServices services = rig->services(*pki, QStringLiteral("192.168.1.0/24"));
        services.bridgeCheck.pmsetPath = tools.path(QStringLiteral("pmset"));
        const QString go = holdInstallUntil(services);
        int installs = 0;
        rig->answer = [&installs](testsupport::HostCommand command) -> QCoro::Task<toolkit::MethodResult> {
            if (command.command.contains(QStringLiteral(" -pkg ")) && ++installs == 1)
                co_return toolkit::MethodResult::error(QStringLiteral("script_error"),
                                                       QStringLiteral("User canceled."));
            co_return toolkit::MethodResult::success();
        };
        openWith(services);
        QTRY_VERIFY(screen->state().keepAwakeChecked && screen->state().downloadStarted);
        auto* offer = visible<QCheckBox>(root.get(), QStringLiteral("keepAwakeOffer"));
        QVERIFY(offer && offer->isChecked());
        offer->setFocus(Qt::TabFocusReason);
        QTest::keyClick(offer, Qt::Key_Space);
        QVERIFY(!offer->isChecked());
        bridgetest::writeFile(go, QString());
        QTRY_VERIFY(failedState());
        QFile::remove(go);

        testsupport::click(root.get(), QStringLiteral("retry"));
        QTRY_VERIFY(screen->state().keepAwakeChecked && screen->state().downloadStarted);
        offer = visible<QCheckBox>(root.get(), QStringLiteral("keepAwakeOffer"));
        QVERIFY(offer);
        QVERIFY(!offer->isChecked());
        bridgetest::writeFile(go, QString());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
        QCOMPARE(installs, 2);
        for (const testsupport::HostCommand& command : rig->commands)
            QVERIFY2(!command.command.contains(QStringLiteral("pmset")), qPrintable(command.command));
    }

    // After the sync the client is asked until the route is live and the PBX is tried from here; a
    // row says what was found, and the QR screen gets it.
    void theRouteIsProvenBeforeTheQrCode()
    {
        AppServices services = macServices(15);
        rig->write(QStringLiteral("approved"), "");
        rig->write(QStringLiteral("tailscale-status.out"),
                   "{\"BackendState\":\"Running\",\"Self\":{\"AllowedIPs\":[\"100.64.0.1/32\",\"192.168.1.0/24\"],"
                   "\"PrimaryRoutes\":[\"192.168.1.0/24\"]}}\n");
        // The client takes a moment to answer, as it does while the control server pushes the route.
        rig->write(QStringLiteral("tailscale-status.delay"), "0.4");
        services.bridgeCheck.routeWait = std::chrono::seconds(5);
        openWith(services);
        QTRY_VERIFY_WITH_TIMEOUT(visible<QLabel>(root.get(), QStringLiteral("routeText")), 10000);
        QCOMPARE(textOf(visible<QLabel>(root.get(), QStringLiteral("routeText"))),
                 QStringLiteral("Checking that the route 192.168.1.0/24 is live..."));
        QCOMPARE(rows().last(), QStringLiteral("v Completed."));
        QTRY_VERIFY_WITH_TIMEOUT(!screen, 10000);
        auto* qr = qobject_cast<QrScreen*>(root->navigator()->top());
        QVERIFY(qr && qr->bridge());
        QCOMPARE(qr->bridge()->target.route, QStringLiteral("192.168.1.0/24"));
        QCOMPARE(qr->bridge()->target.program,
                 vpnclient::resolvedProgram(vpnclient::bundleProgram(services.installer.appBundle)));
        QVERIFY2(qr->bridge()->route.route.state == BridgeLineState::done, qPrintable(qr->bridge()->route.detail));
        QVERIFY(qr->bridge()->route.pbx);
        QCOMPARE(qr->bridge()->route.pbx->state, BridgeLineState::done);
        QCOMPARE(*rig->pbxConnects, QStringList{QStringLiteral("192.168.1.10:21")});
        // What the row said last, the QR screen's first lines say: the route, then the PBX.
        QTRY_VERIFY(!qr->state().report.lines.isEmpty());
        QCOMPARE(qr->state().report.lines.at(0), qr->bridge()->route.route);
    }

    // On a computer with two networks the route is the one that holds the PBX, whichever comes
    // first; with no PBX chosen (Skip after a search), the one that was searched.
    void routeAmongSeveralNetworks_data()
    {
        QTest::addColumn<bool>("officeFirst");
        QTest::addColumn<PbxScanOutcome>("pbx");
        QTest::addColumn<QString>("route");
        QTest::newRow("the PBX's network listed first") << true << chosenPbx() << QStringLiteral("192.168.1.0/24");
        QTest::newRow("the PBX's network listed second") << false << chosenPbx() << QStringLiteral("192.168.1.0/24");
        // Skip after a search of the network listed second: the rule is local_subnet's, the screen
        // hands it what was searched.
        QTest::newRow("no PBX, the second network searched")
            << true << PbxScanOutcome{std::nullopt, QStringLiteral("10.20.30.0/24")} << QStringLiteral("10.20.30.0/24");
    }
    void routeAmongSeveralNetworks()
    {
        QFETCH(bool, officeFirst);
        QFETCH(PbxScanOutcome, pbx);
        QFETCH(QString, route);
        const LocalSubnet wifi{QStringLiteral("10.20.30.0/24"), QStringLiteral("en1"), QStringLiteral("10.20.30.4")};
        const LocalSubnet office{QStringLiteral("192.168.1.0/24"), QStringLiteral("en0"), QStringLiteral("192.168.1.5")};
        rig->subnets = officeFirst ? QList<LocalSubnet>{office, wifi} : QList<LocalSubnet>{wifi, office};
        openWith(rig->services(*pki, std::nullopt), QStringLiteral("en"), pbx);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
        QCOMPARE(rig->commands.size(), 2);
        static const QRegularExpression advertised(QStringLiteral("'--advertise-routes=([^']*)'"));
        QCOMPARE(advertised.match(rig->commands.at(1).command).captured(1), route);
        QCOMPARE(qobject_cast<QrScreen*>(root->navigator()->top())->args().pbxHost, pbx.host());
    }

    // Without a private address of its own the computer advertises the backend's subnet; a sync
    // that fails or never answers in time still leads on.
    void backendSubnetAndFailedSync_data()
    {
        QTest::addColumn<int>("syncStatus");
        QTest::newRow("sync answers 500") << 500;
        QTest::newRow("sync times out") << 0;
    }

    void backendSubnetAndFailedSync()
    {
        QFETCH(const int, syncStatus);
        Answer sync = answer(syncStatus, "down", "text/plain");
        if (syncStatus == 0)
            sync.ending = Answer::Ending::silent;
        rig->backend.on("/api/sync-routes", sync);
        open(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
        QVERIFY(rig->commands.at(1).command.contains(QStringLiteral("'--advertise-routes=10.0.0.0/24'")));
        QCOMPARE(syncCalls(), 1);
    }

    // A cancelled password dialog: the red row, "Error: …", Retry and no bar. Retry clears the
    // rows, shows "Preparing..." and installs again.
    void cancelledDialogThenRetry()
    {
        int attempts = 0;
        rig->answer = [&attempts](testsupport::HostCommand) -> QCoro::Task<toolkit::MethodResult> {
            ++attempts;
            co_return attempts == 1 ? toolkit::MethodResult::error(QStringLiteral("script_error"),
                                                                   QStringLiteral("User canceled."))
                                    : toolkit::MethodResult::success();
        };
        open(QStringLiteral("192.168.1.0/24"), QStringLiteral("en"));
        QTRY_VERIFY(failedState());
        QCOMPARE(rows().size(), 3);
        // The person's words: no exception class; what to do next under the row.
        QCOMPARE(rows().last(), QStringLiteral("x Error: installer failed: User canceled."));
        QCOMPARE(status(), QStringLiteral("Error: installer failed: User canceled."));
        QCOMPARE(textOf(visible<QLabel>(root.get(), QStringLiteral("failureAdvice"))),
                 QStringLiteral("The administrator password was not entered, so nothing was changed. Click Retry and "
                                "enter the password when macOS asks for it."));
        QVERIFY(!visible<QProgressBar>(root.get(), QStringLiteral("progressBar")));
        QCOMPARE(syncCalls(), 0);

        // The next run takes its time finding the subnet, then stalls in its download.
        rig->subnetDelay = std::chrono::milliseconds(200);
        rig->packages.serve("/pkg", packagetest::Route::withKind(packagetest::Route::Kind::stallMidBody, 64 << 10));
        testsupport::click(root.get(), QStringLiteral("retry"));
        QCOMPARE(status(), QStringLiteral("Preparing..."));
        QVERIFY(rows().isEmpty());
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("retry")));
        QVERIFY(visible<QProgressBar>(root.get(), QStringLiteral("progressBar")));
        QTRY_COMPARE(rows().size(), 1);
        QCOMPARE(rows().first(), QStringLiteral("… Downloading the secure connection software (Tailscale)..."));
        QTRY_COMPARE(rig->packages.requests().size(), 2);
        // Under the downloading row, how far it has got of the package (at most the half the server
        // sends; in the first second, no rate yet).
        QTRY_VERIFY(visible<QLabel>(root.get(), QStringLiteral("downloadProgress")));
        const QString line = testsupport::textOf(visible<QLabel>(root.get(), QStringLiteral("downloadProgress")));
        QVERIFY2(QRegularExpression(QStringLiteral("^(\\d+|\\d+\\.\\d) KB of 64 KB$")).match(line).hasMatch(),
                 qPrintable(line));
        // The bar shows the same fraction: at most the half the server sends.
        auto* bar = visible<QProgressBar>(root.get(), QStringLiteral("progressBar"));
        QVERIFY2(bar->maximum() > 0 && bar->value() > 0 && bar->value() <= bar->maximum() / 2,
                 qPrintable(QStringLiteral("%1 of %2").arg(bar->value()).arg(bar->maximum())));
        rig->packages.serve("/pkg", packagetest::Route::package(64 << 10));
        // The stalled download runs into its idle limit; the report for support keeps the figures.
        QTRY_VERIFY_WITH_TIMEOUT(failedState(), 15000);
        QCOMPARE(rows().size(), 2);
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("downloadProgress")));
        QVERIFY(screen->state().details.join(u'\n').contains(QStringLiteral("Download: ") + line));
        testsupport::click(root.get(), QStringLiteral("retry"));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
    }

    // The VPN program's failure repeats both keys: the report for support holds its words, the steps
    // before it and neither key; the log had it when the red row showed.
    void failedInstallOffersItsDetails()
    {
        rig->answer = [](testsupport::HostCommand command) -> QCoro::Task<toolkit::MethodResult> {
            if (command.command.contains(QStringLiteral("'up'")))
                co_return toolkit::MethodResult::error(
                    QStringLiteral("script_error"),
                    QStringLiteral("backend error: invalid key: tskey-router (also tried tskey-mobile)"));
            co_return toolkit::MethodResult::success();
        };
        // A Mac that sleeps: the offer to keep it awake is made, and goes with the failure.
        bridgetest::Tools tools;
        AppServices services = rig->services(*pki, QStringLiteral("192.168.1.0/24"));
        services.bridgeCheck.pmsetPath = tools.path(QStringLiteral("pmset"));
        openWith(services);
        QTRY_VERIFY(failedState());
        QVERIFY(screen->state().keepAwakeOffer);
        QVERIFY(!visible<QCheckBox>(root.get(), QStringLiteral("keepAwakeOffer")));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        QCOMPARE(screen->initialFocus(), visible<QPushButton>(root.get(), QStringLiteral("retry")));
        const QStringList problems = testsupport::copyDetailsProblems(
            root.get(), rig->logFolder(), QStringLiteral("Details copied to the clipboard"), QStringLiteral("install"),
            {QStringLiteral("Error: tailscale up failed: backend error: invalid key: [hidden] (also tried [hidden])"),
             // The whole description too, as the installer gave it.
             QStringLiteral("Exception: tailscale up failed: backend error: invalid key: [hidden] (also tried "
                            "[hidden])"),
             QStringLiteral("Connecting to https://vpn.example..."),
             QStringLiteral("Package: ") + rig->packages.url("/pkg").toString()},
            {QStringLiteral("tskey")});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));

        // A new run takes the offer away until it fails again.
        rig->answer = nullptr;
        testsupport::click(root.get(), QStringLiteral("retry"));
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
    }

    // A failure outside the installer's events: the unexpected-error line in the run's language.
    void unexpectedFailure()
    {
        AppServices services = rig->services(*pki, std::nullopt);
        services.detectLocalSubnets = []() -> QCoro::Task<QList<LocalSubnet>> {
            throw std::runtime_error("no interfaces");
            co_return QList<LocalSubnet>{};
        };
        root = std::make_unique<testsupport::TestRoot>(QStringLiteral("el"));
        screen = new ProgressScreen(services, provision(), QStringLiteral("office@example.com"), PbxScanOutcome{},
                                    QStringLiteral("P"));
        root->navigator()->push(screen);
        root->show();
        QTRY_VERIFY(failedState());
        QCOMPARE(status(), QStringLiteral("Απροσδόκητο σφάλμα: no interfaces"));
        QVERIFY(rows().isEmpty());
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("retry")));
    }

    // Leaving during the install: the next event finds the screen gone, the run stops there (no
    // connection command) and nothing navigates.
    void leavingStopsTheRun()
    {
        testsupport::Gate gate;
        rig->answer = [&gate](testsupport::HostCommand) -> QCoro::Task<toolkit::MethodResult> {
            co_return co_await testsupport::awaitGate<toolkit::MethodResult>(&gate);
        };
        open();
        QTRY_COMPARE(rig->commands.size(), 1);
        root->navigator()->back();
        QTRY_VERIFY(!screen);
        gate.release(toolkit::MethodResult::success());
        QTest::qWait(300);
        QCOMPARE(root->navigator()->top(), home);
        QCOMPARE(rig->commands.size(), 1);
        QCOMPARE(syncCalls(), 0);
    }

    // Leaving while the route is proven: the check's answer finds the screen gone and nothing
    // navigates.
    void leavingWhileTheRouteIsChecked()
    {
        AppServices services = rig->services(*pki, QStringLiteral("192.168.1.0/24"));
        services.bridgeCheck.routeWait = std::chrono::milliseconds(800);
        openWith(services);
        QTRY_VERIFY_WITH_TIMEOUT(visible<QLabel>(root.get(), QStringLiteral("routeText")), 10000);
        root->navigator()->back();
        QTRY_VERIFY(!screen);
        QTest::qWait(1500);
        QCOMPARE(root->navigator()->top(), home);
    }

    // Retry pressed twice quickly starts one run.
    void doubleRetryStartsOneRun()
    {
        rig->packages.serve("/pkg", packagetest::Route::withKind(packagetest::Route::Kind::notFound));
        open();
        QTRY_VERIFY(failedState());
        QCOMPARE(rig->packages.requests().size(), 1);
        auto* retry = visible<QPushButton>(root.get(), QStringLiteral("retry"));
        retry->click();
        retry->click();
        QTRY_VERIFY(failedState());
        QCOMPARE(rig->packages.requests().size(), 2);
    }

    // The Mac's first run: after the install the app is started, and while its service does not
    // answer the screen shows the steps for this macOS version with a button to the right pane; it
    // goes on by itself once the service answers.
    void theApprovalIsGuidedAndTheScreenGoesOn_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<int>("macOS");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("firstStep");
        QTest::addColumn<QString>("awaited");
        QTest::newRow("macOS 15, English")
            << QStringLiteral("en") << 15 << QStringLiteral("Open System Settings")
            << QStringLiteral("It opens General > Login Items & Extensions.")
            << QStringLiteral("Still waiting for step 2: Tailscale switched on under Network Extensions.");
        QTest::newRow("macOS 14, Greek") << QStringLiteral("el") << 14 << QStringLiteral("Άνοιγμα Ρυθμίσεων συστήματος")
                                         << QStringLiteral("Ανοίγει το Απόρρητο και ασφάλεια.")
                                         << QStringLiteral(
                                                "Αναμένεται ακόμη το βήμα 2: «Να επιτρέπεται» στο μήνυμα για "
                                                "την εφαρμογή «Tailscale.app» στο Απόρρητο και ασφάλεια.");
        QTest::newRow("macOS 12, English") << QStringLiteral("en") << 12 << QStringLiteral("Open System Preferences")
                                           << QStringLiteral("It opens Security & Privacy > General.")
                                           << QStringLiteral("Still waiting for step 2: Allow in Security & Privacy.");
    }
    void theApprovalIsGuidedAndTheScreenGoesOn()
    {
        QFETCH(QString, language);
        QFETCH(int, macOS);
        QFETCH(QString, button);
        QFETCH(QString, firstStep);
        QFETCH(QString, awaited);
        const AppServices services = macServices(macOS);
        openWith(services, language);
        QTRY_VERIFY_WITH_TIMEOUT(visible<QWidget>(root.get(), QStringLiteral("approvalGuide")), 10000);
        QVERIFY(visible<QProgressBar>(root.get(), QStringLiteral("progressBar")));
        QVERIFY2(textOf(visible<QLabel>(root.get(), QStringLiteral("approvalSteps"))).contains(firstStep),
                 qPrintable(textOf(visible<QLabel>(root.get(), QStringLiteral("approvalSteps")))));
        QCOMPARE(textOf(visible<QLabel>(root.get(), QStringLiteral("approvalAwaited"))), awaited);
        auto* open = visible<QPushButton>(root.get(), QStringLiteral("openSystemSettings"));
        QVERIFY(open);
        QCOMPARE(open->text(), button);
        QCOMPARE(open->accessibleName().isEmpty() ? open->text() : open->accessibleName(), button);
        QCOMPARE(open->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        QCOMPARE(screen->initialFocus(), open);
        QTRY_COMPARE(QApplication::focusWidget(), open);
        // The key opens the pane, as a click would.
        QTest::keyClick(open, Qt::Key_Space);
        QTRY_VERIFY(openCalls().contains(vpnclient::settingsPane(macOS).toString(QUrl::FullyEncoded)));
        // The approval's row replaces itself while the wait goes on: one row for it.
        QTest::qWait(200);
        const QStringList shown = rows();
        QCOMPARE(shown.count(QStringLiteral("… ") +
                             installEventMessage(*lookupAppLocalizations(QLocale(language)), approvalEvent())),
                 1);

        // Approved: on to the QR code without a click, within about two seconds.
        QElapsedTimer clock;
        clock.start();
        rig->write(QStringLiteral("approved"), "yes");
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 5000);
        QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    }

    // The approval never comes: a bounded failure with the guidance still there, Copy details with
    // the system's word on the extension, and Retry, which does not install again.
    void approvalNeverGivenFailsWithRetry()
    {
        AppServices services = macServices(15);
        services.installer.serviceWait = std::chrono::milliseconds(600);
        openWith(services);
        QTRY_VERIFY_WITH_TIMEOUT(failedState(), 10000);
        QVERIFY(visible<QWidget>(root.get(), QStringLiteral("approvalGuide")));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("retry")));
        QVERIFY2(status().startsWith(QStringLiteral("Error: the secure connection service (Tailscale) did "
                                                    "not answer within 600 ms")),
                 qPrintable(status()));
        // Nothing goes on by itself any more: the guidance says so, and Retry is in view.
        const QString intro = textOf(visible<QLabel>(root.get(), QStringLiteral("approvalIntro")));
        QVERIFY2(!intro.contains(QStringLiteral("by itself")) && intro.contains(QStringLiteral("click Retry")),
                 qPrintable(intro));
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("approvalAwaited")));
        QCOMPARE(textOf(visible<QLabel>(root.get(), QStringLiteral("failureAdvice"))),
                 QStringLiteral("The wait for your approval has ended. Give the approvals as the steps below say, "
                                "then click Retry."));
        const QString details = screen->state().details.join(u'\n');
        QVERIFY2(
            details.contains(QStringLiteral("macOS: 15")) &&
                QRegularExpression(QStringLiteral("System extension: \\s*QTEST12345\\s+io\\.tailscale\\.ipn\\.macsys\\."
                                                  "network-extension .*\\[activated waiting for user\\]"))
                    .match(details)
                    .hasMatch(),
            qPrintable(details));
        QCOMPARE(rig->commands.size(), 1);
        // The focus moved from the guidance's button to Retry, which Enter presses.
        auto* retry = visible<QPushButton>(root.get(), QStringLiteral("retry"));
        QTRY_COMPARE(QApplication::focusWidget(), retry);
        QTest::keyClick(retry, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(rows().value(0).contains(QStringLiteral("already installed")), 5000);
        rig->write(QStringLiteral("approved"), "yes");
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
        QCOMPARE(rig->commands.size(), 1);
    }

    // Each row's mark says how its step stands, to the eye and to a screen reader, in the person's
    // language; a failure is read out once, by its red row, not again by the status line above it.
    void marksTellDoneFromRunning_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QStringList>("names"); // done, in progress, failed
        QTest::newRow("English") << QStringLiteral("en")
                                 << QStringList{QStringLiteral("done"), QStringLiteral("in progress"),
                                                QStringLiteral("failed")};
        QTest::newRow("Greek") << QStringLiteral("el")
                               << QStringList{QStringLiteral("ολοκληρώθηκε"), QStringLiteral("σε εξέλιξη"),
                                              QStringLiteral("απέτυχε")};
    }
    void marksTellDoneFromRunning()
    {
        QFETCH(QString, language);
        QFETCH(QStringList, names);
        AppServices services = macServices(15);
        services.installer.serviceWait = std::chrono::milliseconds(1500);
        openWith(services, language);
        QTRY_VERIFY_WITH_TIMEOUT(visible<QWidget>(root.get(), QStringLiteral("approvalGuide")), 10000);
        const auto marks = [this] {
            QStringList said;
            for (auto* row : root->findChildren<QWidget*>(QStringLiteral("eventRow")))
                if (row->isVisibleTo(root.get()))
                    said << QAccessible::queryAccessibleInterface(row->findChild<QLabel*>(QStringLiteral("eventMark")))
                                ->text(QAccessible::Name);
            return said;
        };
        const QStringList waiting = marks();
        QCOMPARE(waiting.size(), 4);
        QCOMPARE(waiting.mid(0, 3), QStringList(3, names.at(0)));
        QCOMPARE(waiting.last(), names.at(1));

        QTRY_VERIFY_WITH_TIMEOUT(failedState(), 10000);
        const QStringList failed = marks();
        QCOMPARE(failed.size(), 5);
        QCOMPARE(failed.mid(0, 4), QStringList(4, names.at(0)));
        QCOMPARE(failed.last(), names.at(2));
        QStringList alerts;
        for (auto* label : root->findChildren<QLabel*>())
            if (label->isVisibleTo(root.get()) &&
                QAccessible::queryAccessibleInterface(label)->role() == QAccessible::AlertMessage)
                alerts << textOf(label);
        QCOMPARE(alerts.count(status()), 1);
    }

    // The extension is on, but macOS did not allow the VPN configuration ("Failed to save
    // preferences"): its own steps, its own pane, and what to do once the wait has ended.
    void aRefusedVpnConfigurationHasItsOwnSteps()
    {
        AppServices services = macServices(15);
        services.installer.serviceWait = std::chrono::milliseconds(800);
        rig->write(QStringLiteral("approved"), "yes");
        rig->write(QStringLiteral("tailscale-status.out"),
                   "The Tailscale CLI failed to start: Failed to save preferences.\n");
        rig->write(QStringLiteral("systemextensionsctl.out"),
                   "1 extension(s)\n--- com.apple.system_extension.network_extension\n"
                   "enabled\tactive\tteamID\tbundleID (version)\tname\t[state]\n"
                   "*\t*\tQTEST12345\tio.tailscale.ipn.macsys.network-extension (1.102.4/101.102.4)\t"
                   "Tailscale Network Extension\t[activated enabled]\n");
        openWith(services);
        QTRY_VERIFY_WITH_TIMEOUT(visible<QWidget>(root.get(), QStringLiteral("approvalGuide")), 10000);
        QVERIFY2(textOf(visible<QLabel>(root.get(), QStringLiteral("approvalSteps")))
                     .startsWith(QStringLiteral("1. Click \u201cOpen System Settings\u201d below. It opens VPN.")),
                 qPrintable(textOf(visible<QLabel>(root.get(), QStringLiteral("approvalSteps")))));
        QTRY_VERIFY_WITH_TIMEOUT(failedState(), 10000);
        QCOMPARE(textOf(visible<QLabel>(root.get(), QStringLiteral("failureAdvice"))),
                 QStringLiteral("macOS did not allow the VPN configuration of the secure connection software. Follow "
                                "the steps below, then click Retry."));
        QVERIFY(textOf(visible<QLabel>(root.get(), QStringLiteral("approvalSteps")))
                    .contains(QStringLiteral("Remove Configuration")));
        testsupport::click(root.get(), QStringLiteral("openSystemSettings"));
        QTRY_VERIFY(openCalls().contains(
            QStringLiteral("x-apple.systempreferences:com.apple.NetworkExtensionSettingsUI.NESettingsUIExtension")));
    }

    // The App Store's app: explained, with its removal, before anything is downloaded.
    void anAppStoreClientIsExplained_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("start");
        QTest::newRow("English") << QStringLiteral("en") << QStringLiteral("The App Store version of Tailscale");
        QTest::newRow("Greek") << QStringLiteral("el") << QStringLiteral("Στο Mac είναι εγκατεστημένη η έκδοση");
    }
    void anAppStoreClientIsExplained()
    {
        QFETCH(QString, language);
        QFETCH(QString, start);
        const AppServices services = macServices(15);
        placeApp(services, "io.tailscale.ipn.macos");
        openWith(services, language);
        QTRY_VERIFY_WITH_TIMEOUT(failedState(), 10000);
        const QString text = textOf(visible<QLabel>(root.get(), QStringLiteral("failureAdvice")));
        QVERIFY2(text.startsWith(start), qPrintable(text));
        QCOMPARE(rows().size(), 1);
        QVERIFY(rig->packages.requests().isEmpty());
        QVERIFY(rig->commands.isEmpty());
        QCOMPARE(screen->initialFocus(), visible<QPushButton>(root.get(), QStringLiteral("retry")));
    }
};

QTEST_MAIN(TestProgressScreen)
#include "tst_progress_screen.moc"
