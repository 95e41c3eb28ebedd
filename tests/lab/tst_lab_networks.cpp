// A computer on two networks, as a Mac on Wi-Fi and Ethernet is (scripts/lab second-net): eth1 with
// 10.77.5.10/24 beside the office's eth0, listed after it or before it. Read through the system's
// own interface list in the computer's namespace, both /24s are offered in that order, the VPN's
// route is the office's whichever comes first, and an interface that is down is not offered.

#include "app/services/pbx_scanner.h"
#include "app/utils/local_subnet.h"
#include "lab/lab_control.h"
#include "peers/task_runner.h"

#include <QTest>

#include <algorithm>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

const QString office = QStringLiteral("10.77.0.0/24");
const QString pbx = QStringLiteral("10.77.0.20");
// What the backend would give; the computer's own /24 must win over it.
const QString backendSubnet = QStringLiteral("192.168.1.0/24");

QStringList describe(const QList<LocalSubnet>& subnets)
{
    QStringList out;
    for (const LocalSubnet& s : subnets)
        out << s.cidr + QStringLiteral(" on ") + s.interfaceName + QStringLiteral(" from ") + s.address;
    return out;
}

QByteArray describe(const QList<PbxScanResult>& results)
{
    QByteArray out;
    for (const PbxScanResult& r : results) {
        out += r.host.toLatin1() + (r.ftpOpen ? " ftp" : "") + (r.brandMatch ? " brand" : "") +
               (r.yeastarMac ? " mac" : "") + (r.pbxSkinMatch ? " skin" : "") + "; ";
    }
    return out;
}

const QString officeLine = QStringLiteral("10.77.0.0/24 on eth0 from 10.77.0.10");
const QString secondLine = QStringLiteral("10.77.5.0/24 on eth1 from 10.77.5.10");

} // namespace

class TestLabNetworks final : public QObject
{
    Q_OBJECT

    labtest::Office m_office;

    static QString secondNet(const QStringList& args)
    {
        QString errors;
        const int code = labtest::lab(QStringList{QStringLiteral("second-net")} + args, &errors);
        return code == 0 ? QString()
                         : QStringLiteral("second-net %1: exit %2: %3").arg(args.join(u' ')).arg(code).arg(errors);
    }

private Q_SLOTS:
    void initTestCase() { LABTEST_BRING_UP(m_office, "pc"); }

    void cleanupTestCase() { QVERIFY(labtest::takeDown(m_office)); }

    void listsBothNetworksInInterfaceOrder_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("office first") << QStringLiteral("second") << QStringList{officeLine, secondLine};
        QTest::newRow("second network first") << QStringLiteral("first") << QStringList{secondLine, officeLine};
    }

    void listsBothNetworksInInterfaceOrder()
    {
        QFETCH(QString, order);
        QFETCH(QStringList, expected);
        const QString why = secondNet({QStringLiteral("on"), order});
        QVERIFY2(why.isEmpty(), qPrintable(why));

        const auto subnets = peers::run(detectLocalSubnets());
        QVERIFY(subnets.has_value());
        QCOMPARE(describe(*subnets), expected);
        QCOMPARE(advertisedRoute(*subnets, pbx, std::nullopt, backendSubnet), office);
    }

    // eth0 was made anew behind eth1: the sweep of the chosen office still goes out through it, and
    // the neighbour table still gives the makers, so the findings are the office's, as with one network.
    void scansTheOfficeWithTheSecondNetworkFirst()
    {
        const QString why = secondNet({QStringLiteral("on"), QStringLiteral("first")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const auto subnets = peers::run(detectLocalSubnets());
        QVERIFY(subnets.has_value() && subnets->size() == 2);
        QCOMPARE(subnets->first().interfaceName, QStringLiteral("eth1"));

        const auto results = peers::run(PbxScanner().scan(office, 21, {}, {}), 30s);
        QVERIFY(results.has_value());
        const QList<PbxScanResult> expected{
            {QStringLiteral("10.77.0.1"), false, true, true, false},
            {pbx, true, true, true, true},
            {QStringLiteral("10.77.0.21"), false, true, true, true},
            {QStringLiteral("10.77.0.30"), true, false, false, false},
        };
        QVERIFY2(*results == expected, describe(*results).constData());
    }

    // Listed first and still carrying its private address, a down interface reaches no one.
    void leavesOutAnInterfaceThatIsDown()
    {
        QString why = secondNet({QStringLiteral("on"), QStringLiteral("first")});
        QVERIFY2(why.isEmpty(), qPrintable(why));
        why = secondNet({QStringLiteral("down")});
        QVERIFY2(why.isEmpty(), qPrintable(why));

        const auto interfaces = peers::run(systemInterfaceLister()());
        QVERIFY(interfaces.has_value());
        const auto eth1 = std::find_if(interfaces->cbegin(), interfaces->cend(),
                                       [](const NetworkInterfaceInfo& i) { return i.name == QLatin1String("eth1"); });
        QVERIFY2(eth1 != interfaces->cend(), "the lister left out eth1 altogether");
        QCOMPARE(eth1->addresses, QStringList{QStringLiteral("10.77.5.10")});
        QVERIFY(!eth1->up);

        const auto subnets = peers::run(detectLocalSubnets());
        QVERIFY(subnets.has_value());
        QCOMPARE(describe(*subnets), QStringList{officeLine});
    }
};

QUORVANE_GUILESS_TEST_MAIN(TestLabNetworks)
#include "tst_lab_networks.moc"
