#include "app/services/mac_vendor.h"
#include "peers/task_runner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvane;

namespace {

QStringList entriesOf(const ArpTable& table)
{
    QStringList out;
    for (const auto& [ip, mac] : table.entries())
        out.append(ip + QLatin1Char('=') + mac);
    return out;
}

// A stand-in for arp: prints `output`, notes its arguments and one variable of its environment,
// and exits with `status`.
QString writeStandIn(const QTemporaryDir& dir, const QString& name, const QByteArray& output, int status = 0)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("#!/bin/sh\nprintf '%s\\n' \"$*\" > \"$(dirname \"$0\")/args\"\n"
               "printf '%s\\n' \"$QV_ARP_MARKER\" > \"$(dirname \"$0\")/env\"\ncat <<'EOF'\n" +
               output + "\nEOF\nexit " + QByteArray::number(status) + "\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

const QByteArray sampleOutput = "? (192.168.1.20) at f4:b5:49:a:1b:c on en0 ifscope [ethernet]\n"
                                "? (10.0.0.1) at 02:fc:00:00:00:05 [ether] on eth0\n"
                                "? (10.0.0.7) at <incomplete> on eth0";

} // namespace

class TestMacVendor final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void isYeastarMac_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<bool>("expected");
        QTest::newRow("short groups") << QStringLiteral("f4:b5:49:1:2:3") << true;
        QTest::newRow("dashes, second prefix") << QStringLiteral("80-c2-f0-00-11-22") << true;
        QTest::newRow("upper case") << QStringLiteral("F4:B5:49:0A:0B:0C") << true;
        QTest::newRow("prefix only") << QStringLiteral("f4:b5:49") << true;
        QTest::newRow("neighbouring prefix") << QStringLiteral("F4:B5:4A:00:00:01") << false;
        QTest::newRow("other vendor") << QStringLiteral("02:fc:00:00:00:05") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("no separators") << QStringLiteral("f4b549010203") << false;
        QTest::newRow("too short") << QStringLiteral("F4:B5") << false;
    }

    void isYeastarMac()
    {
        QFETCH(QString, mac);
        QFETCH(bool, expected);
        QCOMPARE(quorvane::isYeastarMac(mac), expected);
    }

    void normalizeMac_data()
    {
        QTest::addColumn<QString>("mac");
        QTest::addColumn<QString>("expected");
        QTest::newRow("pads and upper-cases")
            << QStringLiteral("f4:b5:49:a:1b:c") << QStringLiteral("F4:B5:49:0A:1B:0C");
        QTest::newRow("dashes become colons") << QStringLiteral("a-b-c") << QStringLiteral("0A:0B:0C");
        QTest::newRow("mixed separators") << QStringLiteral("1-2:3") << QStringLiteral("01:02:03");
        QTest::newRow("no separators") << QStringLiteral("f4b549010203") << QStringLiteral("F4B549010203");
        QTest::newRow("long groups kept") << QStringLiteral("abc:1") << QStringLiteral("ABC:01");
    }

    void normalizeMac()
    {
        QFETCH(QString, mac);
        QFETCH(QString, expected);
        QCOMPARE(detail::normalizeMac(mac), expected);
    }

    void parseArpOutput_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("macOS, Linux and incomplete lines")
            << QString::fromLatin1(sampleOutput)
            << QStringList{QStringLiteral("192.168.1.20=F4:B5:49:0A:1B:0C"),
                           QStringLiteral("10.0.0.1=02:FC:00:00:00:05")};
        QTest::newRow("first address of a line is the key")
            << QStringLiteral("host 10.0.0.9 (10.0.0.8) at 0:1:2:3:4:5")
            << QStringList{QStringLiteral("10.0.0.9=00:01:02:03:04:05")};
        QTest::newRow("a later line replaces the value, not the position")
            << QStringLiteral("? (10.0.0.1) at 1:1:1:1:1:1\n? (10.0.0.2) at 2:2:2:2:2:2\n? (10.0.0.1) at 3:3:3:3:3:3")
            << QStringList{QStringLiteral("10.0.0.1=03:03:03:03:03:03"), QStringLiteral("10.0.0.2=02:02:02:02:02:02")};
        QTest::newRow("address and MAC on different lines")
            << QStringLiteral("? (10.0.0.1)\nat 1:1:1:1:1:1 on eth0") << QStringList{};
        QTest::newRow("garbage") << QStringLiteral("arp: in 3 entries no match found.\n\x01\xff::::\n")
                                 << QStringList{};
        QTest::newRow("empty") << QString() << QStringList{};
    }

    void parseArpOutput()
    {
        QFETCH(QString, output);
        QFETCH(QStringList, expected);
        QCOMPARE(entriesOf(detail::parseArpOutput(output)), expected);
    }

    // The program runs by its path with -an (no name lookups) and sees our environment; by default
    // it is the system's own arp, never one of that name earlier on the search path.
    void readsTableFromTheProgramByItsPath()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = writeStandIn(dir, QStringLiteral("arp"), sampleOutput);
        QVERIFY(!program.isEmpty());
        qputenv("QV_ARP_MARKER", "marker-42");
        const auto table = peers::run(readArpTable(program));
        qunsetenv("QV_ARP_MARKER");

        QVERIFY(table.has_value());
        QCOMPARE(entriesOf(*table), (QStringList{QStringLiteral("192.168.1.20=F4:B5:49:0A:1B:0C"),
                                                 QStringLiteral("10.0.0.1=02:FC:00:00:00:05")}));
        QCOMPARE(table->mac(QStringLiteral("192.168.1.20")),
                 std::optional<QString>(QStringLiteral("F4:B5:49:0A:1B:0C")));
        QVERIFY(!table->contains(QStringLiteral("10.0.0.7")));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("args"))), QByteArray("-an"));
        QCOMPARE(readFile(dir.filePath(QStringLiteral("env"))), QByteArray("marker-42"));

        QVERIFY(QFile::remove(dir.filePath(QStringLiteral("args"))));
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", dir.path().toLocal8Bit() + ':' + oldPath);
        const auto system = peers::run(readArpTable());
        qputenv("PATH", oldPath);
        QVERIFY(system.has_value());
        QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("args"))), "the arp on the search path ran");
    }

    // The exit status is not looked at.
    void failingExitStillParsesOutput()
    {
        QTemporaryDir dir;
        const QString program = writeStandIn(dir, QStringLiteral("arp"), sampleOutput, 1);
        const auto table = peers::run(readArpTable(program));
        QVERIFY(table.has_value());
        QCOMPARE(table->size(), 2);
    }

    void programThatCannotRunGivesEmptyTable_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("not executable") << QStringLiteral("not executable");
        QTest::newRow("prints garbage") << QStringLiteral("garbage");
    }

    void programThatCannotRunGivesEmptyTable()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString program = dir.filePath(QStringLiteral("no-such-arp"));
        if (kind == QLatin1String("not executable")) {
            program = writeStandIn(dir, QStringLiteral("arp"), sampleOutput);
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner);
        } else if (kind == QLatin1String("garbage")) {
            program = writeStandIn(dir, QStringLiteral("arp"), "\x01\x02 no entries \xfe\xff");
        }
        const auto table = peers::run(readArpTable(program), std::chrono::seconds(5));
        QVERIFY(table.has_value());
        QVERIFY(table->isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestMacVendor)
#include "tst_mac_vendor.moc"
