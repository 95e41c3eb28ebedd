// The installer's package download (detail::downloadFile) over TLS on loopback, against the package
// peer in a process of its own, side by side with curl fetching the same URL with the same CA into
// the same folder, in alternating order. For each of our downloads:
//  1. the wall time from the request to the renamed file, against curl's process from start to exit;
//  2. the growth of our resident memory at its peak: the kernel's high-water mark (reset before the
//     download) and a sample at every tick;
//  3. the longest gap between the ticks of a 1 ms timer on the event loop, next to the same gap with
//     nothing running for as long.
// The first download of the process also loads the TLS library; it is shown, not counted.
//
//   bench_vpn [rounds] [megabytes] [read-buffer-KiB]   (the last one for trials; default: the service's)

#include "app/services/tailscale_service.h"
#include "bench_support.h"
#include "peers/package_peer.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <exception>
#include <optional>
#include <vector>

using namespace quorvane;
using bench::describe;
using bench::die;
using bench::loadAverage;
using bench::processCpuNs;
using bench::residentBytes;
using bench::summarize;
using bench::threadCpuNs;

namespace {

qint64 childrenCpuNs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000000 +
           (qint64(usage.ru_utime.tv_usec) + usage.ru_stime.tv_usec) * 1000;
}

// The kernel's high-water mark of our resident memory (VmHWM); writing 5 to clear_refs resets it
// to the current size.
void resetResidentPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        die(QStringLiteral("cannot reset the resident high-water mark"));
}

qint64 residentPeak()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

// Runs the download on a nested event loop; one that fails or never ends ends the program.
detail::DownloadedPackage finish(QCoro::Task<detail::DownloadedPackage> task)
{
    try {
        return bench::finish(std::move(task), std::chrono::minutes(5), "a download");
    } catch (...) {
        die(QStringLiteral("the download failed: ") + describeFailure(std::current_exception()));
    }
}

QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read ") + path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

struct Ours {
    double wallMs = 0;
    double cpuMs = 0;
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    int ticks = 0;
    double peakGrowthMiB = 0;
    double sampledGrowthMiB = 0;
};

Ours download(const QUrl& url, const QString& localPath, const QSslConfiguration& tls, qint64 readBufferBytes)
{
    detail::DownloadRequest request;
    request.url = url;
    request.localPath = localPath;
    request.tlsConfiguration = tls;
    if (readBufferBytes >= 0)
        request.readBufferBytes = readBufferBytes;

    qint64 longestNs = 0;
    qint64 longestCpuNs = 0;
    qint64 cpuAtTick = 0;
    int ticks = 0;
    QElapsedTimer sinceTick;
    const qint64 before = residentBytes();
    qint64 sampledPeak = before;
    const auto tick = [&] {
        const qint64 wallNs = sinceTick.nsecsElapsed();
        const qint64 cpuNow = threadCpuNs();
        if (wallNs > longestNs) {
            longestNs = wallNs;
            longestCpuNs = cpuNow - cpuAtTick;
        }
        sampledPeak = std::max(sampledPeak, residentBytes());
        ++ticks;
        sinceTick.restart();
        cpuAtTick = cpuNow;
    };
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, tick);

    resetResidentPeak();
    const qint64 hwmBefore = residentPeak();
    QElapsedTimer clock;
    clock.start();
    const qint64 cpuBefore = processCpuNs();
    ticker.start(1);
    sinceTick.start();
    cpuAtTick = threadCpuNs();
    const QString path = finish(detail::downloadFile(request)).path;
    // The download's last turn of the event loop ends after the last tick: that gap counts too.
    tick();
    ticker.stop();
    Ours ours;
    ours.wallMs = clock.nsecsElapsed() / 1e6;
    ours.cpuMs = (processCpuNs() - cpuBefore) / 1e6;
    if (path != localPath)
        die(QStringLiteral("the download went to ") + path);
    ours.longestGapMs = longestNs / 1e6;
    ours.longestGapCpuMs = longestCpuNs / 1e6;
    ours.ticks = ticks;
    ours.peakGrowthMiB = (residentPeak() - hwmBefore) / 1048576.0;
    ours.sampledGrowthMiB = (sampledPeak - before) / 1048576.0;
    // The socket goes on a later turn, outside the timing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ours;
}

// The longest gap between 1 ms ticks with nothing else running, for `ms`.
double idleGap(int ms)
{
    qint64 longestNs = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestNs = std::max(longestNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
    });
    QEventLoop idle;
    QTimer::singleShot(ms, &idle, &QEventLoop::quit);
    ticker.start(1);
    sinceTick.start();
    idle.exec();
    longestNs = std::max(longestNs, sinceTick.nsecsElapsed());
    return longestNs / 1e6;
}

struct Curl {
    double processMs = 0;
    double cpuMs = 0;
    double totalMs = 0;
};

Curl runCurl(const QUrl& url, const QString& caPath, const QString& output, qint64 size)
{
    QProcess curl;
    const qint64 cpuBefore = childrenCpuNs();
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--show-error"),
                                        QStringLiteral("--noproxy"), QStringLiteral("*"), QStringLiteral("--cacert"),
                                        caPath, QStringLiteral("--output"), output, QStringLiteral("--write-out"),
                                        QStringLiteral("%{http_code} %{time_total} %{size_download}"),
                                        url.toString()});
    if (!curl.waitForFinished(300000))
        die(QStringLiteral("curl did not finish: ") + curl.errorString());
    Curl timing;
    timing.processMs = clock.nsecsElapsed() / 1e6;
    timing.cpuMs = (childrenCpuNs() - cpuBefore) / 1e6;
    const QList<QByteArray> fields = curl.readAllStandardOutput().trimmed().split(' ');
    if (curl.exitCode() != 0 || fields.size() != 3 || fields[0] != "200" || fields[2].toLongLong() != size)
        die(QStringLiteral("curl failed: ") + QString::fromLocal8Bit(curl.readAllStandardError()));
    timing.totalMs = fields[1].toDouble() * 1000;
    return timing;
}

// CPU time of sha256sum over the file.
double hashCpuMs(const QString& path)
{
    QProcess hash;
    const qint64 cpuBefore = childrenCpuNs();
    hash.start(QStringLiteral("sha256sum"), {path});
    if (!hash.waitForFinished(300000) || hash.exitCode() != 0)
        die(QStringLiteral("sha256sum failed: ") + QString::fromLocal8Bit(hash.readAllStandardError()));
    return (childrenCpuNs() - cpuBefore) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 7;
    const qint64 megabytes = argc > 2 ? QByteArray(argv[2]).toLongLong() : 200;
    const qint64 readBufferBytes = argc > 3 ? QByteArray(argv[3]).toLongLong() * 1024 : -1;
    if (rounds < 1 || megabytes < 1)
        die(QStringLiteral("usage: bench_vpn [rounds] [megabytes] [read-buffer-KiB]"));
    const qint64 size = megabytes * 1000 * 1000;

    QTemporaryDir folder;
    QString error;
    const auto pki = backendtest::makeTestPki(folder.path(), QStringLiteral("Quorvane Bench CA"),
                                              {QStringLiteral("IP:127.0.0.1")}, &error);
    if (!pki)
        die(error);
    const bench::PeerProcess peer(QStringLiteral("bench_vpn_peer"),
                                  {pki->certificatePath, pki->keyPath, QString::number(size)});
    const QUrl url(peer.address());
    const QSslConfiguration tls = backendtest::trusting(pki->ca);
    const QString ourPath = folder.filePath(QStringLiteral("Tailscale.pkg"));
    const QString curlPath = folder.filePath(QStringLiteral("curl.pkg"));

    std::printf("package of %lld bytes over TLS on loopback, peer in its own process, files in %s, read buffer %lld "
                "KiB; load average %s\n",
                size, qPrintable(QDir::tempPath()),
                (readBufferBytes >= 0 ? readBufferBytes : detail::DownloadRequest().readBufferBytes) / 1024,
                loadAverage().constData());

    // The first of each also checks that the bytes arrived whole.
    const QByteArray expected = packagetest::packageDigest(size);
    const Ours first = download(url, ourPath, tls, readBufferBytes);
    if (fileDigest(ourPath) != expected)
        die(QStringLiteral("our download differs from the package"));
    QFile::remove(ourPath);
    const Curl curlFirst = runCurl(url, pki->caPath, curlPath, size);
    if (fileDigest(curlPath) != expected)
        die(QStringLiteral("curl's download differs from the package"));
    QFile::remove(curlPath);
    std::printf("first download in the process (not counted): ours %.0f ms, memory +%.1f MiB at peak, longest gap "
                "%.2f ms; curl %.0f ms\n",
                first.wallMs, first.peakGrowthMiB, first.longestGapMs, curlFirst.processMs);

    std::vector<double> ourCpu, curlCpu, hashCpu;
    std::vector<double> ourTimes, curlProcesses, curlTotals, ratios, gaps, gapCpu, idleGaps, peaks, sampled;
    for (int round = 0; round < rounds; ++round) {
        Ours ours;
        Curl curl;
        // Alternating which goes first, so a drift in the machine's load falls on both.
        for (int turn = 0; turn < 2; ++turn) {
            if ((round + turn) % 2 == 0) {
                ours = download(url, ourPath, tls, readBufferBytes);
                QFile::remove(ourPath);
            } else {
                curl = runCurl(url, pki->caPath, curlPath, size);
                // We hash as the bytes arrive; curl's file is hashed after it, as a script would.
                hashCpu.push_back(hashCpuMs(curlPath));
                QFile::remove(curlPath);
            }
        }
        const double idle = idleGap(int(std::min(ours.wallMs, 5000.0)));
        ourTimes.push_back(ours.wallMs);
        ourCpu.push_back(ours.cpuMs);
        curlCpu.push_back(curl.cpuMs);
        curlProcesses.push_back(curl.processMs);
        curlTotals.push_back(curl.totalMs);
        ratios.push_back(ours.wallMs / curl.processMs);
        gaps.push_back(ours.longestGapMs);
        gapCpu.push_back(ours.longestGapCpuMs);
        idleGaps.push_back(idle);
        peaks.push_back(ours.peakGrowthMiB);
        sampled.push_back(ours.sampledGrowthMiB);
        std::printf("round %d: ours %.0f ms (CPU %.0f ms), curl %.0f ms (CPU %.0f ms) (ratio %.2f); memory +%.1f MiB at peak (+%.1f sampled); "
                    "longest gap %.2f ms (%.2f ms of it on our CPU, %d ticks), idle %.2f ms\n",
                    round + 1, ours.wallMs, ours.cpuMs, curl.processMs, curl.cpuMs, ratios.back(), ours.peakGrowthMiB, ours.sampledGrowthMiB,
                    ours.longestGapMs, ours.longestGapCpuMs, ours.ticks, idle);
        std::fflush(stdout);
    }
    const double megabytesPerSecond = size / 1e3 / summarize(ourTimes).median;
    std::printf("ours, request to renamed file:        median %s, %.0f MB/s\n", describe(summarize(ourTimes)).constData(),
                megabytesPerSecond);
    std::printf("  our process's CPU time:             median %s\n", describe(summarize(ourCpu)).constData());
    std::printf("curl, process start to exit:          median %s\n", describe(summarize(curlProcesses)).constData());
    std::printf("  curl's CPU time:                    median %s\n", describe(summarize(curlCpu)).constData());
    std::printf("  sha256sum's CPU time on its file:   median %s\n", describe(summarize(hashCpu)).constData());
    std::printf("curl, its transfer (time_total):      median %s\n", describe(summarize(curlTotals)).constData());
    std::printf("ratio ours/curl per round:            median %s (target <= 1.1)\n",
                describe(summarize(ratios), "").constData());
    std::printf("resident memory growth at peak:       median %s (target < 16 MiB)\n",
                describe(summarize(peaks), "MiB").constData());
    std::printf("  sampled at the ticks:               median %s\n", describe(summarize(sampled), "MiB").constData());
    std::printf("longest event-loop gap, downloading:  median %s (target < 16 ms)\n",
                describe(summarize(gaps)).constData());
    std::printf("  of which our thread on CPU:         median %s\n", describe(summarize(gapCpu)).constData());
    std::printf("longest event-loop gap, idle:         median %s\n", describe(summarize(idleGaps)).constData());
    std::printf("load average after: %s\n", loadAverage().constData());
    const double cpuRatio = summarize(ourCpu).median / (summarize(curlCpu).median + summarize(hashCpu).median);
    std::printf("ratio: wall time against curl = %.2f (goal <= 1.10); CPU %.0f ms against curl + sha256sum's %.0f ms = "
                "%.2f (goal < 1)\n",
                summarize(ratios).median, summarize(ourCpu).median,
                summarize(curlCpu).median + summarize(hashCpu).median, cpuRatio);
    return 0;
}
