// Resident memory and the longest event-loop stall while the recordings probe reads a 16 MiB
// listing of two-byte lines from the fake FTP server on loopback. The server runs on the same
// event loop, so its own writes count against the stall too.

#include "app/services/ftp_recordings_probe.h"
#include "bench_support.h"
#include "peers/fake_ftp_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorvane;
using bench::residentBytes;

// Each round probes a fresh server once while a 1 ms timer on the same event loop samples the gaps
// between its ticks and the resident memory. The medians over the rounds give the closing ratios.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 5;
    // 16777216 bytes, which makes 8388608 lines of "d\n".
    constexpr qint64 bytes = 16 << 20;
    std::vector<double> gaps, growth;
    for (int round = 0; round < rounds; ++round) {
        ftptest::FakeFtpServer server;
        server.setTree({QStringLiteral("ftp_media/local/autorecords")});
        server.setRepeatedListing("d\n", bytes);
        server.listen();
        FtpOptions options;
        options.trailingReplyWait = std::chrono::milliseconds(0);

        // Read once the server listens, so its setup is not counted as growth; what it buffers
        // while sending is, since it shares the process.
        const qint64 before = residentBytes();
        qint64 peak = before;
        qint64 longestNs = 0;
        QElapsedTimer sinceTick;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
            // A tick cannot run while another handler holds the loop, so a handler that takes 12
            // ms shows as a gap of about 12 ms.
            longestNs = std::max(longestNs, sinceTick.nsecsElapsed());
            sinceTick.restart();
            peak = std::max(peak, residentBytes());
        });
        QElapsedTimer clock;
        clock.start();
        ticker.start(1);
        // Must run before the loop delivers the first tick, which reads it.
        sinceTick.start();
        const auto result = ftptest::finish(probeAutoRecordsFolder(server.host(), server.port(), QStringLiteral("u"),
                                                                   QStringLiteral("secret"), options),
                                            60000);
        ticker.stop();
        std::printf("round %d: %lld day folders in %lld ms; resident memory +%.1f MiB at peak; longest gap between "
                    "1 ms ticks %.1f ms\n",
                    round + 1, result ? qint64(result->dayCount) : -1LL, clock.elapsed(), (peak - before) / 1048576.0,
                    longestNs / 1e6);
        std::fflush(stdout);
        gaps.push_back(longestNs / 1e6);
        growth.push_back((peak - before) / 1048576.0);
    }
    const double gap = bench::summarize(gaps).median;
    const double grown = bench::summarize(growth).median;
    // With a median gap of 6 ms the first ratio is 0.75; 4 MiB of growth against 16 MiB gives
    // 0.25.
    std::printf("ratio: longest gap %.1f ms against the 8 ms goal = %.2f; memory +%.1f MiB against the %lld MiB "
                "listing = %.2f\n",
                gap, gap / 8, grown, bytes >> 20, grown / double(bytes >> 20));
    return 0;
}
