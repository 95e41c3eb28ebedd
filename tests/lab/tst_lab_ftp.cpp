// The FTP checks against the office's PBX (scripts/lab): a real vsftpd with a real PAM login in the
// PBX's namespace, reached from the computer's namespace over the lab's bridge, passive data
// connections included.

#include "app/services/ftp_login_test.h"
#include "app/services/ftp_recordings_probe.h"
#include "lab/lab_control.h"
#include "peers/task_runner.h"

#include <QTest>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

const QString pbx = QStringLiteral("10.77.0.20");
const QString user = QStringLiteral("support");
// As set in scripts/lab.
const QString password = QStringLiteral("lab-secret");

} // namespace

class TestLabFtp final : public QObject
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

    void loginTest_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("messageStart");

        QTest::newRow("right password") << password << true << QStringLiteral("OK");
        // Differs in case only: the password goes through as typed.
        QTest::newRow("wrong password") << QStringLiteral("lab-secreT") << false << QStringLiteral("530 ");
    }

    void loginTest()
    {
        QFETCH(QString, password);
        QFETCH(bool, ok);
        QFETCH(QString, messageStart);

        const auto result = peers::run(testFtpLogin(pbx, 21, user, password), 20s);
        QVERIFY(result.has_value());
        QVERIFY2(result->ok == ok && result->message.startsWith(messageStart), qPrintable(result->message));
    }

    // LIST over a passive connection to the PBX's address: 3 day folders; the file beside them is not a day.
    void findsTheRecordingsFolder()
    {
        const auto result = peers::run(probeAutoRecordsFolder(pbx, 21, user, password), 60s);
        QVERIFY(result.has_value());
        const AutoRecordsProbeResult expected{QStringLiteral("ftp_media/mmc/autorecords"), 3, QStringLiteral("S")};
        QCOMPARE(*result, expected);
    }
};

QUORVANE_GUILESS_TEST_MAIN(TestLabFtp)
#include "tst_lab_ftp.moc"
