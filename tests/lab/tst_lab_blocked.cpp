// A computer whose LAN the system blocks, as macOS 15 does until the user allows the app "Local
// Network": `scripts/lab lan-block on` makes every other office address unreachable from pc, so a
// connection fails at once with EHOSTUNREACH. The search and the FTP test must say so rather than
// report an office without devices; once unblocked, the same calls find the PBX and log in.

#include "app/services/ftp_login_test.h"
#include "app/services/pbx_scanner.h"
#include "app/utils/local_subnet.h"
#include "lab/lab_control.h"
#include "peers/task_runner.h"

#include <QElapsedTimer>
#include <QOperatingSystemVersion>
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

    static QString labSwitch(const QString& name, const QString& state)
    {
        QString errors;
        const int code = labtest::lab({name, state}, &errors);
        return code == 0 ? QString() : QStringLiteral("%1 %2: exit %3: %4").arg(name, state).arg(code).arg(errors);
    }
    static QString lanBlock(const QString& onOff) { return labSwitch(QStringLiteral("lan-block"), onOff); }

    // Why the FTP test's connection failed at once, as the screens decide it from the interfaces
    // that are up now.
    static std::optional<FastFailureCause> causeOfFastFailure(const QOperatingSystemVersion& system)
    {
        const auto login = peers::run(testFtpLogin(pbx, 21, user, password), 20s);
        if (!login || login->ok || !login->localNetworkBlocked)
            return std::nullopt;
        const auto up = peers::run(detectLocalSubnets(), 10s);
        if (!up)
            return std::nullopt;
        return explainFastFailures(system, *up, pbx);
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

    // The office's interface taken down with its address kept (a cable pulled, Wi-Fi dropped): the
    // connection fails at once as with the block, but the computer has left the network, which no
    // permission mends. With the block, the permission, and on a macOS that has no such setting,
    // neither.
    void droppedNetworkIsNotThePermission()
    {
        const QOperatingSystemVersion here = QOperatingSystemVersion::current();
        const QOperatingSystemVersion sonoma(QOperatingSystemVersion::MacOS, 14, 6);
        QString why = labSwitch(QStringLiteral("iface"), QStringLiteral("down"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const std::optional<FastFailureCause> dropped = causeOfFastFailure(here);
        why = labSwitch(QStringLiteral("iface"), QStringLiteral("up"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(dropped);
        QCOMPARE(*dropped, FastFailureCause::networkLeft);

        why = lanBlock(QStringLiteral("on"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const std::optional<FastFailureCause> blocked = causeOfFastFailure(here);
        const std::optional<FastFailureCause> blockedOnSonoma = causeOfFastFailure(sonoma);
        why = lanBlock(QStringLiteral("off"));
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(blocked && blockedOnSonoma);
        QCOMPARE(*blocked, FastFailureCause::localNetworkPermission);
        QCOMPARE(*blockedOnSonoma, FastFailureCause::other);
    }
};

QUORVANE_GUILESS_TEST_MAIN(TestLabBlocked)
#include "tst_lab_blocked.moc"
