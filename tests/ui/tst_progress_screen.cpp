#include "app/screens/home_screen.h"
#include "app/screens/progress_screen.h"
#include "app/screens/qr_screen.h"
#include "install_rig.h"
#include "support_report_check.h"
#include "toolkit/snack_bar.h"
#include "ui_support.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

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

class TestProgressScreen final : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    std::optional<TestPki> pki;
    std::unique_ptr<testsupport::InstallRig> rig;
    std::unique_ptr<testsupport::TestRoot> root;
    HomeScreen* home = nullptr;
    QPointer<ProgressScreen> screen;

    void open(std::optional<QString> localSubnet = QStringLiteral("192.168.1.0/24"),
              const QString& language = QStringLiteral("en"))
    {
        const AppServices services = rig->services(*pki, localSubnet);
        root = std::make_unique<testsupport::TestRoot>(language);
        const PbxScanOutcome pbx{PbxSelection{QStringLiteral("192.168.1.10"), QStringLiteral("admin"), 21,
                                              QStringLiteral("autorecords"), std::nullopt},
                                 std::nullopt};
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
            const bool failed = row->findChild<QLabel*>(QStringLiteral("eventMark"))->property("failed").toBool();
            lines << (failed ? QStringLiteral("x ") : QStringLiteral("v ")) +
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
        // The key goes in a file, never on the command line.
        QVERIFY(rig->commands.at(1).command.contains(QStringLiteral("'--authkey=file:")));
        QVERIFY(!rig->commands.at(1).command.contains(QStringLiteral("tskey-router")));
        QVERIFY(rig->commands.at(1).command.contains(QStringLiteral("'--hostname=acme-server'")));
    }

    // On a computer with two networks the route is the one that holds the PBX, whichever comes first.
    void routeOfThePbxAmongSeveralNetworks_data()
    {
        QTest::addColumn<bool>("pbxNetworkFirst");
        QTest::newRow("the PBX's network listed first") << true;
        QTest::newRow("the PBX's network listed second") << false;
    }
    void routeOfThePbxAmongSeveralNetworks()
    {
        QFETCH(bool, pbxNetworkFirst);
        const LocalSubnet wifi{QStringLiteral("10.20.30.0/24"), QStringLiteral("en1"), QStringLiteral("10.20.30.4")};
        const LocalSubnet office{QStringLiteral("192.168.1.0/24"), QStringLiteral("en0"), QStringLiteral("192.168.1.5")};
        rig->subnets = pbxNetworkFirst ? QList<LocalSubnet>{office, wifi} : QList<LocalSubnet>{wifi, office};
        open();
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QrScreen*>(root->navigator()->top()), 10000);
        QVERIFY(rig->commands.at(1).command.contains(QStringLiteral("'--advertise-routes=192.168.1.0/24'")));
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
        QCOMPARE(rows().last(), QStringLiteral("x Error: Exception: installer failed: User canceled."));
        QCOMPARE(status(), QStringLiteral("Error: Exception: installer failed: User canceled."));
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
        QCOMPARE(rows().first(), QStringLiteral("v Downloading the secure connection software (Tailscale)..."));
        QTRY_COMPARE(rig->packages.requests().size(), 2);
        // Under the downloading row, how far it has got: half of the package (one burst, so no rate yet).
        QTRY_VERIFY(visible<QLabel>(root.get(), QStringLiteral("downloadProgress")));
        QCOMPARE(testsupport::textOf(visible<QLabel>(root.get(), QStringLiteral("downloadProgress"))),
                 QStringLiteral("32 KB of 64 KB"));
        rig->packages.serve("/pkg", packagetest::Route::package(64 << 10));
        // The stalled download runs into its idle limit; the report for support keeps the figures.
        QTRY_VERIFY_WITH_TIMEOUT(failedState(), 15000);
        QCOMPARE(rows().size(), 2);
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("downloadProgress")));
        QVERIFY(screen->state().details.join(u'\n').contains(QStringLiteral("Download: 32 KB of 64 KB")));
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
        open();
        QTRY_VERIFY(failedState());
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        QCOMPARE(screen->initialFocus(), visible<QPushButton>(root.get(), QStringLiteral("retry")));
        const QString logged = testsupport::supportLog(rig->logFolder());
        const QString copied = testsupport::copiedDetails(root.get());
        QCOMPARE(root->navigator()->snackBar()->text(), QStringLiteral("Details copied to the clipboard"));
        const QStringList problems = testsupport::reportProblems(
            copied, QStringLiteral("install"),
            {QStringLiteral("Error: Exception: tailscale up failed: backend error: invalid key: [hidden] (also tried "
                            "[hidden])"),
             QStringLiteral("Connecting to https://vpn.example..."),
             QStringLiteral("Package: ") + rig->packages.url("/pkg").toString()},
            {QStringLiteral("tskey")});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
        QCOMPARE(logged, copied + u'\n');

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
};

QTEST_MAIN(TestProgressScreen)
#include "tst_progress_screen.moc"
