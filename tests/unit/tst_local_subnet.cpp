/*
 * Checks how private IPv4 /24 networks are derived from interface addresses, and the decisions
 * built on such networks: the route to advertise, the range to display and the cause of a fast
 * connection failure. It also checks how an interface's kind is read from a folder laid out like
 * sysfs. Detection gets its interfaces from a lister that returns a coroutine task, so canned
 * lists replace the computer's own and the peers helpers drive the task to its outcome. The other
 * functions are called directly with their inputs, so no result depends on the networks of the
 * machine running the tests.
 */
#include "app/utils/local_subnet.h"
#include "peers/task_runner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QOperatingSystemVersion>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace quorvane;

namespace {

// The list is taken by value so that it lives in the coroutine's own frame and the task does not
// depend on a caller's temporary.
QCoro::Task<QList<NetworkInterfaceInfo>> listed(QList<NetworkInterfaceInfo> interfaces)
{
    co_return interfaces;
}

QCoro::Task<QList<NetworkInterfaceInfo>> failingListing()
{
    throw std::runtime_error("listing failed");
    // Never reached, but its presence makes this function a coroutine. Without it the exception
    // would leave the call itself instead of being stored in the task and rethrown to whoever
    // awaits it.
    co_return {};
}

// One interface per address list, named en0, en1, ...
InterfaceLister listerOf(const QList<QStringList>& addressLists)
{
    QList<NetworkInterfaceInfo> interfaces;
    for (const QStringList& addresses : addressLists)
        interfaces.append({QStringLiteral("en%1").arg(interfaces.size()), addresses});
    // The lambda holds its own copy, so the lister stays valid after this function returns and can
    // be called more than once.
    return [interfaces] { return listed(interfaces); };
}

} // namespace

// A slot whose name ends in _data fills the table for the slot it is named after, which Qt Test
// then runs once per row.
class TestLocalSubnet final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detectsSubnet_data()
    {
        // The outer list has one entry per interface, the inner one that interface's addresses.
        QTest::addColumn<QList<QStringList>>("interfaces");
        QTest::addColumn<QString>("expected"); // empty: no subnet

        const auto one = [](const char* address) { return QList<QStringList>{{QString::fromLatin1(address)}}; };
        QTest::newRow("first interface wins")
            << QList<QStringList>{{QStringLiteral("192.168.1.23")}, {QStringLiteral("10.0.0.5")}}
            << QStringLiteral("192.168.1.0/24");
        // The private 172 block covers second octets 16 to 31. These four rows sit on both sides
        // of each end: 15 and 32 give nothing, 16 and 31 give a subnet.
        QTest::newRow("172.15 is public") << one("172.15.0.9") << QString();
        QTest::newRow("172.32 is public") << one("172.32.0.9") << QString();
        QTest::newRow("172.16 lower end") << one("172.16.0.9") << QStringLiteral("172.16.0.0/24");
        QTest::newRow("172.31 upper end") << one("172.31.255.1") << QStringLiteral("172.31.255.0/24");
        QTest::newRow("192.169 is public") << one("192.169.1.1") << QString();
        QTest::newRow("192.168.0.1") << one("192.168.0.1") << QStringLiteral("192.168.0.0/24");
        QTest::newRow("wide netmask still /24") << one("10.1.2.3") << QStringLiteral("10.1.2.0/24");
        QTest::newRow("shared and link-local ranges do not count")
            << QList<QStringList>{{QStringLiteral("100.64.0.1"), QStringLiteral("169.254.3.4")}} << QString();
        QTest::newRow("only public") << QList<QStringList>{{QStringLiteral("8.8.8.8")}, {QStringLiteral("1.1.1.1")}}
                                     << QString();
        QTest::newRow("only IPv6") << QList<QStringList>{{QStringLiteral("2001:db8::1"), QStringLiteral("fd00::5")}}
                                   << QString();
        // An IPv6 address is passed over without giving up on the interface: the search goes on to
        // its next address.
        QTest::newRow("IPv6 before IPv4 on one interface")
            << QList<QStringList>{{QStringLiteral("2001:db8::5"), QStringLiteral("10.9.8.7")}}
            << QStringLiteral("10.9.8.0/24");
        QTest::newRow("public interface before a private one")
            << QList<QStringList>{{QStringLiteral("8.8.8.8")}, {}, {QStringLiteral("10.0.0.1")}}
            << QStringLiteral("10.0.0.0/24");
        // An address counts only if it has exactly four pieces and each is a number; otherwise it
        // is skipped like a public one, not reported as an error.
        QTest::newRow("three pieces") << one("10.0.0") << QString();
        QTest::newRow("five pieces") << one("10.0.0.1.5") << QString();
        QTest::newRow("a piece that does not parse") << one("10.0.x.1") << QString();
        QTest::newRow("no interfaces") << QList<QStringList>{} << QString();
    }

    void detectsSubnet()
    {
        QFETCH(QList<QStringList>, interfaces);
        QFETCH(QString, expected);
        const auto result = peers::run(detectLocalSubnetCidr(listerOf(interfaces)));
        // There are two layers: the outer optional tells whether the task delivered a result, the
        // inner one whether that result holds a subnet. Checking the outer one first keeps a
        // failed run from passing as "no subnet".
        QVERIFY(result.has_value());
        QCOMPARE(result->value_or(QString()), expected);
    }

    // Nothing is cached: every call lists the interfaces again.
    void listsAfreshOnEveryCall()
    {
        int calls = 0;
        // The answer changes from a private address to a public one after the first call, so a
        // remembered result would show up as a subnet in the second run and as a count of 1.
        const InterfaceLister lister = [&calls] {
            ++calls;
            return listed(
                {{QStringLiteral("en0"), {calls == 1 ? QStringLiteral("10.0.0.1") : QStringLiteral("8.8.8.8")}}});
        };
        const auto first = peers::run(detectLocalSubnetCidr(lister));
        const auto second = peers::run(detectLocalSubnetCidr(lister));
        QVERIFY(first && second);
        QCOMPARE(first->value_or(QString()), QStringLiteral("10.0.0.0/24"));
        QVERIFY(!second->has_value());
        QCOMPARE(calls, 2);
    }

    void listingFailureReachesTheCaller()
    {
        // Started rather than run, so that the outcome can be inspected afterwards. The lister's
        // exception has to travel through the detection task into the error field, not turn into
        // an empty result.
        auto outcome = peers::start(detectLocalSubnetCidr([] { return failingListing(); }));
        QVERIFY(peers::waitFor(outcome, std::chrono::seconds(5)));
        QVERIFY(outcome->error);
    }

    // Every private /24 of the interfaces that are up, each once, in list order.
    void listsEveryNetwork()
    {
        // Each entry tests one rule: en0 has an IPv6 address to skip, en1 has two addresses in one
        // /24 and reports the first, en2 is marked down by its false, bridge100 has a public
        // address first, and en3 repeats the network en0 already gave.
        const QList<NetworkInterfaceInfo> interfaces{
            {QStringLiteral("en0"), {QStringLiteral("fe80::1"), QStringLiteral("192.168.1.23")}},
            {QStringLiteral("en1"), {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.6")}},
            {QStringLiteral("en2"), {QStringLiteral("172.20.1.9")}, false},
            {QStringLiteral("bridge100"), {QStringLiteral("8.8.8.8"), QStringLiteral("192.168.64.1")}},
            {QStringLiteral("en3"), {QStringLiteral("192.168.1.40")}},
        };
        const auto subnets = peers::run(detectLocalSubnets([interfaces] { return listed(interfaces); }));
        QVERIFY(subnets);
        QCOMPARE(*subnets,
                 (QList<LocalSubnet>{{QStringLiteral("192.168.1.0/24"), QStringLiteral("en0"), QStringLiteral("192.168.1.23")},
                                     {QStringLiteral("10.0.0.0/24"), QStringLiteral("en1"), QStringLiteral("10.0.0.5")},
                                     {QStringLiteral("192.168.64.0/24"), QStringLiteral("bridge100"),
                                      QStringLiteral("192.168.64.1")}}));
        // An interface that is down is not the default either.
        const QList<NetworkInterfaceInfo> downFirst{{QStringLiteral("en0"), {QStringLiteral("10.9.9.9")}, false},
                                                    {QStringLiteral("en1"), {QStringLiteral("192.168.5.5")}}};
        // A run without a result is folded into "no subnet" here; both differ from the expected
        // value, so either one fails the comparison.
        QCOMPARE(peers::run(detectLocalSubnetCidr([downFirst] { return listed(downFirst); })).value_or(std::nullopt),
                 std::optional<QString>(QStringLiteral("192.168.5.0/24")));
    }

    // The VPN advertises the computer's /24 that holds the PBX, in either order of the networks;
    // without one, the network that was searched.
    void advertisedRoute_data()
    {
        QTest::addColumn<QStringList>("networks");
        QTest::addColumn<QString>("pbx");      // empty: no PBX chosen
        QTest::addColumn<QString>("searched"); // empty: no search ran
        QTest::addColumn<QString>("route");
        const QStringList wifiFirst{QStringLiteral("10.0.0.0/24"), QStringLiteral("192.168.1.0/24")};
        const QStringList ethernetFirst{QStringLiteral("192.168.1.0/24"), QStringLiteral("10.0.0.0/24")};
        QTest::newRow("PBX on the second network")
            << wifiFirst << QStringLiteral("192.168.1.20") << QString() << QStringLiteral("192.168.1.0/24");
        QTest::newRow("PBX on the first network")
            << ethernetFirst << QStringLiteral("192.168.1.20") << QString() << QStringLiteral("192.168.1.0/24");
        QTest::newRow("no search, no PBX: the first network")
            << wifiFirst << QString() << QString() << QStringLiteral("10.0.0.0/24");
        QTest::newRow("PBX on none of them: the first")
            << wifiFirst << QStringLiteral("172.16.4.4") << QString() << QStringLiteral("10.0.0.0/24");
        QTest::newRow("no network: the backend's")
            << QStringList() << QStringLiteral("192.168.1.20") << QString() << QStringLiteral("192.168.50.0/24");
        // Skip after searching the second network: that network, not the first.
        QTest::newRow("skipped: the network searched")
            << wifiFirst << QString() << QStringLiteral("192.168.1.0/24") << QStringLiteral("192.168.1.0/24");
        QTest::newRow("PBX wins over the network searched")
            << wifiFirst << QStringLiteral("10.0.0.20") << QStringLiteral("192.168.1.0/24")
            << QStringLiteral("10.0.0.0/24");
        QTest::newRow("PBX elsewhere: the network searched")
            << wifiFirst << QStringLiteral("172.16.4.4") << QStringLiteral("192.168.1.0/24")
            << QStringLiteral("192.168.1.0/24");
        // The computer has left the network it searched since: a network it is on.
        QTest::newRow("searched network gone: the first")
            << wifiFirst << QString() << QStringLiteral("192.168.7.0/24") << QStringLiteral("10.0.0.0/24");
        QTest::newRow("searched network gone, none left: the backend's")
            << QStringList() << QString() << QStringLiteral("192.168.7.0/24") << QStringLiteral("192.168.50.0/24");
    }
    void advertisedRoute()
    {
        QFETCH(QStringList, networks);
        QFETCH(QString, pbx);
        QFETCH(QString, searched);
        QFETCH(QString, route);
        QList<LocalSubnet> subnets;
        for (const QString& cidr : networks)
            subnets.append({cidr, QStringLiteral("en%1").arg(subnets.size()), QString(cidr).replace(QStringLiteral(".0/24"), QStringLiteral(".9"))});
        const std::optional<QString> host = pbx.isEmpty() ? std::nullopt : std::optional<QString>(pbx);
        const std::optional<QString> searchedSubnet =
            searched.isEmpty() ? std::nullopt : std::optional<QString>(searched);
        // The namespace is spelled out because inside the class the plain name finds this slot,
        // which hides the function under test.
        QCOMPARE(quorvane::advertisedRoute(subnets, host, searchedSubnet, QStringLiteral("192.168.50.0/24")), route);
    }

    // The kind people know a Linux interface by, from its sysfs folder.
    void interfaceKindFromSysfs_data()
    {
        QTest::addColumn<QStringList>("entries"); // folders ending in '/', else "file=content"
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        // The link type is 1 here as well, so the wireless folder has to be looked at before the
        // type; otherwise this would come out as Ethernet.
        QTest::newRow("wireless folder") << QStringList{QStringLiteral("wlp2s0/wireless/"),
                                                        QStringLiteral("wlp2s0/type=1\n")}
                                         << QStringLiteral("wlp2s0") << int(InterfaceKind::wifi);
        QTest::newRow("link type 1") << QStringList{QStringLiteral("enx00e04c680001/type=1\n")}
                                     << QStringLiteral("enx00e04c680001") << int(InterfaceKind::ethernet);
        QTest::newRow("a bridge is not Ethernet")
            << QStringList{QStringLiteral("virbr0/bridge/"), QStringLiteral("virbr0/type=1\n")}
            << QStringLiteral("virbr0") << int(InterfaceKind::other);
        QTest::newRow("another link type")
            << QStringList{QStringLiteral("tun0/type=65534\n")} << QStringLiteral("tun0") << int(InterfaceKind::other);
        QTest::newRow("no folder") << QStringList{} << QStringLiteral("eth9") << int(InterfaceKind::other);
        QTest::newRow("a name that walks up")
            << QStringList{QStringLiteral("type=1\n")} << QStringLiteral("..") << int(InterfaceKind::other);
    }
    void interfaceKindFromSysfs()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, name);
        QFETCH(int, kind);
        QTemporaryDir root;
        const QString net = root.filePath(QStringLiteral("net"));
        QVERIFY(QDir().mkpath(net));
        for (const QString& entry : entries) {
            // A trailing slash marks a folder to create; its mere existence is what matters, so
            // nothing is written into it.
            if (entry.endsWith(u'/')) {
                QVERIFY(QDir().mkpath(net + u'/' + entry));
                continue;
            }
            // Split at the first '=': "virbr0/type=1\n" becomes the file virbr0/type with the
            // content "1\n", line break included.
            const QString path = net + u'/' + entry.section(u'=', 0, 0);
            // An entry may name a file whose interface folder no earlier entry made, as in the
            // "link type 1" row, and opening a file does not create its folder.
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The file object goes out of scope at the end of each round, which flushes and closes
            // it before the function under test reads the folder.
            file.write(entry.section(u'=', 1).toUtf8());
        }
        QCOMPARE(int(quorvane::interfaceKindFromSysfs(net, name)), kind);
    }

    void subnetRange()
    {
        // The range is for display: the final 0 and the prefix length give way to an x.
        QCOMPARE(quorvane::subnetRange(QStringLiteral("192.168.1.0/24")), QStringLiteral("192.168.1.x"));
        QCOMPARE(quorvane::subnetRange(QStringLiteral("10.77.5.0/24")), QStringLiteral("10.77.5.x"));
    }

    // The decision itself, as the screens take it.
    void explainFastFailures_data()
    {
        QTest::addColumn<QOperatingSystemVersion>("system");
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("cause");
        const QOperatingSystemVersion mac15(QOperatingSystemVersion::MacOS, 15, 0);
        const QOperatingSystemVersion mac14(QOperatingSystemVersion::MacOS, 14, 7);
        // QOperatingSystemVersion has no value of its own for Linux, so Unknown stands for it.
        const QOperatingSystemVersion onLinux(QOperatingSystemVersion::Unknown, 6, 1);
        QTest::newRow("15, on it") << mac15 << QStringLiteral("192.168.1.20")
                                   << int(FastFailureCause::localNetworkPermission);
        QTest::newRow("15, left it") << mac15 << QStringLiteral("10.0.0.20") << int(FastFailureCause::networkLeft);
        // The target is on the network, as in the first row, but macOS asks for local network
        // permission only from version 15 on, so 14.7 cannot blame it.
        QTest::newRow("14, on it") << mac14 << QStringLiteral("192.168.1.20") << int(FastFailureCause::other);
        QTest::newRow("14, left it") << mac14 << QStringLiteral("10.0.0.20") << int(FastFailureCause::networkLeft);
        // A much later major version, so that a test for exactly 15 would not pass.
        QTest::newRow("26, on it") << QOperatingSystemVersion(QOperatingSystemVersion::MacOS, 26, 0)
                                   << QStringLiteral("192.168.1.20") << int(FastFailureCause::localNetworkPermission);
        QTest::newRow("Linux, on it") << onLinux << QStringLiteral("192.168.1.20")
                                      << int(FastFailureCause::localNetworkPermission);
        QTest::newRow("Linux, left it") << onLinux << QStringLiteral("10.0.0.20") << int(FastFailureCause::networkLeft);
    }
    void explainFastFailures()
    {
        QFETCH(QOperatingSystemVersion, system);
        QFETCH(QString, target);
        QFETCH(int, cause);
        const QList<LocalSubnet> up{
            {QStringLiteral("192.168.1.0/24"), QStringLiteral("en0"), QStringLiteral("192.168.1.5")}};
        QCOMPARE(int(quorvane::explainFastFailures(system, up, target)), cause);
    }
};

QTEST_GUILESS_MAIN(TestLocalSubnet)
#include "tst_local_subnet.moc"
