#include "app/services/pbx_scanner.h"

#include "app/services/event_waiter.h"
#include "app/services/mac_vendor.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QHostAddress>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>
#include <exception>
#include <vector>

namespace quorvane {

namespace {

// Awaits every task, even when one fails, so that none outlives the state it points into; then
// passes on the first failure.
QCoro::Task<void> awaitAll(std::vector<QCoro::Task<void>>& tasks)
{
    std::exception_ptr failure;
    for (QCoro::Task<void>& task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

struct SweepRun {
    int port = 0;
    std::chrono::milliseconds timeout{};
    std::chrono::milliseconds atOnce{};
    int total = 0;
    int done = 0;
    int blocked = 0;
    int openCount = 0;
    QHash<QString, bool> open;
    std::function<void(int, int)> onProgress;
};

QCoro::Task<void> sweepHost(SweepRun* run, QString host)
{
    const detail::PortCheck check = co_await detail::checkTcpPort(host, run->port, run->timeout, run->atOnce);
    run->open.insert(host, check == detail::PortCheck::Open);
    run->openCount += check == detail::PortCheck::Open;
    run->blocked += check == detail::PortCheck::Blocked;
    ++run->done;
    if (run->onProgress)
        run->onProgress(run->done, run->total);
}

struct Candidate {
    QString host;
    bool ftpOpen = false;
    bool yeastarMac = false;
};

struct ExamRun {
    PbxScannerOptions options;
    QList<Candidate> candidates;
    QList<PbxScanResult> examined; // one slot per candidate
    int done = 0;
    std::function<void(int, int)> onProgress;
};

QCoro::Task<void> examineHost(ExamRun* run, qsizetype index)
{
    const Candidate candidate = run->candidates[index];
    const detail::WebFingerprint web = co_await detail::checkYeastarHttp(candidate.host, run->options);
    ++run->done;
    if (run->onProgress)
        run->onProgress(run->done, int(run->candidates.size()));
    run->examined[index] =
        PbxScanResult{candidate.host, candidate.ftpOpen, web.brandMatch, candidate.yeastarMac, web.pbxSkinMatch};
}

// A free coroutine with everything by value: the scanner that started it may be gone by the time
// it resumes.
QCoro::Task<QList<PbxScanResult>> runScan(PbxScannerOptions options, QString cidr, int port,
                                          std::function<void()> onAnalyzing, std::function<void(int, int)> onProgress)
{
    const QStringList hosts = detail::scanHosts(cidr);
    if (hosts.isEmpty())
        co_return QList<PbxScanResult>{};
    const qsizetype width = std::max(1, options.batchWidth);

    SweepRun sweep;
    sweep.port = port;
    sweep.timeout = options.tcpConnectTimeout;
    sweep.atOnce = options.atOnce;
    sweep.total = int(hosts.size());
    sweep.onProgress = onProgress;
    // Strict batches: the next one starts only when the slowest check of this one has answered.
    for (qsizetype start = 0; start < hosts.size(); start += width) {
        std::vector<QCoro::Task<void>> checks;
        for (qsizetype i = start; i < std::min(hosts.size(), start + width); ++i)
            checks.push_back(sweepHost(&sweep, hosts[i]));
        co_await awaitAll(checks);
    }

    // Before "analyzing": on a blocked LAN the neighbour table and the pages have nothing to tell.
    if (detail::sweepLooksBlocked(sweep.total, sweep.blocked, sweep.openCount))
        throw LocalNetworkBlocked();

    if (onAnalyzing)
        onAnalyzing();
    const ArpTable arp = co_await readArpTable(options.arpProgram);

    ExamRun exam;
    exam.onProgress = onProgress;
    for (const QString& host : hosts) {
        const bool open = sweep.open.value(host, false);
        if (!open && !arp.contains(host))
            continue;
        exam.candidates.append(Candidate{host, open, isYeastarMac(arp.mac(host).value_or(QString()))});
    }
    exam.examined.resize(exam.candidates.size());
    exam.options = std::move(options);
    if (onProgress)
        onProgress(0, int(exam.candidates.size()));

    QList<PbxScanResult> results;
    for (qsizetype start = 0; start < exam.candidates.size(); start += width) {
        const qsizetype end = std::min(exam.candidates.size(), start + width);
        std::vector<QCoro::Task<void>> checks;
        for (qsizetype i = start; i < end; ++i)
            checks.push_back(examineHost(&exam, i));
        co_await awaitAll(checks);
        for (qsizetype i = start; i < end; ++i) {
            const PbxScanResult& result = exam.examined[i];
            if (result.ftpOpen || result.brandMatch || result.yeastarMac)
                results.append(result);
        }
    }

    std::stable_sort(results.begin(), results.end(), [](const PbxScanResult& a, const PbxScanResult& b) {
        return a.isYeastarIdentified() && !b.isYeastarIdentified();
    });
    co_return results;
}

} // namespace

namespace detail {

QStringList scanHosts(const QString& cidr)
{
    const qsizetype slash = cidr.indexOf(QLatin1Char('/'));
    const QString address = slash < 0 ? cidr : cidr.left(slash);
    const QStringList pieces = address.split(QLatin1Char('.'));
    if (pieces.size() != 4)
        return {};
    const QString prefix = pieces[0] + QLatin1Char('.') + pieces[1] + QLatin1Char('.') + pieces[2] + QLatin1Char('.');
    QStringList hosts;
    hosts.reserve(254);
    for (int i = 1; i <= 254; ++i)
        hosts.append(prefix + QString::number(i));
    return hosts;
}

QCoro::Task<PortCheck> checkTcpPort(QString host, int port, std::chrono::milliseconds timeout,
                                    std::chrono::milliseconds atOnce)
{
    // Never resolve names: a malformed subnet text must not turn into DNS lookups.
    if (QHostAddress address; !address.setAddress(host))
        co_return PortCheck::Closed;
    QTcpSocket socket;
    const auto failure = co_await connectWithin(&socket, host, port, QDeadlineTimer(timeout, Qt::PreciseTimer), atOnce);
    // Nothing is sent; the connection is dropped at once.
    socket.abort();
    if (!failure)
        co_return PortCheck::Open;
    co_return failure->blockedAtOnce ? PortCheck::Blocked : PortCheck::Closed;
}

bool sweepLooksBlocked(int attempts, int blockedAtOnce, int open)
{
    return open == 0 && blockedAtOnce > 0 && 2 * blockedAtOnce >= attempts;
}

QCoro::Task<WebFingerprint> checkYeastarHttp(QString host, PbxScannerOptions options)
{
    // One endpoint after the other, never in parallel; each with a socket of its own.
    for (const auto& [scheme, port] : std::as_const(options.webEndpoints)) {
        const std::optional<WebFingerprint> verdict =
            co_await fetchPageVerdict(host, scheme, port, options.httpTimeout, options.maxPageBytes);
        if (verdict && verdict->brandMatch)
            co_return *verdict;
    }
    co_return WebFingerprint{};
}

} // namespace detail

PbxScanner::PbxScanner(PbxScannerOptions options) : m_options(std::move(options)) {}

QCoro::Task<QList<PbxScanResult>> PbxScanner::scan(QString cidr, int port, std::function<void()> onAnalyzing,
                                                   std::function<void(int done, int total)> onProgress) const
{
    return runScan(m_options, std::move(cidr), port, std::move(onAnalyzing), std::move(onProgress));
}

} // namespace quorvane
