// How much the progress screen costs while it waits for the person's approval on a Mac's first run,
// on a real window (run under Xvfb by bench/progress/run, release build):
//
//   bench_progress [SECONDS]
//
// The Mac's flow against the test tree's stand-ins: the vendor's app is installed and started, its
// service does not answer, and systemextensionsctl says its extension waits for the person, so the
// screen shows the approval guidance and polls the service once a second, as on a Mac. Once the
// guidance shows and two seconds have settled it, the process's CPU time (all threads) and its
// voluntary context switches (each one a wake-up after the process slept) are counted over the
// given seconds (60 by default). The last line is the ratio of each to the goal: 0.2 % of a core and
// 10 wake-ups a second; 1.00 or less meets it.

#include "app/app_services.h"
#include "app/models/provision_result.h"
#include "app/screens/progress_screen.h"
#include "bench_support.h"
#include "toolkit/theme.h"
#include "ui/install_rig.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

using namespace quorvane;

namespace {

constexpr double cpuGoalPercent = 0.2;
constexpr double wakeupGoalPerSecond = 10.0;

qint64 voluntarySwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    toolkit::theme::apply(app);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 60;
    if (seconds <= 0)
        bench::die(QStringLiteral("usage: bench_progress [SECONDS]"));

    QTemporaryDir pkiDir;
    QString why;
    const std::optional<backendtest::TestPki> pki = backendtest::makeTestPki(
        pkiDir.path(), QStringLiteral("Quorvane Bench CA"), {QStringLiteral("IP:127.0.0.1")}, &why);
    if (!pki)
        bench::die(QStringLiteral("test CA: ") + why);
    testsupport::InstallRig rig;
    why = rig.listen(*pki);
    if (!why.isEmpty())
        bench::die(why);
    AppServices services = rig.services(*pki, QStringLiteral("192.168.1.0/24"));
    rig.macApp(services.installer, 15);
    // The product's pace: the service asked once a second, for as long as a person may take.
    services.installer.servicePollInterval = std::chrono::milliseconds(1000);
    services.installer.guidanceDelay = std::chrono::milliseconds(0);
    services.installer.serviceWait = std::chrono::seconds(seconds + 120);

    testsupport::TestRoot root(QStringLiteral("en"));
    const ProvisionResult provision{QStringLiteral("acme"),         QStringLiteral("https://vpn.example"),
                                    QStringLiteral("tskey-router"), QStringLiteral("tskey-mobile"),
                                    QStringLiteral("10.0.0.0/24"),  QDateTime::currentDateTimeUtc().addDays(30)};
    root.navigator()->push(new ProgressScreen(services, provision, QStringLiteral("office@example.com"),
                                              PbxScanOutcome{}, QStringLiteral("P")));
    root.show();
    if (!QTest::qWaitForWindowExposed(&root))
        bench::die(QStringLiteral("the window never showed"));
    const bool guided = QTest::qWaitFor(
        [&] {
            auto* guide = root.findChild<QWidget*>(QStringLiteral("approvalGuide"));
            return guide && guide->isVisible();
        },
        30000);
    if (!guided)
        bench::die(QStringLiteral("the approval guidance never showed"));
    // The event loop itself waits: QTest::qWait would wake the process every 10 ms.
    const auto idle = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    idle(2000);

    const qint64 cpu0 = bench::processCpuNs();
    const qint64 switches0 = voluntarySwitches();
    QElapsedTimer clock;
    clock.start();
    idle(seconds * 1000);
    const double wallS = double(clock.nsecsElapsed()) / 1e9;
    const double cpuMs = double(bench::processCpuNs() - cpu0) / 1e6;
    const double wakeups = double(voluntarySwitches() - switches0) / wallS;
    const double cpuPercent = cpuMs / (wallS * 1000.0) * 100.0;

    std::printf("approval wait, %.1f s: CPU %.1f ms (%.3f %% of a core), %.1f wake-ups a second\n", wallS, cpuMs,
                cpuPercent, wakeups);
    std::printf("machine load: %s, %d cores\n", bench::loadAverage().constData(), QThread::idealThreadCount());
    std::printf("ratio to the goal (%.1f %% of a core, %.0f wake-ups a second): CPU %.2f, wake-ups %.2f\n",
                cpuGoalPercent, wakeupGoalPerSecond, cpuPercent / cpuGoalPercent, wakeups / wakeupGoalPerSecond);
    return 0;
}
