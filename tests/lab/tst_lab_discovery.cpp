// Discovery in the simulated office (scripts/lab): real namespaces, real veth MAC addresses, real
// ports 21, 80 and 8088, and the real `arp` reading the computer's neighbour table. The test builds
// the lab, moves its main thread into the computer's namespace, and removes the lab at the end.

#include "app/services/mac_vendor.h"
#include "app/services/pbx_scanner.h"
#include "app/utils/local_subnet.h"
#include "lab/lab_control.h"
#include "peers/task_runner.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkProxyFactory>
#include <QTest>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

QByteArray describe(const QList<PbxScanResult>& results)
{
    QByteArray out;
    for (const PbxScanResult& r : results) {
        out += r.host.toLatin1() + (r.ftpOpen ? " ftp" : "") + (r.brandMatch ? " brand" : "") +
               (r.yeastarMac ? " mac" : "") + (r.pbxSkinMatch ? " skin" : "") + "; ";
    }
    return out;
}

} // namespace

class TestLabDiscovery final : public QObject
{
    Q_OBJECT

    labtest::Office m_office;

private Q_SLOTS:
    void initTestCase()
    {
        LABTEST_BRING_UP(m_office, "pc");
    }

    void cleanupTestCase()
    {
        QVERIFY(labtest::takeDown(m_office));
    }

    // The computer's namespace has loopback, eth0 with 10.77.0.10 and an IPv6 link-local address.
    void detectsTheOfficeSubnet()
    {
        const auto interfaces = peers::run(systemInterfaceLister()());
        QVERIFY(interfaces.has_value());
        QCOMPARE(interfaces->size(), 1);
        QCOMPARE(interfaces->first().name, QStringLiteral("eth0"));
        QCOMPARE(interfaces->first().addresses, QStringList{QStringLiteral("10.77.0.10")});

        const auto subnet = peers::run(detectLocalSubnetCidr());
        QVERIFY(subnet.has_value());
        QCOMPARE(subnet->value_or(QString()), QStringLiteral("10.77.0.0/24"));
    }

    // With the production ports and limits; the same with the office's web proxy in the environment,
    // which the LAN's devices bypass: the proxy carries none of the search's requests.
    void findsTheOfficeDevices_data()
    {
        QTest::addColumn<QString>("proxy");
        QTest::newRow("direct") << QString();
        QTest::newRow("office proxy set") << QStringLiteral("http://10.77.2.70:3128");
    }
    void findsTheOfficeDevices()
    {
        QFETCH(const QString, proxy);
        struct ProxyVariables {
            explicit ProxyVariables(const QString& url)
            {
                for (const char* name : names)
                    url.isEmpty() ? qunsetenv(name) : qputenv(name, url.toLocal8Bit());
            }
            ~ProxyVariables()
            {
                for (const char* name : names)
                    qunsetenv(name);
            }
            const char* names[4] = {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY"};
        } variables(proxy);
        const auto proxyRequests = [] {
            QFile log(labtest::stateFile(QStringLiteral("proxy.log")));
            return log.open(QIODevice::ReadOnly) ? int(log.readAll().count("Request (file descriptor")) : -1;
        };
        const int proxiedBefore = proxyRequests();
        QVERIFY(proxiedBefore >= 0);
        if (!proxy.isEmpty()) {
            // The variables reached Qt: without the search's own choice its pages would go there.
            const QList<QNetworkProxy> system =
                QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://10.77.0.20/"))));
            QVERIFY(!system.isEmpty());
            QCOMPARE(system.first().type(), QNetworkProxy::HttpProxy);
            QCOMPARE(system.first().hostName(), QStringLiteral("10.77.2.70"));
            QCOMPARE(system.first().port(), 3128);
        }

        auto events = std::make_shared<QStringList>();
        QElapsedTimer clock;
        clock.start();
        const auto results = peers::run(
            PbxScanner().scan(
                QStringLiteral("10.77.0.0/24"), 21, [events] { events->append(QStringLiteral("analyzing")); },
                [events](int done, int total) { events->append(QStringLiteral("%1/%2").arg(done).arg(total)); }),
            30s);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(results.has_value());
        qInfo("scan of the office took %lld ms", static_cast<long long>(elapsed));

        const QList<PbxScanResult> expected{
            {QStringLiteral("10.77.0.1"), false, true, true, false},   // gateway: page and MAC, no FTP
            {QStringLiteral("10.77.0.20"), true, true, true, true},    // PBX: FTP, https page, MAC
            {QStringLiteral("10.77.0.21"), false, true, true, true},   // PBX with FTP off: http page on 8088
            {QStringLiteral("10.77.0.30"), true, false, false, false}, // plain FTP host
        };
        QVERIFY2(*results == expected, describe(*results).constData());
        QVERIFY(!(*results)[0].isPbx() && (*results)[1].isPbx() && (*results)[2].isPbx());

        // Candidates: the neighbours that answered ARP (.1 .2 .20 .21 .30 .40); .10 is this computer.
        QCOMPARE(events->indexOf(QStringLiteral("analyzing")), 254);
        QCOMPARE(events->mid(255), (QStringList{QStringLiteral("0/6"), QStringLiteral("1/6"), QStringLiteral("2/6"),
                                                QStringLiteral("3/6"), QStringLiteral("4/6"), QStringLiteral("5/6"),
                                                QStringLiteral("6/6")}));
        // Eight sweep rounds of at most 400 ms, one round of fingerprints of at most 3 x 3 x 800 ms.
        QVERIFY2(elapsed < 8 * 400 + 3 * 3 * 800, qPrintable(QString::number(elapsed)));
        QCOMPARE(proxyRequests(), proxiedBefore);
    }

    // The real `arp -an` output after the sweep, read through the search path.
    void readsTheRealNeighbourTable()
    {
        const auto table = peers::run(readArpTable());
        QVERIFY(table.has_value());
        QCOMPARE(table->mac(QStringLiteral("10.77.0.20")), std::optional<QString>(QStringLiteral("F4:B5:49:77:00:20")));
        QCOMPARE(table->mac(QStringLiteral("10.77.0.21")), std::optional<QString>(QStringLiteral("80:C2:F0:77:00:21")));
        QCOMPARE(table->mac(QStringLiteral("10.77.0.1")), std::optional<QString>(QStringLiteral("80:C2:F0:77:00:01")));
        QVERIFY(!table->contains(QStringLiteral("10.77.0.50"))); // asked for during the sweep, never answered
        QVERIFY(isYeastarMac(*table->mac(QStringLiteral("10.77.0.20"))));
    }
};

QUORVANE_GUILESS_TEST_MAIN(TestLabDiscovery)
#include "tst_lab_discovery.moc"
