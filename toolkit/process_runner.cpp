#include "toolkit/process_runner.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include <memory>

namespace toolkit {

namespace {

// One child process and a single signal for "it is over", whether it finished or never started.
// Its output is taken from the pipes as it comes, so Qt's own buffers never hold more than a
// pipe's worth past the cap.
class ProcessRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProcessRun)

public:
    explicit ProcessRun(ProcessRequest request) : m_request(std::move(request))
    {
        m_process.setProgram(m_request.program);
        m_process.setArguments(m_request.arguments);
        if (m_request.environment)
            m_process.setProcessEnvironment(*m_request.environment);
        // Otherwise the program reads nothing from us; an open pipe would leave a reading program hanging.
        if (!m_request.input)
            m_process.setStandardInputFile(QProcess::nullDevice());
        connect(&m_process, &QProcess::readyReadStandardOutput, this, &ProcessRun::take);
        connect(&m_process, &QProcess::readyReadStandardError, this, &ProcessRun::take);
        connect(&m_process, &QProcess::finished, this, &ProcessRun::markEnded);
        connect(&m_process, &QProcess::errorOccurred, this, &ProcessRun::onError);
        connect(qApp, &QCoreApplication::aboutToQuit, this, &ProcessRun::stop);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_outcome.timedOut = true;
            stop();
        });
    }

    void start()
    {
        m_timer.start(m_request.timeout);
        m_process.start();
        // A program that could not start has no input channel; its failure is already on its way.
        if (m_request.input && m_process.isOpen()) {
            // Buffered by QProcess and written as the pipe takes it.
            m_process.write(*m_request.input);
            m_process.closeWriteChannel();
        }
    }

    bool hasEnded() const { return m_ended; }

    ProcessOutcome outcome()
    {
        take();
        m_outcome.started = !m_failedToStart;
        m_outcome.crashed = !m_failedToStart && m_process.exitStatus() == QProcess::CrashExit;
        m_outcome.exitCode = m_process.exitCode();
        m_outcome.errorString = m_process.errorString();
        return std::move(m_outcome);
    }

Q_SIGNALS:
    void ended();

private:
    void take()
    {
        keep(m_outcome.standardOutput, m_process.readAllStandardOutput());
        keep(m_outcome.standardError, m_process.readAllStandardError());
    }

    void keep(QByteArray& into, const QByteArray& chunk)
    {
        if (chunk.isEmpty() || m_outcome.overCap)
            return;
        const qsizetype room = m_request.outputCap - m_kept;
        if (chunk.size() > room) {
            into += chunk.first(std::max<qsizetype>(room, 0));
            m_kept = m_request.outputCap;
            m_outcome.overCap = true;
            stop();
            return;
        }
        into += chunk;
        m_kept += chunk.size();
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning)
            m_process.kill();
    }

    void onError(QProcess::ProcessError error)
    {
        if (error != QProcess::FailedToStart)
            return; // finished() follows
        m_failedToStart = true;
        markEnded();
    }

    void markEnded()
    {
        if (m_ended)
            return;
        m_ended = true;
        m_timer.stop();
        // From the event loop, not inside QProcess's own signal: the waiting frame may go on to
        // start the next program, or let go of this one.
        QMetaObject::invokeMethod(this, &ProcessRun::ended, Qt::QueuedConnection);
    }

    ProcessRequest m_request;
    ProcessOutcome m_outcome;
    qsizetype m_kept = 0;
    QProcess m_process{this};
    QTimer m_timer{this};
    bool m_ended = false;
    bool m_failedToStart = false;
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

} // namespace

QCoro::Task<ProcessOutcome> runProcess(ProcessRequest request)
{
    // Deleted later: a signal of the process may still be on its way.
    std::unique_ptr<ProcessRun, DeleteLater> run(new ProcessRun(std::move(request)));
    run->start();
    if (!run->hasEnded()) {
        auto ended = qCoro(run.get(), &ProcessRun::ended);
        co_await ended;
    }
    co_return run->outcome();
}

QString excerpt(QStringView text, qsizetype maxChars)
{
    if (text.size() <= maxChars)
        return text.toString();
    qsizetype cut = std::max<qsizetype>(maxChars - 1, 0);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.first(cut).toString() + QChar(0x2026);
}

} // namespace toolkit

#include "process_runner.moc"
