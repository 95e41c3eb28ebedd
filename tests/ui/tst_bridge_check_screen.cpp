// A later start: the first screen's line when the client advertises an office network, and the
// check screen it opens.
#include "app/screens/bridge_check_screen.h"
#include "app/screens/device_selection_screen.h"
#include "ui_support.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

using namespace quorvane;
using namespace testsupport;
using namespace std::chrono_literals;
using namespace Qt::Literals::StringLiterals;

namespace {

const QList<LocalSubnet> atOffice{{.cidr = u"10.77.0.0/24"_s, .interfaceName = u"en0"_s,
                                    .address = u"10.77.0.23"_s, .kind = InterfaceKind::ethernet}};
const QList<LocalSubnet> elsewhere{{.cidr = u"192.168.50.0/24"_s, .interfaceName = u"en1"_s,
                                     .address = u"192.168.50.9"_s, .kind = InterfaceKind::wifi}};

ExistingBridge answering(const QString& state, QStringList routes = {u"10.77.0.0/24"_s})
{
    ExistingBridge bridge{.installed = true, .program = u"/nonexistent/Tailscale"_s};
    bridge.status = vpnclient::ClientStatus{.backendState = state};
    bridge.prefs = ClientPrefs{.advertiseRoutes = std::move(routes)};
    return bridge;
}

const ExistingBridge notAnswering{.installed = true, .program = u"/nonexistent/Tailscale"_s};

struct Fixture {
    TestRoot root;
    AppServices services;
    int finds = 0;
    ExistingBridge found;
    QList<LocalSubnet> subnets = atOffice;

    explicit Fixture(ExistingBridge bridge, const QString& language = u"en"_s) : root(language), found(std::move(bridge))
    {
        services.findExistingBridge = [this](TailscaleOptions) -> QCoro::Task<ExistingBridge> {
            ++finds;
            co_return found;
        };
        services.detectLocalSubnets = [this]() -> QCoro::Task<QList<LocalSubnet>> { co_return subnets; };
        // The Mac's tools are not there: their lines cannot be checked, and nothing else runs.
        services.bridgeCheck.pmsetPath = u"/nonexistent/pmset"_s;
        services.bridgeCheck.fdesetupPath = u"/nonexistent/fdesetup"_s;
        services.installer.flow = InstallFlow::mac;
        services.installer.openPath = u"/nonexistent/open"_s;
        root.show();
    }

    DeviceSelectionScreen* firstScreen()
    {
        auto* screen = new DeviceSelectionScreen(services, std::nullopt, {});
        root.navigator()->push(screen);
        return screen;
    }

    BridgeCheckScreen* checkScreen()
    {
        auto* screen = new BridgeCheckScreen(services, found);
        root.navigator()->push(screen);
        return screen;
    }
};

// What a person sees on a screen: each visible widget's name, class and text.
QStringList seen(QWidget* screen)
{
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

QString lineText(QWidget* screen, const QString& line)
{
    QWidget* widget = visible<QWidget>(screen, line);
    return widget ? textOf(widget->findChild<toolkit::TextLabel*>(u"text"_s)) : QString();
}

} // namespace

class TestBridgeCheckScreen final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void firstScreenWithoutABridgeStaysAsItIs_data()
    {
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
        before.services.findExistingBridge = nullptr;
        DeviceSelectionScreen* plain = before.firstScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&before.root));

        Fixture fixture(bridge);
        DeviceSelectionScreen* screen = fixture.firstScreen();
        QVERIFY(QTest::qWaitForWindowExposed(&fixture.root));
        QTRY_VERIFY(screen->existingBridge().has_value());
        QCOMPARE(fixture.finds, 1);
        QCOMPARE(seen(screen), seen(plain));
    }

    void theClientIsAskedAfterTheFirstFrame()
    {
        Fixture fixture(answering(u"Running"_s));
        DeviceSelectionScreen* screen = fixture.firstScreen();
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
        QTest::newRow("a bridge, in Greek") << answering(u"Running"_s) << u"el"_s
                                            << u"Αυτός ο Mac συνδέει ήδη το δίκτυο του γραφείου 10.77.0.x."_s
                                            << u"Έλεγχος σύνδεσης"_s;
        QTest::newRow("logged out, the network still known")
            << answering(u"NeedsLogin"_s, {u"192.168.1.0/24"_s}) << u"en"_s
            << u"This Mac already connects the office network 192.168.1.x."_s << u"Check the connection"_s;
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
        QTEST(textOf(visible<QLabel>(screen, u"existingBridgeText"_s)), "line");
        QTEST(visible<QPushButton>(screen, u"checkConnection"_s)->text(), "button");
        click(screen, u"checkConnection"_s);
        QVERIFY(qobject_cast<BridgeCheckScreen*>(fixture.root.navigator()->top()));
    }

    void checkScreenSaysWhatALaterStartFinds_data()
    {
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
        fixture.subnets = subnets;
        BridgeCheckScreen* screen = fixture.checkScreen();
        QTRY_VERIFY(!screen->state().checking);
        QTEST(lineText(screen, u"clientLine"_s), "client");
        QTEST(lineText(screen, u"networkLine"_s), "network");
        QTEST(isVisibleNamed(screen, u"startTailscale"_s), "start");
        QTEST(isVisibleNamed(screen, u"bridgeLines"_s), "bridgeLines");
        QVERIFY(visible<QPushButton>(screen, u"checkAgain"_s)->isEnabled());
        const bool done = lineText(screen, u"clientLine"_s) == u"Tailscale is running and connected."_s;
        QCOMPARE(visible<QWidget>(screen, u"clientLine"_s)->accessibleName().startsWith(u"Done: "_s), done);
    }

    void checkAgainAsksAgain()
    {
        Fixture fixture(answering(u"NeedsLogin"_s));
        BridgeCheckScreen* screen = fixture.checkScreen();
        QTRY_VERIFY(!screen->state().checking);
        const int finds = fixture.finds;
        fixture.found = answering(u"Running"_s);
        click(screen, u"checkAgain"_s);
        // A second press while it asks starts no second check.
        QTest::mouseClick(visible<QPushButton>(screen, u"checkAgain"_s), Qt::LeftButton);
        QTRY_COMPARE(lineText(screen, u"clientLine"_s), u"Tailscale is running and connected."_s);
        QCOMPARE(fixture.finds, finds + 1);
    }
};

QTEST_MAIN(TestBridgeCheckScreen)
#include "tst_bridge_check_screen.moc"
