/*
 * Drives the screen that looks for PBX devices on the local network, from the choice of network
 * and port, through the scan and its results, to the outcome it returns. Detection, scan, quiet
 * connections and browser are fakes that record their calls in a shared Fakes; the scan waits at a
 * Gate until the test gives it results or an exception, and detection waits too when told to. The
 * scan's progress callbacks are kept, so a test plays the scanner's part by calling them. Results
 * go through the navigator into popped. cleanup() ends whatever still waits, then destroys the
 * window before the Fakes it points into.
 */
#include "app/models/pbx_scan_outcome.h"
#include "app/screens/pbx_ftp_test_screen.h"
#include "app/screens/pbx_scan_screen.h"
#include "app/services/pbx_scanner.h"
#include "support_report_check.h"
#include "toolkit/app_bar.h"
#include "toolkit/channel/method_channel.h"
#include "toolkit/snack_bar.h"
#include "ui_support.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <QOperatingSystemVersion>

#include <algorithm>
#include <limits>
#include <stdexcept>

using namespace quorvane;
using namespace Qt::Literals::StringLiterals;
using testsupport::Gate;
using testsupport::textOf;
using testsupport::visible;

namespace {

// The test changes these fields while the screen runs, and the fakes read them at each call. The
// screen's services hold a raw pointer to it, so it must outlive the window.
struct Fakes {
    // Reset to nothing, it stands for a computer that is on no network.
    std::optional<QString> cidr = QStringLiteral("192.168.1.0/24");
    // Several networks, when set; otherwise the one above.
    QList<LocalSubnet> subnets;
    // Makes detection end in an exception instead of a list, which is not the same as finding no
    // network.
    bool detectThrows = false;
    bool blocked = false;
    // Detections so far; while holdDetection is set, each waits for detection's gate.
    int detections = 0;
    bool holdDetection = false;
    Gate detection;
    Gate scan;
    // No port field gives -1 in these tests, so this value means that no scan has started.
    int scannedPort = -1;
    QString scannedCidr;
    // Kept from the latest scan, so that a test can report progress at the moment it chooses, even
    // after the screen has closed. Both are empty until a scan starts.
    std::function<void()> onAnalyzing;
    std::function<void(int, int)> onProgress;
    QList<QUrl> opened;
    // The quiet connection tried while the blocked guidance shows: its calls, and the answers to give.
    QStringList probes;
    // Refuses each quiet try by default, so a blocked search stays blocked until a test lowers the
    // number or searches again.
    int deniedProbes = std::numeric_limits<int>::max();
    // The browser can fail in two ways, by answering false or by throwing, and the screen has to
    // treat them alike.
    enum class Browser { Opens, AnswersFalse, Throws } browser = Browser::Opens;
};

QCoro::Task<QList<LocalSubnet>> fakeDetect(Fakes* fakes)
{
    // Counted before the wait, so a detection that is still held is already in the number.
    ++fakes->detections;
    if (fakes->holdDetection)
        co_await testsupport::awaitGate<bool>(&fakes->detection);
    // Flags and networks are read after the wait, so what a test sets while the detection is held
    // still counts. The exception is thrown inside the coroutine and reaches whoever awaits it,
    // not whoever made the call.
    if (fakes->detectThrows)
        throw std::runtime_error("no interfaces");
    // A copy: QCoro moves whatever co_return is given, a member too.
    QList<LocalSubnet> subnets = fakes->subnets.isEmpty() ? testsupport::subnetsOf(fakes->cidr) : fakes->subnets;
    co_return subnets;
}

// The parameters are taken by value because they live in the coroutine's frame. All is recorded
// before the wait, so a test can look at the call and report progress while the scan is pending.
QCoro::Task<QList<PbxScanResult>> fakeScan(Fakes* fakes, QString cidr, int port, std::function<void()> onAnalyzing,
                                           std::function<void(int, int)> onProgress)
{
    fakes->scannedCidr = cidr;
    fakes->scannedPort = port;
    fakes->onAnalyzing = std::move(onAnalyzing);
    fakes->onProgress = std::move(onProgress);
    // Counted by hand here; the tests use it to prove that a search did or did not start, and
    // cleanup() to know whether one may be waiting.
    ++fakes->scan.calls;
    co_return co_await testsupport::awaitGate<QList<PbxScanResult>>(&fakes->scan);
}

QCoro::Task<bool> fakeOpen(Fakes* fakes, QUrl url)
{
    // Recorded before the failure, so the address can be checked in the tests where the browser
    // does not open.
    fakes->opened.append(url);
    if (fakes->browser == Fakes::Browser::Throws)
        throw toolkit::PlatformException(QStringLiteral("channel-error"),
                                         QStringLiteral("Unable to establish connection on channel."));
    co_return fakes->browser == Fakes::Browser::Opens;
}

QCoro::Task<bool> fakeProbe(Fakes* fakes, QString host, int port)
{
    // Appended first, counted after: with deniedProbes at 3 the first three tries answer false and
    // the fourth, where the size is 4, answers true.
    fakes->probes.append(host + u':' + QString::number(port));
    co_return fakes->probes.size() > fakes->deniedProbes;
}

// Builds the services for one screen around the shared Fakes. The lambdas pass their arguments on
// to coroutines and do not wait themselves, so nothing depends on the lambda's captures during a
// wait.
AppServices servicesFor(Fakes* fakes)
{
    AppServices s;
    s.operatingSystem = QOperatingSystemVersion(QOperatingSystemVersion::MacOS, 15, 1);
    s.blockedLanRetry.interval = std::chrono::milliseconds(5);
    // With a try every 5 ms this leaves room for at most about 80 of them, and
    // quietTriesEndAfterTheirLimit() can wait past the end in half a second.
    s.blockedLanRetry.limit = std::chrono::milliseconds(400);
    s.blockedLanRetry.allowed = [fakes](QString host, int port) { return fakeProbe(fakes, std::move(host), port); };
    // The base of the address for the preparation instructions; browserFailureShowsSnackBar()
    // expects the path to be added to it.
    s.makerSite = QStringLiteral("https://maker.example");
    s.detectLocalSubnets = [fakes] { return fakeDetect(fakes); };
    s.scan = [fakes](QString cidr, int port, std::function<void()> a, std::function<void(int, int)> p) {
        return fakeScan(fakes, std::move(cidr), port, std::move(a), std::move(p));
    };
    s.openUrl = [fakes](QUrl url) { return fakeOpen(fakes, std::move(url)); };
    return s;
}

// The four flags decide the group a device is shown in. As sectionsPreselectionAndWarning() has
// it: brand and skin without FTP make a PBX, mac together with ftp makes one too, mac alone is
// another device of the maker, and ftp alone is just a host with FTP open.
PbxScanResult result(const char* host, bool ftp, bool brand, bool mac, bool skin)
{
    return PbxScanResult{QLatin1String(host), ftp, brand, mac, skin};
}

// A label that is not visible gives a marker with its name, so a failed comparison says that the
// label was missing rather than empty, and no expected text can match by accident.
QString text(QWidget* root, const char* name)
{
    auto* label = visible<QLabel>(root, QLatin1String(name));
    return label ? textOf(label) : QStringLiteral("<not shown: %1>").arg(QLatin1String(name));
}

} // namespace

class TestPbxScanScreen final : public QObject
{
    Q_OBJECT

    std::unique_ptr<testsupport::TestRoot> root;
    // Declared after root, so it would be destroyed first if that were left to the members' order;
    // cleanup() resets them by hand the other way round.
    std::unique_ptr<Fakes> fakes;
    PbxScanScreen* screen = nullptr;
    std::optional<std::optional<PbxScanOutcome>> popped; // outer: completed; inner: the value

    // Goes on waiting after init() has dropped the returned Task, and writes through out once the
    // screen is popped. out must outlive the push, which is why it points at a member.
    static QCoro::Task<> pushAndRecord(toolkit::Navigator* nav, PbxScanScreen* screen,
                                       std::optional<std::optional<PbxScanOutcome>>* out)
    {
        *out = co_await nav->pushForResult<PbxScanOutcome>(screen);
    }

    // The buttons of all rows share one object name, so the row is found first by its host. The
    // row must exist: neither lookup is checked for null.
    QToolButton* adminButton(const char* host) const
    {
        return screen->findChild<QWidget*>(QStringLiteral("tile:") + QLatin1String(host))
            ->findChild<QToolButton*>(QStringLiteral("adminPage"));
    }

    // Puts the text in the port field as it is, so a test can also give something that is not a
    // number. The search begins within the click, and a test that goes straight on finds it
    // already waiting.
    void startScan(const QString& port = QStringLiteral("21"))
    {
        visible<QLineEdit>(root.get(), QStringLiteral("ftpPort"))->setText(port);
        testsupport::click(root.get(), QStringLiteral("startSearch"));
    }

private Q_SLOTS:
    void init()
    {
        root = std::make_unique<testsupport::TestRoot>();
        fakes = std::make_unique<Fakes>();
        // Something for the screen to go back to when it is popped.
        root->navigator()->push(new toolkit::Screen);
        screen = new PbxScanScreen(servicesFor(fakes.get()));
        // One test object serves all the test functions, so the last result has to be cleared
        // before the new push can set it.
        popped.reset();
        pushAndRecord(root->navigator(), screen, &popped);
        // No wait for the window here. Tests that click through the window itself wait for it to
        // be exposed first.
        root->show();
    }

    void cleanup()
    {
        // Releases the scan only when one was started and has been given neither results nor a
        // failure; in the other cases the test has already answered it.
        if (fakes->scan.calls && !fakes->scan.value.has_value() && !fakes->scan.failure)
            fakes->scan.release(QList<PbxScanResult>{});
        // A detection still held (the screen's own, started as it opened) ends, so no frame is left.
        fakes->holdDetection = false;
        if (fakes->detection.waiting)
            fakes->detection.release(true);
        // The screens inside hold services that point at the Fakes, so the window has to go first.
        root.reset();
        fakes.reset();
    }

    void opensConfiguringWithoutScanning()
    {
        QCOMPARE(screen->appBar()->findChild<QLabel*>(QStringLiteral("appBarTitle"))->text(),
                 QStringLiteral("PBX search"));
        QCOMPARE(visible<QLineEdit>(root.get(), QStringLiteral("ftpPort"))->text(), QStringLiteral("21"));
        QVERIFY(text(root.get(), "instruction").startsWith(QStringLiteral("Please make sure")));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("startSearch")));
        // Opening the page may look up the networks, but the sweep waits for the button.
        QCOMPARE(fakes->scan.calls, 0);
    }

    // The page names the network it will search; with several, the person chooses (the first
    // preselected), and the search goes to the chosen one.
    void showsAndChoosesTheNetwork()
    {
        // A kind the system has no name for: the interface's own name.
        QTRY_COMPARE(text(root.get(), "searchNetwork"), QStringLiteral("en0 (192.168.1.x)"));
        // The label shortens the subnet to 192.168.1.x; the tooltip keeps the exact range and the
        // interface.
        QCOMPARE(visible<QLabel>(root.get(), QStringLiteral("searchNetwork"))->toolTip(),
                 QStringLiteral("192.168.1.0/24, en0"));
        QVERIFY(!visible<QComboBox>(root.get(), QStringLiteral("searchNetworkChoice")));

        // Once this list is not empty it replaces cidr in the next detection. One name is long and
        // the other cryptic, but both kinds are known, so Ethernet and Wi-Fi are shown instead.
        fakes->subnets = {LocalSubnet{QStringLiteral("10.1.2.0/24"), QStringLiteral("enx00e04c680001"),
                                      QStringLiteral("10.1.2.3"), InterfaceKind::ethernet},
                          LocalSubnet{QStringLiteral("192.168.8.0/24"), QStringLiteral("wlp2s0"),
                                      QStringLiteral("192.168.8.7"), InterfaceKind::wifi}};
        // A new screen, because the one from init() has already named the single network it found.
        screen = new PbxScanScreen(servicesFor(fakes.get()));
        root->navigator()->push(screen);
        QComboBox* choice = nullptr;
        // The assignment inside the check is intended: the lookup is repeated until the box is
        // there, and choice then points to it. The second pair of parentheses marks the assignment
        // as deliberate.
        QTRY_VERIFY((choice = visible<QComboBox>(root.get(), QStringLiteral("searchNetworkChoice"))));
        QCOMPARE(choice->count(), 2);
        QCOMPARE(choice->currentText(), QStringLiteral("Ethernet (10.1.2.x)"));
        QCOMPARE(choice->accessibleName(), QStringLiteral("Network to search"));
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("searchNetwork")));
        choice->setFocus();
        // A key press changes the choice the way a person would, through the box's own handling,
        // where setCurrentIndex() would skip that.
        QTest::keyClick(choice, Qt::Key_Down);
        QCOMPARE(choice->currentText(), QStringLiteral("Wi-Fi (192.168.8.x)"));
        startScan();
        QCOMPARE(fakes->scannedCidr, QStringLiteral("192.168.8.0/24"));
        fakes->scan.release(QList<PbxScanResult>{});
        // The network stays named after the search, so an empty result can be read for what it
        // covers.
        QCOMPARE(text(root.get(), "searchedNetwork"), QStringLiteral("Network searched: Wi-Fi (192.168.8.x)"));
        root->setLanguage(QStringLiteral("el"));
        QCOMPARE(text(root.get(), "searchedNetwork"),
                 QStringLiteral("Δίκτυο όπου έγινε η αναζήτηση: Wi-Fi (192.168.8.x)"));
        // Back to English, since the rest of the test compares names on the page that are expected
        // in English.
        root->setLanguage(QStringLiteral("en"));
        // Back on the page, the choice stands.
        testsupport::click(root.get(), QStringLiteral("scanAgain"));
        QCOMPARE(visible<QComboBox>(root.get(), QStringLiteral("searchNetworkChoice"))->currentText(),
                 QStringLiteral("Wi-Fi (192.168.8.x)"));
    }

    // The network searched travels with the outcome, so that the VPN's route is that network when
    // no PBX is chosen; skipped before searching, the network chosen.
    void theNetworkSearchedTravelsWithTheOutcome_data()
    {
        QTest::addColumn<bool>("search");
        QTest::addColumn<bool>("choose");
        QTest::addColumn<std::optional<QString>>("expected");
        const std::optional<QString> first = QStringLiteral("10.1.2.0/24");
        const std::optional<QString> second = QStringLiteral("192.168.8.0/24");
        QTest::newRow("searched the second, skipped") << true << true << second;
        QTest::newRow("searched the first, skipped") << true << false << first;
        QTest::newRow("chose the second, skipped at once") << false << true << second;
        // Nothing searched and nothing picked: the first network was merely preselected, which
        // does not count as a choice, so no network is passed on.
        QTest::newRow("skipped at once") << false << false << std::optional<QString>();
    }
    void theNetworkSearchedTravelsWithTheOutcome()
    {
        QFETCH(const bool, search);
        QFETCH(const bool, choose);
        QFETCH(const std::optional<QString>, expected);
        fakes->subnets = {
            LocalSubnet{QStringLiteral("10.1.2.0/24"), QStringLiteral("en0"), QStringLiteral("10.1.2.3")},
            LocalSubnet{QStringLiteral("192.168.8.0/24"), QStringLiteral("en5"), QStringLiteral("192.168.8.7")}};
        screen = new PbxScanScreen(servicesFor(fakes.get()));
        popped.reset();
        // Pushed with a recorder, unlike the second screens of other tests, because the outcome of
        // this very screen is what is compared.
        pushAndRecord(root->navigator(), screen, &popped);
        QComboBox* choice = nullptr;
        QTRY_VERIFY((choice = visible<QComboBox>(root.get(), QStringLiteral("searchNetworkChoice"))));
        if (choose)
            choice->setCurrentIndex(1);
        if (search) {
            startScan();
            // An empty result leaves no PBX to select, so the outcome carries the network alone.
            fakes->scan.release(QList<PbxScanResult>{});
        }
        testsupport::click(root.get(), QStringLiteral("skip"));
        QVERIFY(popped.has_value() && popped->has_value());
        // The first value is the selection, absent in all four rows; the second is the network
        // searched or chosen.
        QCOMPARE(popped->value(), (PbxScanOutcome{std::nullopt, expected}));
    }

    // Every device failing at once is the Mac's Local Network setting only on macOS 15 and later,
    // with the computer still on the network searched; otherwise the failure shows as it is.
    void fastFailuresAreExplainedAsWhatTheyAre_data()
    {
        QTest::addColumn<QOperatingSystemVersion>("system");
        QTest::addColumn<bool>("stillOnIt");
        QTest::addColumn<QString>("shown"); // object name of the text shown
        QTest::addColumn<QString>("expected");
        const QOperatingSystemVersion sequoia(QOperatingSystemVersion::MacOS, 15, 0);
        const QOperatingSystemVersion sonoma(QOperatingSystemVersion::MacOS, 14, 6);
        const QOperatingSystemVersion monterey(QOperatingSystemVersion::MacOS, 12, 7);
        const QString guidance = QStringLiteral("macOS is keeping Quorvane from reaching the devices on the local "
                                                "network, so the search cannot see any of them. To allow it:");
        // Shown whatever the macOS version: being off the network explains the failures before any
        // setting does.
        const QString left = QStringLiteral("This computer is no longer on the network en0 (192.168.1.x). Connect it "
                                            "to that network again, then search again.");
        // For systems without the setting the text blames neither the system nor the devices and
        // names a VPN or firewall as a possible cause.
        const QString unreachable =
            QStringLiteral("No device on the network en0 (192.168.1.x) could be reached: every connection failed at "
                           "once. A VPN or firewall on this computer can block the local network.");
        QTest::newRow("macOS 15, on the network") << sequoia << true << "blockedText" << guidance;
        QTest::newRow("macOS 15, network dropped") << sequoia << false << "lanFailureText" << left;
        QTest::newRow("macOS 14: no such setting") << sonoma << true << "lanFailureText" << unreachable;
        QTest::newRow("macOS 12: no such setting") << monterey << true << "lanFailureText" << unreachable;
        QTest::newRow("macOS 14, network dropped") << sonoma << false << "lanFailureText" << left;
        // Linux has no such setting; a blocked LAN there is the lab's stand-in for it.
        QTest::newRow("Linux, on the network")
            << QOperatingSystemVersion(QOperatingSystemVersion::Unknown, 6, 1) << true << "blockedText" << guidance;
    }
    void fastFailuresAreExplainedAsWhatTheyAre()
    {
        QFETCH(const QOperatingSystemVersion, system);
        QFETCH(const bool, stillOnIt);
        QFETCH(const QString, shown);
        QFETCH(const QString, expected);
        AppServices services = servicesFor(fakes.get());
        // Set before the screen is made, since the services are handed over in the constructor.
        services.operatingSystem = system;
        screen = new PbxScanScreen(services);
        root->navigator()->push(screen);
        startScan();
        // Dropped after the search has begun, because a search needs a network to start on. The
        // screen has to look at the networks again when the failure arrives to notice that this
        // one is gone.
        if (!stillOnIt)
            fakes->cidr.reset();
        // The scan reports a blocked network by an exception of its own type, not by an empty
        // list, which would read as an office without devices.
        fakes->scan.fail(std::make_exception_ptr(LocalNetworkBlocked()));
        QTRY_COMPARE(text(root.get(), qPrintable(shown)), expected);
        const bool guidance = shown == QLatin1String("blockedText");
        // This check and the next make sure that just one of the two explanations is up, never
        // both.
        QCOMPARE(visible<QLabel>(root.get(), QStringLiteral("blockedSteps")) != nullptr, guidance);
        QCOMPARE(visible<QLabel>(root.get(), QStringLiteral("lanFailureText")) != nullptr, !guidance);
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("searchAgain")));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("emptyText")));
        // Only the guidance waits for the person's answer to the system's prompt.
        QTest::qWait(60);
        // After 60 ms, or twelve intervals, there must have been tries if the guidance shows, and
        // none if another explanation does.
        QCOMPARE(fakes->probes.isEmpty(), !guidance);
    }

    // Chosen from two, or the only one shown: gone when the search starts, it is said so, with Search
    // again, rather than another network searched or "no network" with Skip alone.
    void aNetworkThatIsGoneIsNotSwappedForAnother_data()
    {
        QTest::addColumn<bool>("choice");
        QTest::newRow("chosen of two") << true;
        QTest::newRow("the only one") << false;
    }
    void aNetworkThatIsGoneIsNotSwappedForAnother()
    {
        QFETCH(bool, choice);
        const LocalSubnet wifi{QStringLiteral("192.168.8.0/24"), QStringLiteral("en5"), QStringLiteral("192.168.8.7"),
                               InterfaceKind::wifi};
        fakes->subnets = {wifi};
        // Put in front, so that the Wi-Fi stays last in both rows and can be taken away by the
        // same call below.
        if (choice)
            fakes->subnets.prepend(
                LocalSubnet{QStringLiteral("10.1.2.0/24"), QStringLiteral("en0"), QStringLiteral("10.1.2.3")});
        screen = new PbxScanScreen(servicesFor(fakes.get()));
        root->navigator()->push(screen);
        if (choice) {
            QComboBox* networks = nullptr;
            QTRY_VERIFY((networks = visible<QComboBox>(root.get(), QStringLiteral("searchNetworkChoice"))));
            // Picks the Wi-Fi, the second entry, so the network that disappears is the chosen one
            // and not the preselected one.
            networks->setCurrentIndex(1);
        } else {
            QTRY_COMPARE(text(root.get(), "searchNetwork"), QStringLiteral("Wi-Fi (192.168.8.x)"));
        }
        fakes->subnets.removeLast();
        startScan();
        QCOMPARE(text(root.get(), "lanFailureText"),
                 QStringLiteral("This computer is no longer on the network Wi-Fi (192.168.8.x). Connect it to that "
                                "network again, then search again."));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("searchAgain")));
        // Stopped before the scan: the network left over has not been touched.
        QCOMPARE(fakes->scan.calls, 0);
    }

    // Guidance as steps in the body's colour; while it shows, a quiet connection every interval,
    // and the first the system lets through (the person allowed it) searches again by itself.
    void anAllowedNetworkIsSearchedAgainByItself()
    {
        startScan(QStringLiteral("2121"));
        // Set before the failure, since the quiet tries begin once the guidance shows. Three
        // refusals, then the fourth try is let through.
        fakes->deniedProbes = 3;
        fakes->scan.fail(std::make_exception_ptr(LocalNetworkBlocked()));
        QVERIFY(text(root.get(), "blockedSteps").startsWith(QStringLiteral("1. If macOS asks whether Quorvane")));
        QVERIFY(
            text(root.get(), "blockedSteps")
                .contains(QStringLiteral("\n2. Otherwise, open System Settings > Privacy & Security > Local Network")));
        // An invalid QVariant means that the property was never set, so neither text is coloured
        // as an error.
        QCOMPARE(visible<QLabel>(root.get(), QStringLiteral("blockedSteps"))->property("tone"), QVariant());
        QCOMPARE(visible<QLabel>(root.get(), QStringLiteral("blockedText"))->property("tone"), QVariant());
        QCOMPARE(text(root.get(), "blockedOtherCause"),
                 QStringLiteral("A VPN or firewall on this computer can block the local network in the same way."));
        // Takes the stored failure out of the gate before the automatic search starts, so that it
        // waits for the results given below instead of failing again.
        fakes->scan.failure = nullptr;
        QTRY_COMPARE(fakes->scan.calls, 2);
        // To a neighbour on the network searched, on the port searched; never to this computer.
        QCOMPARE(fakes->probes.size(), 4);
        QCOMPARE(fakes->probes.first(), QStringLiteral("192.168.1.1:2121"));
        fakes->scan.release(QList<PbxScanResult>{result("192.168.1.9", true, true, true, true)});
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("useSelected")));
        QTest::qWait(40);
        // Eight intervals later the count is unchanged: the tries ended with the one that got
        // through and did not go on beside the new search.
        QCOMPARE(fakes->probes.size(), 4);
    }

    // Nobody answers the prompt: the quiet tries end after their limit.
    void quietTriesEndAfterTheirLimit()
    {
        startScan();
        fakes->scan.fail(std::make_exception_ptr(LocalNetworkBlocked()));
        QTRY_VERIFY(!fakes->probes.isEmpty());
        QTest::qWait(500); // past the 400 ms limit
        const qsizetype tried = fakes->probes.size();
        // Twelve more intervals. A loop that was still alive would add to the count taken just
        // before.
        QTest::qWait(60);
        QCOMPARE(fakes->probes.size(), tried);
        // Running out of time must not be taken for permission: no new search starts, and the
        // guidance stays for the person to act on.
        QCOMPARE(fakes->scan.calls, 1);
        QVERIFY(visible<QLabel>(root.get(), QStringLiteral("blockedText")));
    }

    // A LAN that the system blocks is explained with the way to allow it, not shown as an office
    // without devices, and the search can run again at once.
    void aBlockedNetworkIsExplained()
    {
        startScan();
        fakes->scan.fail(std::make_exception_ptr(LocalNetworkBlocked()));
        QTRY_VERIFY(text(root.get(), "blockedText").startsWith(QStringLiteral("macOS is keeping Quorvane")));
        QVERIFY(text(root.get(), "blockedSteps").contains(QStringLiteral("Privacy & Security > Local Network")));
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("emptyText")));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("skip")));

        // Clears the failure so that the second scan waits at the gate. All quiet tries are
        // refused in this test, so the new search can come from the button alone.
        fakes->scan.failure = nullptr;
        testsupport::click(root.get(), QStringLiteral("searchAgain"));
        QCOMPARE(fakes->scan.calls, 2);
        fakes->scan.release(QList<PbxScanResult>{result("192.168.1.9", true, true, true, true)});
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("useSelected")));
        QVERIFY(!visible<QLabel>(root.get(), QStringLiteral("blockedText")));
    }

    // The rule for the field's text: spaces around it are dropped, text that is not a whole number
    // becomes 21, and a number is used as it is, held within the limits of an int.
    void portFieldRule_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("port");
        QTest::newRow("spaces around") << " 2121 " << 2121;
        QTest::newRow("letters") << "ftp" << 21;
        QTest::newRow("empty") << "" << 21;
        // No check against the highest port, 65535: the number goes to the scan unchanged.
        QTest::newRow("out of range is passed on") << "70000" << 70000;
        // Clamped to the largest int and not treated as text, which would have given 21.
        QTest::newRow("too big for an int") << "99999999999" << std::numeric_limits<int>::max();
        QTest::newRow("too small for an int") << " -99999999999 " << std::numeric_limits<int>::min();
        // The whole text has to be a number; the digits at the front are not picked out.
        QTest::newRow("digits and letters") << "2121a" << 21;
    }

    void portFieldRule()
    {
        QFETCH(QString, field);
        QFETCH(int, port);
        startScan(field);
        QCOMPARE(fakes->scannedPort, port);
        QCOMPARE(fakes->scannedCidr, QStringLiteral("192.168.1.0/24"));
        // A host with nothing but FTP open is not preselected, so the row has to be clicked before
        // the button can be used.
        fakes->scan.release(QList<PbxScanResult>{result("192.168.1.9", true, false, false, false)});
        testsupport::click(root.get(), QStringLiteral("radio:192.168.1.9"));
        testsupport::click(root.get(), QStringLiteral("useSelected"));
        auto* ftp = qobject_cast<PbxFtpTestScreen*>(root->navigator()->top());
        QVERIFY(ftp);
        // The next screen gets the port that was scanned, odd values included, and does not read
        // the field again.
        QCOMPARE(ftp->port(), port);
        QCOMPARE(text(root.get(), "intro"),
                 QStringLiteral("Enter the PBX's FTP credentials to test the connection to 192.168.1.9"));
        testsupport::click(root.get(), QStringLiteral("skipStep"));
        QVERIFY(popped.has_value());
        // Skipping the FTP test still returns the device that was chosen, so the outcome has a
        // selection with its host.
        QCOMPARE(popped->value().selection->host, QStringLiteral("192.168.1.9"));
    }

    void progressLinesFollowTheScan()
    {
        startScan();
        auto* bar = visible<QProgressBar>(root.get(), QStringLiteral("progress"));
        QVERIFY(bar);
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Preparing..."));
        QCOMPARE(bar->maximum(), 0); // indeterminate

        // The total of the report becomes the bar's maximum, which turns the bar from
        // indeterminate into a counted one.
        fakes->onProgress(254, 254);
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Scanning the local network... (254/254)"));
        QCOMPARE(bar->maximum(), 254);
        QCOMPARE(bar->value(), 254);

        // This phase has no count, so the bar goes back to indeterminate and the old 254 is
        // dropped.
        fakes->onAnalyzing();
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Analyzing found devices..."));
        QCOMPARE(bar->maximum(), 0);

        // The same callback serves both counts. Only the analyzing call in between tells the
        // screen that 1 of 3 now means devices being queried and not addresses swept.
        fakes->onProgress(1, 3);
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Querying found devices... (1/3)"));

        root->setLanguage(QStringLiteral("el"));
        // The line is built again from the phase and its counts, so a change of language halfway
        // loses neither.
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Έλεγχος ευρημάτων... (1/3)"));
    }

    // A batch of checks that times out together reports in one burst: the line is drawn once a
    // frame at most, and ends on the burst's last count.
    void progressBurstEndsOnItsLastCount()
    {
        startScan();
        auto* bar = visible<QProgressBar>(root.get(), QStringLiteral("progress"));
        QVERIFY(bar);
        // All 32 reports arrive without the event loop running in between, so no frame can pass
        // during the burst. The first is drawn at once and the others are left for the next frame.
        for (int done = 1; done <= 32; ++done)
            fakes->onProgress(done, 254);
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Scanning the local network... (1/254)"));
        // Running the event loop lets the held line be drawn. It shows 32, the newest count, not
        // the ones passed over.
        QTRY_COMPARE(text(root.get(), "status"), QStringLiteral("Scanning the local network... (32/254)"));
        QCOMPARE(bar->value(), 32);
        // Anything else the scan reports is drawn at once, whatever came just before.
        fakes->onProgress(33, 254);
        // Count 33 may still be waiting for its frame when this arrives. The new phase is shown
        // immediately, and the waiting line must not be drawn over it.
        fakes->onAnalyzing();
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Analyzing found devices..."));
        fakes->onProgress(1, 3);
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Querying found devices... (1/3)"));
        // Long enough for a leftover frame to fire; if it still carried 33 of 254, it would
        // replace the text here.
        QTest::qWait(40);
        QCOMPARE(text(root.get(), "status"), QStringLiteral("Querying found devices... (1/3)"));
    }

    void sectionsPreselectionAndWarning()
    {
        startScan();
        // One device for each way of being sorted, so that the groups, the preselection and the
        // warning can all be checked on one list.
        fakes->scan.release(QList<PbxScanResult>{
            result("10.0.0.5", false, true, false, true),  // PBX by its page, FTP closed
            result("10.0.0.7", true, false, true, false),  // PBX by MAC and FTP
            result("10.0.0.8", false, false, true, false), // Yeastar gateway
            result("10.0.0.9", true, false, false, false), // plain FTP host
        });
        QCOMPARE(text(root.get(), "selectHeading"), QStringLiteral("Select the PBX to use:"));
        auto* first = visible<QRadioButton>(root.get(), QStringLiteral("radio:10.0.0.5"));
        // A PBX is preselected even though its FTP is closed; the warning in its row says what is
        // missing.
        QVERIFY(first && first->isChecked());
        QCOMPARE(screen->state().selectedHost, std::optional<QString>(QStringLiteral("10.0.0.5")));
        QVERIFY(visible<QPushButton>(root.get(), QStringLiteral("useSelected"))->isEnabled());

        const auto warnings = screen->findChildren<QLabel*>(QStringLiteral("ftpWarning"));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.first()->parentWidget()->objectName(), QStringLiteral("tile:10.0.0.5"));
        QVERIFY(warnings.first()->text().startsWith(QStringLiteral("FTP appears to be disabled")));

        QStringList headings;
        // Headings are recognised by their text style. isVisibleTo() asks whether they would show
        // within root, so hidden ones are left out.
        for (QLabel* l : screen->findChildren<QLabel*>())
            if (l->property("textStyle") == QStringLiteral("titleMedium") && l->isVisibleTo(root.get()))
                headings << l->text();
        // Compared as a list, so the order of the groups counts too. The two PBX devices share one
        // heading.
        QCOMPARE(headings, (QStringList{QStringLiteral("Select the PBX to use:"), QStringLiteral("Yeastar PBX"),
                                        QStringLiteral("Other Yeastar devices (not a PBX, e.g. a gateway)"),
                                        QStringLiteral("Other devices with FTP open")}));

        // A screen reader on a row hears its group too, which it does not read with the row.
        QCOMPARE(first->accessibleName(), QStringLiteral("Yeastar PBX, 10.0.0.5"));
        QCOMPARE(visible<QRadioButton>(root.get(), QStringLiteral("radio:10.0.0.8"))->accessibleName(),
                 QStringLiteral("Other Yeastar devices (not a PBX, e.g. a gateway), 10.0.0.8"));
        QCOMPARE(visible<QRadioButton>(root.get(), QStringLiteral("radio:10.0.0.9"))->accessibleName(),
                 QStringLiteral("Other devices with FTP open, 10.0.0.9"));

        // A device that is not a known PBX can still be chosen; it is just not chosen for the
        // person.
        testsupport::click(root.get(), QStringLiteral("radio:10.0.0.9"));
        QCOMPARE(screen->state().selectedHost, std::optional<QString>(QStringLiteral("10.0.0.9")));
    }

    // The rows are made again in the new language, out of sight, and come back all on screen with
    // the choice kept.
    void resultsOnScreenThroughALanguageChange()
    {
        startScan();
        fakes->scan.release(QList<PbxScanResult>{result("10.0.0.5", false, true, false, true),
                                                 result("10.0.0.9", true, false, false, false)});
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        // The second row is picked because the first is preselected: if the rows were rebuilt with
        // the default choice, the difference would show.
        testsupport::click(root.get(), QStringLiteral("radio:10.0.0.9"));

        root->setLanguage(QStringLiteral("el"));
        const auto greek = lookupAppLocalizations(QLocale(QStringLiteral("el")));
        for (const char* host : {"10.0.0.5", "10.0.0.9"})
            QVERIFY2(visible<QRadioButton>(root.get(), QStringLiteral("radio:") + QLatin1String(host)), host);
        // Rows of the old language may still exist for a moment, so the visible ones are counted:
        // exactly two, with no old row left beside its replacement.
        const auto radios = screen->findChildren<QRadioButton*>();
        QCOMPARE(std::count_if(radios.cbegin(), radios.cend(),
                               [this](QRadioButton* r) { return r->isVisibleTo(root.get()); }),
                 2);
        QVERIFY(visible<QRadioButton>(root.get(), QStringLiteral("radio:10.0.0.9"))->isChecked());
        QCOMPARE(visible<QRadioButton>(root.get(), QStringLiteral("radio:10.0.0.9"))->accessibleName(),
                 QStringLiteral("Άλλες συσκευές με ανοιχτό FTP, 10.0.0.9"));
        QStringList headings;
        for (QLabel* l : screen->findChildren<QLabel*>())
            if (l->property("textStyle") == QStringLiteral("titleMedium") && l->isVisibleTo(root.get()))
                headings << testsupport::textOf(l);
        // The expected texts come from the same translations as the screen's, so this checks that
        // the headings were renewed and kept their order, whatever the wording is.
        QCOMPARE(headings,
                 (QStringList{greek->selectPbxHeading(), greek->sectionYeastarPbx(), greek->sectionOtherFtp()}));
        auto* warning = visible<QLabel>(root.get(), QStringLiteral("ftpWarning"));
        QVERIFY(warning);
        QCOMPARE(testsupport::textOf(warning), greek->ftpDisabledWarning());
    }

    void wholeRowChoosesTheDevice()
    {
        startScan();
        // Both have FTP closed, so each row carries a warning label that can be clicked.
        fakes->scan.release(QList<PbxScanResult>{result("10.0.0.5", false, true, false, true),
                                                 result("10.0.0.6", false, true, false, true)});
        // The clicks below go to the native window, which must be on screen with its layout done
        // before positions in it mean anything.
        QVERIFY(QTest::qWaitForWindowExposed(root.get()));
        const auto tile = [this](const char* host) {
            return screen->findChild<QWidget*>(QStringLiteral("tile:") + QLatin1String(host));
        };
        // Through the window, so the click goes to whatever lies under the pointer.
        const auto clickAt = [this](QWidget* w, QPoint at) {
            // The position is turned from the widget's coordinates into the window's, and Qt then
            // finds the target itself. Sent straight to a widget, the click would pass even if
            // something else lay on top.
            QTest::mouseClick(root->windowHandle(), Qt::LeftButton, {}, w->mapTo(root.get(), at));
        };
        QCOMPARE(screen->state().selectedHost, std::optional<QString>(QStringLiteral("10.0.0.5")));

        auto* warning = tile("10.0.0.6")->findChild<QLabel*>(QStringLiteral("ftpWarning"));
        // The label lies over the row, so this shows that a click on it reaches the row and is not
        // swallowed.
        clickAt(warning, warning->rect().center());
        QCOMPARE(screen->state().selectedHost, std::optional<QString>(QStringLiteral("10.0.0.6")));
        QVERIFY(visible<QRadioButton>(root.get(), QStringLiteral("radio:10.0.0.6"))->isChecked());

        // Between the address and the admin button: neither the radio's circle nor its text.
        auto* first = tile("10.0.0.5");
        auto* radio = first->findChild<QRadioButton*>();
        // Twelve pixels to the left of the admin button, at the height of the radio's centre.
        const QPoint empty(adminButton("10.0.0.5")->x() - 12, radio->geometry().center().y());
        QVERIFY(first->childAt(empty) != adminButton("10.0.0.5"));
        clickAt(first, empty);
        QCOMPARE(screen->state().selectedHost, std::optional<QString>(QStringLiteral("10.0.0.5")));

        // The admin button opens the page and leaves the choice alone.
        clickAt(adminButton("10.0.0.6"), QPoint(4, 4));
        QCOMPARE(fakes->opened.size(), 1);
        QCOMPARE(screen->state().selectedHost, std::optional<QString>(QStringLiteral("10.0.0.5")));
    }

    void onlyFtpHostsLeaveNothingSelected()
    {
        startScan();
        fakes->scan.release(QList<PbxScanResult>{result("10.0.0.9", true, false, false, false)});
        QCOMPARE(text(root.get(), "noKnownPbx"), QStringLiteral("No known PBX found"));
        // With nothing selected there is nothing to use, so the button is shown but disabled until
        // a row is picked.
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("useSelected"))->isEnabled());
        QVERIFY(!screen->state().selectedHost);
    }

    void adminPagesOpenByDeviceKind()
    {
        startScan();
        // The first is recognised as a PBX by its brand flag and opens over https on port 8088;
        // the second is a plain FTP host and opens over http without a port.
        fakes->scan.release(QList<PbxScanResult>{result("10.0.0.5", true, true, false, false),
                                                 result("10.0.0.9", true, false, false, false)});
        QCOMPARE(adminButton("10.0.0.5")->toolTip(), QStringLiteral("Device admin page"));
        adminButton("10.0.0.5")->click();
        adminButton("10.0.0.9")->click();
        QCOMPARE(fakes->opened,
                 (QList<QUrl>{QUrl(QStringLiteral("https://10.0.0.5:8088")), QUrl(QStringLiteral("http://10.0.0.9"))}));
        // An empty text here means that no message about the browser appeared when both pages
        // opened.
        QCOMPARE(root->navigator()->snackBar()->text(), QString());
    }

    void browserFailureShowsSnackBar_data()
    {
        QTest::addColumn<Fakes::Browser>("browser");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        const QString en = QStringLiteral("Could not open the browser");
        const QString el = QStringLiteral("Δεν ήταν δυνατό το άνοιγμα του browser");
        QTest::newRow("answers false") << Fakes::Browser::AnswersFalse << "en" << en;
        QTest::newRow("throws") << Fakes::Browser::Throws << "en" << en;
        QTest::newRow("answers false, Greek") << Fakes::Browser::AnswersFalse << "el" << el;
        QTest::newRow("throws, Greek") << Fakes::Browser::Throws << "el" << el;
    }

    void browserFailureShowsSnackBar()
    {
        QFETCH(Fakes::Browser, browser);
        QFETCH(QString, language);
        QFETCH(QString, message);
        root->setLanguage(language);
        // Changed after the screen was made; fakeOpen() reads it at the moment of the click.
        fakes->browser = browser;
        testsupport::click(root.get(), QStringLiteral("prepInstructions"));
        QCOMPARE(fakes->opened,
                 QList<QUrl>{QUrl(QStringLiteral("https://maker.example/index.php/support/device-setup"))});
        QCOMPARE(root->navigator()->snackBar()->text(), message);
        QVERIFY(screen->state().configuring); // the screen stays as it was
    }

    void noNetworkShowsErrorAndSkip()
    {
        // The page is not given time to name a network first. In
        // aNetworkThatIsGoneIsNotSwappedForAnother() a network that was already named is lost, and
        // the message is a different one.
        fakes->cidr.reset();
        startScan();
        QCOMPARE(text(root.get(), "errorText"), QStringLiteral("Could not detect a local network to scan."));
        QCOMPARE(fakes->scan.calls, 0);
        testsupport::click(root.get(), QStringLiteral("skip"));
        // Skipping gives an outcome without a selection, where going back gives no outcome at all;
        // the caller can tell the two apart.
        QVERIFY(popped.has_value() && popped->has_value());
        QVERIFY(!popped->value().selection);
    }

    void failuresThatEscapeTheScanAreShown_data()
    {
        QTest::addColumn<bool>("inDetection");
        QTest::addColumn<std::exception_ptr>("scanFailure");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("shown");
        // Here the failure comes before the scan, so there is no scan exception to hand over and
        // the pointer is left empty.
        QTest::newRow("subnet detection throws") << true << std::exception_ptr() << "en"
                                                 << "Unexpected error: no interfaces";
        QTest::newRow("scan throws") << false << std::make_exception_ptr(std::runtime_error("socket table full"))
                                     << "en"
                                     << "Unexpected error: socket table full";
        // An int can be thrown in C++ but has no what(), so the screen needs a text of its own for
        // whatever is not a std::exception.
        QTest::newRow("scan throws something without a text") << false << std::make_exception_ptr(42) << "en"
                                                              << "Unexpected error: unknown error";
        QTest::newRow("the same in Greek") << false << std::make_exception_ptr(42) << "el"
                                           << "Απροσδόκητο σφάλμα: άγνωστο σφάλμα";
    }

    void failuresThatEscapeTheScanAreShown()
    {
        QFETCH(bool, inDetection);
        QFETCH(std::exception_ptr, scanFailure);
        QFETCH(QString, language);
        QFETCH(QString, shown);
        root->setLanguage(language);
        // Has to be set before the click, because the search looks at the networks before it
        // scans.
        fakes->detectThrows = inDetection;
        startScan();
        // When detection throws, the scan is not reached and nothing waits at its gate, so there
        // is nothing to fail.
        if (!inDetection)
            fakes->scan.fail(scanFailure);
        QCOMPARE(text(root.get(), "errorText"), shown);
        testsupport::click(root.get(), QStringLiteral("skip"));
        // Skip has to work after an unexpected failure too, so that the person is not stuck on
        // this page.
        QVERIFY(popped.has_value() && popped->has_value());
    }

    // A failed search offers its report for support: on the clipboard with the snack bar's
    // confirmation, and in the support log from the moment the failure showed.
    void failuresOfferTheirDetails_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("blocked");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QStringList>("expected");
        // The pieces that the report has to contain: the message shown, the cause, the computer's
        // networks with interface and address, and what was searched.
        QTest::newRow("blocked LAN, English")
            << "en" << true << "Copy details"
            << "Details copied to the clipboard"
            << QStringList{QStringLiteral("macOS is keeping Quorvane"),
                           QStringLiteral("connections to the local network are blocked"),
                           QStringLiteral("Networks: 192.168.1.0/24 on en0 (192.168.1.23)"),
                           QStringLiteral("Searched: 192.168.1.0/24, FTP port 2121")};
        // The message follows the screen's language, while the report's own lines, such as the one
        // starting with Searched, stay in English.
        QTest::newRow("scan failed, Greek") << "el" << false << "Αντιγραφή λεπτομερειών"
                                            << "Οι λεπτομέρειες αντιγράφηκαν στο πρόχειρο"
                                            << QStringList{QStringLiteral("Απροσδόκητο σφάλμα: socket table full"),
                                                           QStringLiteral("Searched: 192.168.1.0/24, FTP port 2121")};
    }

    void failuresOfferTheirDetails()
    {
        QFETCH(const QString, language);
        QFETCH(const bool, blocked);
        QFETCH(const QString, button);
        QFETCH(const QString, confirmation);
        QFETCH(const QStringList, expected);
        QTemporaryDir logs;
        AppServices services = servicesFor(fakes.get());
        // A folder of this test's own, which QTemporaryDir removes at the end, so the log read
        // here holds nothing from other runs.
        services.supportLogFolder = logs.path();
        screen = new PbxScanScreen(services);
        root->navigator()->push(screen);
        root->setLanguage(language);
        // The offer belongs to a failure and must not be there before one.
        QVERIFY(!visible<QPushButton>(root.get(), QStringLiteral("copyDetails")));
        startScan(QStringLiteral("2121"));
        fakes->scan.fail(blocked ? std::make_exception_ptr(LocalNetworkBlocked())
                                 : std::make_exception_ptr(std::runtime_error("socket table full")));

        QPushButton* copy = nullptr;
        QTRY_VERIFY((copy = visible<QPushButton>(root.get(), QStringLiteral("copyDetails"))));
        QCOMPARE(copy->text(), button);
        QCOMPARE(copy->accessibleName(), button);
        // The way on keeps the focus; the details come right after the failure in Tab order.
        auto* wayOn =
            visible<QPushButton>(root.get(), blocked ? QStringLiteral("searchAgain") : QStringLiteral("skip"));
        QCOMPARE(screen->initialFocus(), wayOn);
        QCOMPARE(copy->nextInFocusChain(), wayOn);
        // Presumes that the report is on screen by now. It answers with a list of what went wrong,
        // so an empty list is a pass, and the joined text explains a failure.
        const QStringList problems = testsupport::copyDetailsProblems(root.get(), logs.path(), confirmation,
                                                                      QStringLiteral("search"), expected, {});
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u'\n')));
    }

    void emptyScanThenScanAgainKeepsThePort()
    {
        startScan(QStringLiteral("2121"));
        fakes->scan.release(QList<PbxScanResult>{});
        QCOMPARE(text(root.get(), "emptyText"), QStringLiteral("No Yeastar PBX was found on the local network."));
        testsupport::click(root.get(), QStringLiteral("scanAgain"));
        QCOMPARE(visible<QLineEdit>(root.get(), QStringLiteral("ftpPort"))->text(), QStringLiteral("2121"));
        // The button leads back to the page with the port and does not search by itself, so the
        // count stays at 1.
        QCOMPARE(fakes->scan.calls, 1);
    }

    void ftpTestOutcomeTravelsBack()
    {
        startScan();
        fakes->scan.release(QList<PbxScanResult>{result("10.0.0.5", true, true, false, false)});

        // Back from the FTP test: the same results, the same selection.
        testsupport::click(root.get(), QStringLiteral("useSelected"));
        root->navigator()->back();
        QCOMPARE(root->navigator()->top(), screen);
        QVERIFY(visible<QRadioButton>(root.get(), QStringLiteral("radio:10.0.0.5"))->isChecked());
        // Going back from the FTP test completes that push only. The scan screen is still open, so
        // its own result must not have been set.
        QVERIFY(!popped.has_value());

        testsupport::click(root.get(), QStringLiteral("useSelected"));
        auto* ftp = qobject_cast<PbxFtpTestScreen*>(root->navigator()->top());
        const PbxSelection selection{QStringLiteral("10.0.0.5"), QStringLiteral("support"), 21,
                                     QStringLiteral("mmc/autorecords"), QStringLiteral("S")};
        // Pops the FTP screen with a finished selection, so this test needs no login and checks
        // just the way back through the scan screen.
        ftp->pop(selection);
        QVERIFY(popped.has_value());
        // Both pushes have completed by now: the selection is passed on as it came, and the scan
        // screen adds the network it searched.
        QCOMPARE(popped->value(), (PbxScanOutcome{selection, QStringLiteral("192.168.1.0/24")}));
    }

    void backControlReturnsNothing()
    {
        root->navigator()->back();
        QVERIFY(popped.has_value());
        // No outcome at all, as opposed to Skip, whose outcome may hold a network.
        QVERIFY(!popped->has_value());
    }

    // Closed while its search waits, at each wait: what arrives then changes nothing on the screen,
    // starts nothing more, and pops no outcome.
    void aClosedScreenIgnoresWhatArrivesLate_data()
    {
        QTest::addColumn<QString>("closedDuring");
        QTest::newRow("network detection") << u"detection"_s;
        QTest::newRow("sweep") << u"sweep"_s;
        QTest::newRow("sweep, then it fails blocked") << u"failure"_s;
        QTest::newRow("explanation of a blocked sweep") << u"explanation"_s;
    }
    // Brings the search to the wait named by the row, closes the screen there, lets the awaited
    // answer arrive, and checks that the screen's coroutine ends without acting on it.
    void aClosedScreenIgnoresWhatArrivesLate()
    {
        QFETCH(QString, closedDuring);
        // Turns null when the screen is deleted, so the test can prove both that the screen
        // outlived the late answer and that it went away afterwards.
        QPointer<PbxScanScreen> watched(screen);
        // Searches the screen itself and not the visible widgets, since a closed screen is no
        // longer shown.
        const auto status = [&watched] {
            auto* label = watched->findChild<QLabel*>(QStringLiteral("status"));
            return label ? textOf(label) : u"<no status>"_s;
        };
        fakes->holdDetection = closedDuring == u"detection"_s;
        startScan();
        if (closedDuring == u"explanation"_s) {
            QTRY_COMPARE(fakes->scan.calls, 1);
            // Held only after the scan has started. The detection that begins the search has then
            // passed, and the one that waits at the gate is the look at the networks made to
            // explain the failure.
            fakes->holdDetection = true;
            fakes->scan.fail(std::make_exception_ptr(LocalNetworkBlocked()));
            QTRY_COMPARE(fakes->detection.waiting, 1);
        }
        // Taken before closing, so that a detection started afterwards would be noticed.
        const int detections = fakes->detections;
        root->navigator()->back();
        // Both rows wait for a detection. In the first its answer would lead on to the scan, in
        // the last to the guidance.
        if (closedDuring == u"detection"_s || closedDuring == u"explanation"_s) {
            fakes->holdDetection = false;
            fakes->detection.release(true);
        } else if (closedDuring == u"sweep"_s) {
            fakes->onProgress(3, 254); // the scan goes on; nothing is touched
            fakes->onAnalyzing();
            fakes->scan.release(QList<PbxScanResult>{result("10.0.0.5", true, true, false, false)});
        } else {
            fakes->scan.fail(std::make_exception_ptr(LocalNetworkBlocked()));
        }
        // Gives anything the late answer may have queued a chance to run before the checks.
        QCoreApplication::processEvents();
        // Still there a moment after it closed, and as it was when it closed.
        QVERIFY(watched);
        // The last state before closing in all four rows: progress 3 of 254, the results and the
        // failure have left no trace.
        QCOMPARE(status(), QStringLiteral("Preparing..."));
        QVERIFY(!watched->findChild<QRadioButton*>(QStringLiteral("radio:10.0.0.5")));
        // Closed during detection, the search must not go on to the sweep; in the other rows it
        // had already started once.
        QCOMPARE(fakes->scan.calls, closedDuring == u"detection"_s ? 0 : 1);
        // No look at the networks to explain a failure nobody will read, and no quiet tries.
        QCOMPARE(fakes->detections, detections);
        // Six intervals of the quiet connection, enough for a retry loop started by mistake to
        // show itself.
        QTest::qWait(30);
        QVERIFY(fakes->probes.isEmpty());
        // The screen is deleted once its coroutine has ended. If it were kept alive by a wait that
        // never ends, this would time out.
        QTRY_VERIFY(watched.isNull());
        QVERIFY(!popped->has_value());
    }
};

// Supplies a main() with a QApplication, which widgets need. The moc output included below is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestPbxScanScreen)
#include "tst_pbx_scan_screen.moc"
