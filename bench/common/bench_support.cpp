/*
 * Starts and stops peer programs, reads CPU clocks and /proc figures, and condenses timing
 * samples. A peer enters a shared list when it is constructed and leaves it when destroyed, so
 * die(), whose _Exit runs no destructors, can still kill it. Constructing a peer blocks until its
 * first output line arrives; a wrong or late line ends the program.
 */
#include "bench_support.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace bench {

namespace {

// The peers running now; a failure stops them before the program ends.
QList<QProcess*> runningPeers;

qint64 clockNs(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace

void die(const QString& why)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()), qPrintable(why));
    std::fflush(stderr);
    for (QProcess* peer : std::as_const(runningPeers)) {
        peer->kill();
        peer->waitForFinished(5000);
    }
    std::_Exit(1);
}

QByteArray loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readAll().split(' ').mid(0, 3).join(' ');
}

qint64 threadCpuNs()
{
    return clockNs(CLOCK_THREAD_CPUTIME_ID);
}

qint64 processCpuNs()
{
    return clockNs(CLOCK_PROCESS_CPUTIME_ID);
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/statm"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = status.readAll().split(' ');
    // The second field counts resident pages, taken as 4096 bytes each: 2560 pages give 10485760
    // bytes.
    return fields.size() > 1 ? fields[1].toLongLong() * 4096 : 0;
}

// Needs at least one value. An even count averages the middle two: 4, 1, 3, 2 sorts to 1, 2, 3, 4
// and gives 2.5.
Summary summarize(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

QByteArray describe(const Summary& s, const char* unit)
{
    return QByteArray::number(s.median, 'f', 2) + ' ' + unit + " (min " + QByteArray::number(s.min, 'f', 2) + ", max " +
           QByteArray::number(s.max, 'f', 2) + ')';
}

PeerProcess::PeerProcess(const QString& program, const QStringList& arguments)
{
    // Listed before the start, so that a die() in readLine() below already finds it.
    runningPeers << &m_process;
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QCoreApplication::applicationDirPath() + QLatin1Char('/') + program, arguments);
    const QByteArray line = readLine();
    if (!line.startsWith("listening on "))
        die(QStringLiteral("the peer did not start: ") + QString::fromUtf8(line));
    m_address = QString::fromUtf8(line.sliced(13));
}

PeerProcess::~PeerProcess()
{
    // Leaves the list first, so die() never reaches a destroyed process.
    runningPeers.removeOne(&m_process);
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

QByteArray PeerProcess::readLine()
{
    // Output without a newline yet goes round again, with a fresh 10 s.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(10000))
            die(QStringLiteral("no answer from the peer: ") + m_process.errorString());
    }
    return m_process.readLine().trimmed();
}

} // namespace bench
