// Runs one scan with the production settings in the current network namespace and prints what it
// found and how it went. For the lab only: `scripts/lab exec pc lab_scan 10.77.0.0/24`.
//   lab_scan CIDR [PORT] [warm]
// "warm" loads Qt's TLS support before the scan, as a program that has used TLS before would have.
// Output: one "result HOST flags..." line per finding, then "candidates N", "wall_ms T" and
// "max_gap_ms G" (the longest gap between ticks of a 5 ms timer while the scan ran) and
// "max_busy_ms B" (the most CPU time this thread used between two ticks: the part of a gap that is
// our own work, not the machine giving the CPU to someone else).

#include "app/services/pbx_scanner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSslSocket>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void report(const QList<quorvane::PbxScanResult>& results, int candidates, qint64 wallMs, qint64 maxGapNs,
            qint64 maxBusyNs)
{
    for (const quorvane::PbxScanResult& r : results) {
        std::printf("result %s%s%s%s%s\n", qPrintable(r.host), r.ftpOpen ? " ftp" : "", r.brandMatch ? " brand" : "",
                    r.yeastarMac ? " mac" : "", r.pbxSkinMatch ? " skin" : "");
    }
    std::printf("candidates %d\nwall_ms %lld\nmax_gap_ms %.1f\nmax_busy_ms %.1f\n", candidates,
                static_cast<long long>(wallMs), double(maxGapNs) / 1e6, double(maxBusyNs) / 1e6);
    std::fflush(stdout);
}

QCoro::Task<void> scanAndReport(QString cidr, int port)
{
    QElapsedTimer ticks;
    ticks.start();
    qint64 lastTick = 0;
    qint64 maxGap = 0;
    qint64 lastCpu = threadCpuNs();
    qint64 maxBusy = 0;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [&] {
        const qint64 now = ticks.nsecsElapsed();
        const qint64 cpu = threadCpuNs();
        maxGap = std::max(maxGap, now - lastTick);
        maxBusy = std::max(maxBusy, cpu - lastCpu);
        lastTick = now;
        lastCpu = cpu;
    });
    heartbeat.start(5);

    int candidates = -1;
    bool analysing = false;
    std::function<void()> onAnalyzing = [&analysing] { analysing = true; };
    std::function<void(int, int)> onProgress = [&candidates, &analysing](int, int total) {
        if (analysing)
            candidates = total;
    };
    // A named scanner: GCC 12 cannot put the default-argument temporary of PbxScanner() in a frame.
    const quorvane::PbxScanner scanner;
    QElapsedTimer wall;
    wall.start();
    const QList<quorvane::PbxScanResult> results = co_await scanner.scan(cidr, port, onAnalyzing, onProgress);
    const qint64 wallMs = wall.elapsed();
    heartbeat.stop();

    report(results, candidates, wallMs, maxGap, maxBusy);
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: lab_scan CIDR [PORT] [warm]\n");
        return 2;
    }
    if (args.value(3) == QLatin1String("warm"))
        QSslSocket::supportsSsl();
    QTimer::singleShot(0, &app, [&] { scanAndReport(args[1], args.value(2, QStringLiteral("21")).toInt()); });
    return app.exec();
}
