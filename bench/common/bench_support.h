#pragma once

// What the benchmark programs share: ending on a failure with the peers they started, the machine's
// load, CPU and memory readings, medians, peers run as processes of their own, and a coroutine run
// to its end on a nested event loop.

#include <QByteArray>
#include <QEventLoop>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <qcoro/qcorotask.h>


#include <chrono>
#include <exception>
#include <optional>
#include <vector>

namespace bench {

// Prints "PROGRAM: why", stops every PeerProcess still running, and ends the program with status 1.
[[noreturn]] void die(const QString& why);

// The first three fields of /proc/loadavg.
QByteArray loadAverage();

// CPU time of the calling thread: on a loaded machine a gap is partly other programs' turns, and
// this tells how much of it is ours.
qint64 threadCpuNs();
// CPU time of the whole process, its other threads included.
qint64 processCpuNs();
// Resident memory now (/proc/self/statm).
qint64 residentBytes();

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
};
Summary summarize(std::vector<double> values);
// "MEDIAN UNIT (min MIN, max MAX)".
QByteArray describe(const Summary& s, const char* unit = "ms");

// A peer program from the benchmark's own folder. It has started once it printed
// "listening on ADDRESS"; die() stops it too.
class PeerProcess
{
    Q_DISABLE_COPY_MOVE(PeerProcess)

public:
    PeerProcess(const QString& program, const QStringList& arguments);
    ~PeerProcess();

    // What followed "listening on ".
    QString address() const { return m_address; }
    // The peer's next line of output; the program ends when none comes within 10 s.
    QByteArray readLine();

private:
    QProcess m_process;
    QString m_address;
};

namespace detail {

template <typename T>
QCoro::Task<> collect(QCoro::Task<T> task, std::optional<T>* value, std::exception_ptr* error, bool* done,
                      QEventLoop* loop)
{
    try {
        *value = co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
    loop->quit();
}

} // namespace detail

// Runs the task to its end on a nested event loop and returns its value or throws its exception.
// A task that has not ended within `limit` ends the program, since the coroutine would otherwise
// outlive what it writes to.
template <typename T> T finish(QCoro::Task<T> task, std::chrono::milliseconds limit, const char* what)
{
    QEventLoop loop;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
    detail::collect(std::move(task), &value, &error, &done, &loop);
    if (!done) {
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(limit);
        loop.exec();
    }
    if (!done)
        die(QStringLiteral("%1 did not end within %2 s").arg(QLatin1String(what)).arg(limit.count() / 1000));
    if (error)
        std::rethrow_exception(error);
    return std::move(*value);
}

} // namespace bench
