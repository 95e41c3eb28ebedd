#include "host/elevated_shell.h"

#include "toolkit/channel/binary_messenger.h"

#include <QCborMap>

namespace quorvane {

using toolkit::MethodCall;
using toolkit::MethodChannel;
using toolkit::MethodResult;

namespace {

struct RunArguments {
    QString command;
    QString prompt;
};

// A map whose keys are all texts, with texts under "command" and "prompt".
std::optional<RunArguments> readRunArguments(const QCborValue& arguments)
{
    if (!arguments.isMap())
        return std::nullopt;
    const QCborMap map = arguments.toMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().isString())
            return std::nullopt;
    }
    const QCborValue command = map.value(QStringLiteral("command"));
    const QCborValue prompt = map.value(QStringLiteral("prompt"));
    if (!command.isString() || !prompt.isString())
        return std::nullopt;
    return RunArguments{command.toString(), prompt.toString()};
}

MethodResult toResult(const ShellOutcome& outcome)
{
    switch (outcome.kind) {
    case ShellOutcome::Kind::Success:
        return MethodResult::success(outcome.output);
    case ShellOutcome::Kind::ScriptInitFailed:
        return MethodResult::error(QStringLiteral("script_init_failed"),
                                   QStringLiteral("Could not create AppleScript"));
    case ShellOutcome::Kind::ShellFailed:
        break;
    }
    return MethodResult::error(QStringLiteral("shell_failed"),
                               outcome.errorMessage.value_or(QStringLiteral("Unknown AppleScript error")));
}

} // namespace

QString ElevatedShell::channelName()
{
    return QStringLiteral("quorvane/elevated_shell");
}

ElevatedShell::ElevatedShell(std::unique_ptr<ShellRunner> runner, QObject* parent)
    : QObject(parent), m_runner(std::move(runner))
{
}

ElevatedShell::~ElevatedShell()
{
    if (m_messenger)
        m_messenger->setMessageHandler(channelName(), {});
}

void ElevatedShell::install(toolkit::BinaryMessenger* messenger)
{
    m_messenger = messenger;
    MethodChannel(messenger, channelName())
        .setMethodCallHandler(
            [self = QPointer<ElevatedShell>(this)](const MethodCall& call, MethodChannel::ResultSink sink) {
                if (self)
                    self->handle(call, std::move(sink));
            });
}

void ElevatedShell::handle(const MethodCall& call, MethodChannel::ResultSink sink)
{
    if (call.method != QLatin1String("run")) {
        sink(MethodResult::notImplemented());
        return;
    }
    const auto arguments = readRunArguments(call.arguments);
    if (!arguments) {
        sink(MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("Missing command/prompt")));
        return;
    }
    m_queue.push_back(Job{arguments->command, arguments->prompt, std::move(sink)});
    if (!m_serving)
        serveQueue();
}

QCoro::Task<> ElevatedShell::serveQueue()
{
    QPointer<ElevatedShell> self(this);
    m_serving = true;
    while (!m_queue.empty()) {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // The runner's task holds its own copies, so it survives this object.
        auto pending = m_runner->run(job.command, job.prompt);
        const ShellOutcome outcome = co_await pending;
        job.sink(toResult(outcome));
        if (!self)
            co_return;
    }
    m_serving = false;
}

} // namespace quorvane
