// A computer whose LAN the system blocks, as macOS 15 does until the user allows the app "Local
// Network": `scripts/lab lan-block on` makes every other office address unreachable from pc, so a
// connection fails at once with EHOSTUNREACH. The search and the FTP test must say so rather than
// report an office without devices; once unblocked, the same calls find the PBX and log in.

#include "app/services/ftp_login_test.h"
#include "app/services/pbx_scanner.h"
#include "lab/lab_control.h"
#include "peers/task_runner.h"

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <exception>
#include <memory>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

const QString office = QStringLiteral("10.77.0.0/24");
const QString pbx = QStringLiteral("10.77.0.20");
const QString user = QStringLiteral("support");
// As set in scripts/lab.
const QString password = QStringLiteral("lab-secret");

// The scan's callbacks in order: "n/total" for progress, "analyzing" for the end of the sweep.
struct Events {
    std::shared_ptr<QStringList> list = std::make_shared<QStringList>();

    std::function<void()> onAnalyzing() const
    {
        return [list = list] { list->append(QStringLiteral("analyzing")); };
    }
    std::function<void(int, int)> onProgress() const
    {
        return [list = list](int done, int total) { list->append(QStringLiteral("%1/%2").arg(done).arg(total)); };
    }
};

bool isLocalNetworkBlocked(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const LocalNetworkBlocked&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

class TestLabBlocked final : public QObject
{
    Q_OBJECT

    labtest::Office m_office;

    static QString lanBlock(const QString& onOff)
    {
        QString errors;
        const int code = labtest::lab({QStringLiteral("lan-block"), onOff}, &errors);
        return code == 0 ? QString() : QStringLiteral("lan-block %1: exit %2: %3").arg(onOff).arg(code).arg(errors);
    }

private Q_SLOTS:
    void initTestCase() { LABTEST_BRING_UP(m_office, "pc"); }

    void cleanupTestCase() { QVERIFY(labtest::takeDown(m_office)); }

    // With the production limits. The sweep runs to its end (254 checks reported), then the scan
    // throws instead of analyzing: there is nothing to analyze.
    void blockedLanIsToldApart()
    {
        const QString why = lanBlock(QStringLiteral("on"));
        QVERIFY2(why.isEmpty(), qPrintable(why));

        Events events;
        QElapsedTimer clock;
        clock.start();
        auto scan = peers::start(PbxScanner().scan(office, 21, events.onAnalyzing(), events.onProgress()));
        QVERIFY(peers::waitFor(scan, 10s));
        const qint64 scanMs = clock.elapsed();
        QVERIFY2(scan->error && isLocalNetworkBlocked(scan->error),
                 scan->value ? "the scan returned a list" : "the scan threw something else");
        qInfo("LocalNetworkBlocked after %lld ms", static_cast<long long>(scanMs));
        QCOMPARE(events.list->size(), 254);
        QCOMPARE(events.list->last(), QStringLiteral("254/254"));
        QVERIFY2(scanMs < 2000, qPrintable(QString::number(scanMs)));

        clock.restart();
        const auto login = peers::run(testFtpLogin(pbx, 21, user, password), 20s);
        const qint64 loginMs = clock.elapsed();
        QVERIFY(login.has_value());
        qInfo("FTP test: \"%s\" after %lld ms", qPrintable(login->message), static_cast<long long>(loginMs));
        QVERIFY(!login->ok);
        QVERIFY(login->localNetworkBlocked);
        QVERIFY2(login->message.startsWith(QLatin1String("connect: ")), qPrintable(login->message));
        QVERIFY2(loginMs < 1000, qPrintable(QString::number(loginMs)));
    }

    void unblockedLanIsSearchedAgain()
    {
        const QString why = lanBlock(QStringLiteral("off"));
        QVERIFY2(why.isEmpty(), qPrintable(why));

        Events events;
        const auto results = peers::run(PbxScanner().scan(office, 21, events.onAnalyzing(), events.onProgress()), 30s);
        QVERIFY(results.has_value());
        QCOMPARE(events.list->indexOf(QStringLiteral("analyzing")), 254);
        const auto found =
            std::find_if(results->cbegin(), results->cend(), [](const PbxScanResult& r) { return r.host == pbx; });
        QVERIFY(found != results->cend());
        QCOMPARE(*found, (PbxScanResult{pbx, true, true, true, true}));

        const auto login = peers::run(testFtpLogin(pbx, 21, user, password), 20s);
        QVERIFY(login.has_value());
        QCOMPARE(login->message, QStringLiteral("OK"));
        QVERIFY(login->ok && !login->localNetworkBlocked);
    }
};

QUORVANE_GUILESS_TEST_MAIN(TestLabBlocked)
#include "tst_lab_blocked.moc"
