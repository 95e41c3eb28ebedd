#pragma once

// The host's channel "quorvane/elevated_shell": method "run" with the texts "command" and
// "prompt" runs the command with administrator rights and answers with its output.
//
// Calls are served one at a time in arrival order, each answered when its command has finished;
// the command runs as a child process, so the event loop (and the window) stays live meanwhile.

#include "host/shell_runner.h"
#include "toolkit/channel/method_channel.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <qcoro/qcorotask.h>

#include <deque>
#include <memory>

namespace toolkit {
class BinaryMessenger;
}

namespace quorvane {

class ElevatedShell final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ElevatedShell)

public:
    static QString channelName();

    explicit ElevatedShell(std::unique_ptr<ShellRunner> runner, QObject* parent = nullptr);
    ~ElevatedShell() override;

    // Installs the call handler on `messenger`; it stays until this object goes.
    void install(toolkit::BinaryMessenger* messenger);
    void handle(const toolkit::MethodCall& call, toolkit::MethodChannel::ResultSink sink);

private:
    struct Job {
        QString command;
        QString prompt;
        toolkit::MethodChannel::ResultSink sink;
    };

    QCoro::Task<> serveQueue();

    std::unique_ptr<ShellRunner> m_runner;
    QPointer<toolkit::BinaryMessenger> m_messenger;
    std::deque<Job> m_queue;
    bool m_serving = false;
};

} // namespace quorvane
