/*
 * Checks the text that byte counts, transfer rates and durations become for people to read. Tables
 * feed formatBytes and formatDuration one value per row, while formatRate is compared directly.
 * The expected strings fix the 1024-based units, the singular forms, the locale's decimal sign and
 * the rounding.
 */
#include "app/utils/human_units.h"

#include <QTest>

using namespace quorvane;
using namespace std::chrono_literals;

class TestHumanUnits final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bytes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("text");
        QTest::newRow("one byte") << qint64(1) << "en"
                                  << "1 byte";
        QTest::newRow("under a KB") << qint64(1023) << "en"
                                    << "1023 bytes";
        QTest::newRow("a chunk line's bound") << qint64(4096) << "en"
                                              << "4 KB";
        QTest::newRow("a head's bound") << qint64(65536) << "en"
                                        << "64 KB";
        QTest::newRow("a package's bound") << (qint64(1) << 30) << "en"
                                           << "1 GB";
        // 13002342 / 1048576 is just under 12.4, so one decimal is shown; a whole result such as 4
        // KB gets none.
        QTest::newRow("a fraction") << qint64(13002342) << "en"
                                    << "12.4 MB";
        QTest::newRow("a fraction in Greek") << qint64(13002342) << "el"
                                             << "12,4 MB";
        // The unit is chosen before rounding: one byte short of 1 MB stays in KB, where 1023.999
        // rounds to 1024.
        QTest::newRow("rounds up to whole") << qint64(1048575) << "en"
                                            << "1024 KB";
        QTest::newRow("from 100 up, no decimals") << qint64(150.6 * 1048576) << "en"
                                                  << "151 MB";
        QTest::newRow("zero") << qint64(0) << "en"
                              << "0 bytes";
    }
    void bytes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, language);
        QFETCH(QString, text);
        QCOMPARE(formatBytes(bytes, QLocale(language)), text);
    }

    void rates()
    {
        QCOMPARE(formatRate(8192), QStringLiteral("8 KB/s"));
        QCOMPARE(formatRate(2.1 * 1048576), QStringLiteral("2.1 MB/s"));
        QCOMPARE(formatRate(2.1 * 1048576, QLocale(QStringLiteral("el"))), QStringLiteral("2,1 MB/s"));
        // A negative rate is shown as zero, without a minus sign.
        QCOMPARE(formatRate(-5), QStringLiteral("0 bytes/s"));
    }

    void durations_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("the package's total") << qint64(3600000) << "1 hour";
        QTest::newRow("two hours") << qint64(7200000) << "2 hours";
        QTest::newRow("the idle limit") << qint64(60000) << "1 minute";
        QTest::newRow("the rate's grace") << qint64(120000) << "2 minutes";
        QTest::newRow("the backend's") << qint64(20000) << "20 seconds";
        // A larger unit is used only when it divides the value evenly: 90000 ms is 1.5 minutes and
        // stays in seconds, while 120000 ms becomes 2 minutes.
        QTest::newRow("ninety seconds") << qint64(90000) << "90 seconds";
        QTest::newRow("one second") << qint64(1000) << "1 second";
        QTest::newRow("the fingerprint's") << qint64(800) << "800 ms";
    }
    void durations()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(formatDuration(std::chrono::milliseconds(ms)), text);
    }
};

QTEST_GUILESS_MAIN(TestHumanUnits)
#include "tst_human_units.moc"
