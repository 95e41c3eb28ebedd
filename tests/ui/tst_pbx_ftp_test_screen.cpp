/*
 * Drives the screen that tries an FTP login to a PBX and then searches it for recorded calls, with
 * the network replaced by fakes that the test answers by hand. Before each test init() builds a
 * window, a Fakes and a screen whose services record their arguments and then wait at a Gate. A
 * test fills the fields, clicks, checks what shows during the wait, and releases the gate with an
 * answer, which resumes the screen's coroutine. What the screen hands back through the navigator
 * lands in popped. The services hold plain pointers to the Fakes, so cleanup() ends the waiting
 * calls and destroys the window before the Fakes.
 */
#include "app/screens/pbx_ftp_test_screen.h"
#include "support_report_check.h"
#include "toolkit/snack_bar.h"
#include "toolkit/widgets.h"
#include "ui_support.h"

#include <QLabel>
#include <QLineEdit>
#include <QOperatingSystemVersion>
#include <QPushButton>
#include <QTemporaryDir>

#include <limits>

using namespace quorvane;
using testsupport::Gate;
using testsupport::textOf;
using testsupport::visible;

namespace {

// Shared between the test body and the coroutines below, which keep a raw pointer to it across
// their waits. It must therefore outlive the screen and each call still in flight.
struct Fakes {
    Gate login;
    Gate probe;
    QList<QStringList> loginCalls;
    QList<QStringList> probeCalls;
    // The computer's network, and the quiet connection tried while the blocked guidance shows.
    std::optional<QString> cidr = QStringLiteral("192.168.1.0/24");
    int probes = 0;
    // At the maximum the quiet connection is refused for as long as a test can run, so the
    // guidance stays up. A test that wants the network allowed lowers it.
    int deniedProbes = std::numeric_limits<int>::max();
};

// Puts a call's four arguments in one list of strings, the port as text, so that a whole call can
// be compared at once and a mismatch in one argument shows.
QStringList argsOf(const QString& host, int port, const QString& user, const QString& password)
{
    return {host, QString::number(port), user, password};
}

// The strings are taken by value because a coroutine keeps its own parameters in its frame;
// references could dangle while it waits at the gate.
QCoro::Task<FtpLoginTestResult> fakeLogin(Fakes* f, QString host, int port, QString user, QString password)
{
    // Recorded before the wait, so a test can check the arguments while the login is still
    // pending, and cleanup() can tell from the list whether a login was started.
    f->loginCalls.append(argsOf(host, port, user, password));
    co_return co_await testsupport::awaitGate<FtpLoginTestResult>(&f->login);
}

QCoro::Task<AutoRecordsProbeResult> fakeProbe(Fakes* f, QString host, int port, QString user, QString password)
{
    f->probeCalls.append(argsOf(host, port, user, password));
    co_return co_await testsupport::awaitGate<AutoRecordsProbeResult>(&f->probe);
}

QCoro::Task<bool> fakeAllowed(Fakes* f)
{
    // Counted first, compared after: with deniedProbes at 2 the first and second calls answer
    // false and the third answers true.
    ++f->probes;
    co_return f->probes > f->deniedProbes;
}

QCoro::Task<QList<LocalSubnet>> fakeDetect(Fakes* f)
{
    // The network is read at each call, not stored at setup, so changing cidr later changes what
    // the next detection finds.
    QList<LocalSubnet> subnets = testsupport::subnetsOf(f->cidr);
    co_return subnets;
}

// Builds the services a screen is given. The lambdas are ordinary functions that pass the pointer
// on to a coroutine as a parameter. Were they coroutines themselves, their captures would live in
// the lambda object and could be gone when the wait ends.
AppServices servicesFor(Fakes* f)
{
    AppServices s;
    // Macs from version 15 on are where a blocked local network gets its own guidance, so this
    // default lets the blocked cases happen; the test of older systems overrides it.
    s.operatingSystem = QOperatingSystemVersion(QOperatingSystemVersion::MacOS, 15, 0);
    s.detectLocalSubnets = [f] { return fakeDetect(f); };
    // Short enough for several quiet tries to fit into a test's wait of a few dozen milliseconds.
    s.blockedLanRetry.interval = std::chrono::milliseconds(5);
    s.blockedLanRetry.allowed = [f](QString, int) { return fakeAllowed(f); };
    s.testFtpLogin = [f](QString h, int p, QString u, QString pw) { return fakeLogin(f, h, p, u, pw); };
    s.probeAutoRecordsFolder = [f](QString h, int p, QString u, QString pw) { return fakeProbe(f, h, p, u, pw); };
    return s;
}

// The third value is left at its default. It is set to true in the tests where a login fails at
// once because of the network.
FtpLoginTestResult loginOk()
{
    return FtpLoginTestResult{true, QStringLiteral("OK")};
}

} // namespace

class TestPbxFtpTestScreen final : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestRoot> root;
    // Members are destroyed in reverse order, which would take this before root. cleanup() resets
    // the two by hand in the right order, so keep those resets if members are added or moved.
    std::unique_ptr<Fakes> fakes;
    // Points at the screen under test and is never deleted here. Tests that need other services
    // push a second screen and point this at it.
    PbxFtpTestScreen* screen = nullptr;
    // The outer optional says that the push has completed, the inner one whether a selection came
    // with it. Going back gives a set outer and an empty inner.
    std::optional<std::optional<PbxSelection>> popped;

    // Runs until its first wait and returns to init() at once; the discarded Task does not stop a
    // QCoro coroutine. It finishes when the screen is popped and writes through out, which must
    // still exist then, so it points at a member rather than a local.
    static QCoro::Task<> pushAndRecord(toolkit::Navigator* nav, PbxFtpTestScreen* s,
                                       std::optional<std::optional<PbxSelection>>* out)
    {
        *out = co_await nav->pushForResult<PbxSelection>(s);
    }

    // Looks the field up afresh each time, because a test may have put another screen on top. It
    // gives null when no such field is visible, and the callers use the result without a check.
    QLineEdit* field(const char* name) { return visible<QLineEdit>(root.get(), QLatin1String(name)); }
    // A label that is not visible reads as an empty string, so comparing with QString() holds both
    // for a missing line and for a blank one.
    QString text(const char* name)
    {
        auto* l = visible<QLabel>(root.get(), QLatin1String(name));
        return l ? textOf(l) : QString();
    }
    // Sets the password before each click, so a second call in the same test replaces whatever was
    // typed earlier.
    void test(const QString& password = QStringLiteral("secret"))
    {
        field("ftpPassword")->setText(password);
        testsupport::click(root.get(), QStringLiteral("testConnection"));
    }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<testsupport::TestRoot>();
        fakes = std::make_unique<Fakes>();
        // A plain screen goes underneath first, so that the screen under test has something to go
        // back to when it is popped.
        root->navigator()->push(new toolkit::Screen);
        screen = new PbxFtpTestScreen(servicesFor(fakes.get()), QStringLiteral("192.168.1.20"), 2121);
        // QtTest runs all the test functions on one object, so the previous test's result would
        // still be here. It has to be cleared before the push that may fill it.
        popped.reset();
        pushAndRecord(root->navigator(), screen, &popped);
        root->show();
        root->activateWindow();
        // keyboardEnterMovesThenTests() reads the application's focus widget, which Qt sets only
        // while a window of the application is active.
        QVERIFY(QTest::qWaitForWindowActive(root.get()));
    }

    void cleanup()
    {
        // Let every fake operation end so no coroutine is left waiting.
        if (!fakes->loginCalls.isEmpty())
            fakes->login.release(FtpLoginTestResult{false, QStringLiteral("closed")});
        // Asked after the login has been ended as a failure, which starts no search, so the list
        // already holds all the searches there will be.
        if (!fakes->probeCalls.isEmpty())
            fakes->probe.release(AutoRecordsProbeResult{});
        // The window goes first: its screens hold services that point into the Fakes.
        root.reset();
        fakes.reset();
    }

    void requiredFieldsBlockTheTest_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("userError");
        QTest::addColumn<bool>("passwordError");
        QTest::newRow("empty user") << "" << "secret" << true << false;
        // Spaces alone count as no password, although spaces around a real one are kept, as
        // successSearchesAndReturnsEverything() shows.
        QTest::newRow("password of spaces") << "support" << "   " << false << true;
        QTest::newRow("both empty") << " " << "" << true << true;
    }

    void requiredFieldsBlockTheTest()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(bool, userError);
        QFETCH(bool, passwordError);
        // The user name comes filled in, so the rows replace it, and test() alone is enough in the
        // other tests.
        QCOMPARE(field("ftpUser")->text(), QStringLiteral("support"));
        field("ftpUser")->setText(user);
        test(password);
        QCOMPARE(text("ftpUserError"), userError ? QStringLiteral("Required field") : QString());
        QCOMPARE(text("ftpPasswordError"), passwordError ? QStringLiteral("Required field") : QString());
        // The check comes before the connection: a missing field means that no login is even
        // begun.
        QVERIFY(fakes->loginCalls.isEmpty());
    }

    void failedLoginShowsTheReason()
    {
        test();
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("testConnection"))->isEnabled());
        QVERIFY(visible<toolkit::ProgressIndicator>(root.get(), QStringLiteral("testProgress")));
        // The lines after this read the screen without running the event loop, so the release has
        // to carry the screen's coroutine as far as the outcome before it returns.
        fakes->login.release(FtpLoginTestResult{false, QStringLiteral("530 Login incorrect.")});
        QCOMPARE(text("outcomeText"), QStringLiteral("Connection failed: 530 Login incorrect."));
        // Under the server's words, what they mean and where to mend them.
        QCOMPARE(text("failureAdvice"), QStringLiteral("The PBX did not accept the user name or password. Check them "
                                                       "in the PBX's FTP settings, then test again."));
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("useDetails")));
        // A failed login must not go on to search for recordings.
        QVERIFY(fakes->probeCalls.isEmpty());
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("testConnection"))->isEnabled());
    }

    // A LAN the system blocks: the way to allow it, not a bare connect error; a later test works.
    void aBlockedNetworkIsExplained()
    {
        test();
        // The true in third place marks a failure that came at once from the network. Together
        // with macOS 15 and a matching subnet it brings up the guidance; without it the server's
        // words are shown as they are.
        fakes->login.release(FtpLoginTestResult{false, QStringLiteral("connect: Host unreachable"), true});
        QTRY_VERIFY(text("outcomeText").startsWith(QStringLiteral("macOS is keeping Quorvane")));
        QVERIFY(text("blockedSteps").endsWith(QStringLiteral("3. Then click Test connection.")));
        // A property that was not set reads as an empty string: the guidance is plain text and has
        // no tone of its own.
        QCOMPARE(visible<QLabel>(root.get(), QStringLiteral("outcomeText"))->property("tone").toString(), QString());
        QVERIFY(visible<QLabel>(root.get(), QStringLiteral("blockedOtherCause")));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("testConnection"))->isEnabled());
        test();
        fakes->login.release(FtpLoginTestResult{false, QStringLiteral("530 Login incorrect.")});
        QCOMPARE(text("outcomeText"), QStringLiteral("Connection failed: 530 Login incorrect."));
    }

    // Failing at once is the Mac's setting only on macOS 15 and later while the computer is on the
    // PBX's network; otherwise the real failure shows.
    void fastFailuresShowAsTheyAre_data()
    {
        QTest::addColumn<QOperatingSystemVersion>("system");
        QTest::addColumn<bool>("onTheNetwork");
        // Each row breaks one condition and keeps the other: here the computer is on the PBX's
        // network but the system is too old, in the next the system is new enough but the network
        // is gone.
        QTest::newRow("macOS 14") << QOperatingSystemVersion(QOperatingSystemVersion::MacOS, 14, 0) << true;
        QTest::newRow("macOS 15, network dropped")
            << QOperatingSystemVersion(QOperatingSystemVersion::MacOS, 15, 2) << false;
    }
    void fastFailuresShowAsTheyAre()
    {
        QFETCH(const QOperatingSystemVersion, system);
        QFETCH(const bool, onTheNetwork);
        AppServices services = servicesFor(fakes.get());
        services.operatingSystem = system;
        if (!onTheNetwork)
            fakes->cidr = QStringLiteral("10.0.0.0/24");
        screen = new PbxFtpTestScreen(services, QStringLiteral("192.168.1.20"), 2121);
        root->navigator()->push(screen);
        test();
        fakes->login.release(FtpLoginTestResult{false, QStringLiteral("Network unreachable"), true});
        QTRY_COMPARE(text("outcomeText"), QStringLiteral("Connection failed: Network unreachable"));
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("blockedSteps")));
        // Eight intervals of 5 ms: a quiet try started by mistake would have been counted by now.
        QTest::qWait(40);
        QCOMPARE(fakes->probes, 0);
    }

    // Allowed while the guidance shows: the test runs again by itself, with the same login.
    void anAllowedNetworkIsTestedAgainByItself()
    {
        // Two refusals, then the third try gets through. The count of 3 checked below also shows
        // that the tries stop at the first success.
        fakes->deniedProbes = 2;
        test(QStringLiteral("pw1"));
        fakes->login.release(FtpLoginTestResult{false, QStringLiteral("connect: Host unreachable"), true});
        // Empties the gate's stored answer before the event loop runs again, so the login that
        // starts by itself cannot be given the blocked result a second time.
        fakes->login.value.reset();
        QTRY_COMPARE(fakes->loginCalls.size(), 2);
        QCOMPARE(fakes->probes, 3);
        QCOMPARE(fakes->loginCalls.last(),
                 argsOf(QStringLiteral("192.168.1.20"), 2121, QStringLiteral("support"), QStringLiteral("pw1")));
        fakes->login.release(loginOk());
        QTRY_COMPARE(text("outcomeText"), QStringLiteral("Connection successful"));
    }

    // A failed login offers its report for support without the password, even where the server
    // repeated it; a login that then works takes the offer away.
    void failedLoginOffersItsDetails()
    {
        QTemporaryDir logs;
        AppServices services = servicesFor(fakes.get());
        services.supportLogFolder = logs.path();
        screen = new PbxFtpTestScreen(services, QStringLiteral("192.168.1.20"), 2121);
        root->navigator()->push(screen);
        // Spaces, quotes and symbols make the password one that a simple word match would miss;
        // its first part is also searched for alone, to catch a password hidden only in part.
        const QString password = QStringLiteral("Tr0ub4dor&3 \"x\"");
        test(password);
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        fakes->login.release(FtpLoginTestResult{false, QStringLiteral("530 Login incorrect for support/") + password});

        // The server's reply ended with the password, and the expected line has [hidden] in that
        // place. The last list holds the texts that must not turn up.
        const QStringList problems = testsupport::copyDetailsProblems(
            root.get(), logs.path(), QStringLiteral("Details copied to the clipboard"), QStringLiteral("FTP test"),
            {QStringLiteral("Connection failed: 530 Login incorrect for support/[hidden]"),
             QStringLiteral("FTP server 192.168.1.20:2121, user support")},
            {password, QStringLiteral("Tr0ub4dor")});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));

        test(password);
        fakes->login.release(loginOk());
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
    }

    void successSearchesAndReturnsEverything()
    {
        field("ftpUser")->setText(QStringLiteral("  support  "));
        test(QStringLiteral(" pass word "));
        // The user name has lost its surrounding spaces, while the password keeps its own, since a
        // space can be part of a password.
        QCOMPARE(fakes->loginCalls.first(), (QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("2121"),
                                                         QStringLiteral("support"), QStringLiteral(" pass word ")}));
        fakes->login.release(loginOk());
        QCOMPARE(text("outcomeText"), QStringLiteral("Connection successful"));
        QCOMPARE(text("searchingText"), QStringLiteral("Searching for recorded calls..."));
        // The search must sign in with exactly what the login was tested with, trimmed name
        // included.
        QCOMPARE(fakes->probeCalls.first(), fakes->loginCalls.first());
        // The search is optional, so both ways on are open while it still runs.
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("testConnection"))->isEnabled());
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("useDetails")));

        fakes->probe.release(AutoRecordsProbeResult{QStringLiteral("ysdisk/ftp_media/local/autorecords"), 3, QStringLiteral("P")});
        QCOMPARE(text("foundText"), QStringLiteral("Found 3 days of recorded calls at path: ysdisk/ftp_media/local/autorecords"));
        QCOMPARE(text("searchingText"), QString());
        testsupport::click(root.get(), QStringLiteral("useDetails"));
        QCOMPARE(popped, std::optional<std::optional<PbxSelection>>(PbxSelection{
                             QStringLiteral("192.168.1.20"), QStringLiteral("support"), 2121,
                             QStringLiteral("ysdisk/ftp_media/local/autorecords"), QStringLiteral("P")}));
    }

    void probeOutcomes_data()
    {
        QTest::addColumn<AutoRecordsProbeResult>("probe");
        QTest::addColumn<QString>("line");
        // An empty result means no folder. The row after it has a folder with 0 days in it, which
        // still counts as found: the path decides, not the number of days.
        QTest::newRow("nothing found") << AutoRecordsProbeResult{}
                                       << "Attention: No recorded calls were found at all.";
        QTest::newRow("found, no day folders")
            << AutoRecordsProbeResult{QStringLiteral("mmc/autorecords"), 0, QStringLiteral("S")}
            << "Found 0 days of recorded calls at path: mmc/autorecords";
    }

    void probeOutcomes()
    {
        QFETCH(AutoRecordsProbeResult, probe);
        QFETCH(QString, line);
        test();
        fakes->login.release(loginOk());
        fakes->probe.release(probe);
        QCOMPARE(text("foundText"), line);
        testsupport::click(root.get(), QStringLiteral("useDetails"));
        QCOMPARE(popped->value().autorecordsPath, probe.path);
        QCOMPARE(popped->value().model, probe.model);
    }

    void useWhileSearchingLeavesOutTheFolder()
    {
        test();
        fakes->login.release(loginOk());
        testsupport::click(root.get(), QStringLiteral("useDetails"));
        // Without a finished search the folder and the model stay empty, while the tested host,
        // user and port are handed over.
        QCOMPARE(popped, std::optional<std::optional<PbxSelection>>(
                             PbxSelection{QStringLiteral("192.168.1.20"), QStringLiteral("support"), 2121, {}, {}}));
    }

    void skipDuringTestReturnsHostOnlyAndIgnoresTheLateResult()
    {
        test();
        testsupport::click(root.get(), QStringLiteral("skipStep"));
        QCOMPARE(popped, std::optional<std::optional<PbxSelection>>(PbxSelection{QStringLiteral("192.168.1.20"), {}, {}, {}, {}}));
        // The login is answered after the screen has been popped. The coroutine resumes, but must
        // not start a search for a screen that is closed.
        fakes->login.release(loginOk());
        QVERIFY(fakes->probeCalls.isEmpty());
    }

    void secondTestClearsThePreviousOutcome()
    {
        test();
        fakes->login.release(loginOk());
        fakes->probe.release(AutoRecordsProbeResult{QStringLiteral("mmc/autorecords"), 2, QStringLiteral("S")});
        // Also tells cleanup() that no search is waiting, since the one made here has already been
        // answered.
        fakes->probeCalls.clear();
        test();
        QCOMPARE(text("outcomeText"), QString());
        QCOMPARE(text("foundText"), QString());
        // The stored path has to go along with the label, or the details used next could carry a
        // folder found by the earlier test.
        QCOMPARE(screen->state().foundPath, std::nullopt);
    }

    void keyboardEnterMovesThenTests()
    {
        field("ftpUser")->setFocus();
        QTest::keyClick(field("ftpUser"), Qt::Key_Return);
        QCOMPARE(QApplication::focusWidget(), field("ftpPassword"));
        QTest::keyClicks(field("ftpPassword"), QStringLiteral("secret"));
        QTest::keyClick(field("ftpPassword"), Qt::Key_Return);
        QCOMPARE(fakes->loginCalls.size(), 1);
        // Enter is not blocked while a test runs: each run reports its own outcome.
        QTest::keyClick(field("ftpPassword"), Qt::Key_Return);
        QCOMPARE(fakes->loginCalls.size(), 2);
        // Once it succeeds, the focus is on the way on: Enter uses the details, it does not test again.
        fakes->login.release(FtpLoginTestResult::success);
        QTRY_COMPARE(QApplication::focusWidget(), visible<QPushButton>(root.get(), QStringLiteral("useDetails")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        // Still 2: had Enter gone to the password field, a third login would have been recorded.
        QCOMPARE(fakes->loginCalls.size(), 2);
    }

    void backReturnsNothing()
    {
        root->navigator()->back();
        QVERIFY(popped.has_value());
        QVERIFY(!popped->has_value());
    }

    void greekTexts()
    {
        // Changed while the screen is already open, so its texts have to be set again in place.
        root->setLanguage(QStringLiteral("el"));
        QCOMPARE(text("intro"), QStringLiteral("Εισάγετε τα στοιχεία FTP του PBX για δοκιμή σύνδεσης στο 192.168.1.20"));
        QCOMPARE(visible<QPushButton>(root.get(), QStringLiteral("skipStep"))->text(),
                 QStringLiteral("Παράλειψη αυτού του βήματος"));
        QCOMPARE(field("ftpPassword")->accessibleName(), QStringLiteral("Κωδικός πρόσβασης FTP"));
        test();
        // The advice depends on the failure: a refused connection points to power, the FTP setting
        // and the port, where a 530 reply points to the user name and password.
        fakes->login.release(FtpLoginTestResult{false, QStringLiteral("connect: Connection refused")});
        QCOMPARE(text("failureAdvice"),
                 QStringLiteral("Το PBX δεν απάντησε σε αυτή τη διεύθυνση και θύρα. Ελέγξτε ότι το PBX είναι αναμμένο, "
                                "ότι το FTP είναι ενεργοποιημένο στις ρυθμίσεις του και ότι η θύρα είναι σωστή, και "
                                "δοκιμάστε ξανά."));
        field("ftpUser")->clear();
        test();
        QCOMPARE(text("ftpUserError"), QStringLiteral("Υποχρεωτικό πεδίο"));
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included below; without it the test does not link.
QTEST_MAIN(TestPbxFtpTestScreen)
#include "tst_pbx_ftp_test_screen.moc"
