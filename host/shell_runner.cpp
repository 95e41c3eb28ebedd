#include "host/shell_runner.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <qcoro/qcorosignal.h>

#include <pwd.h>
#include <unistd.h>

namespace quorvane {

namespace {

struct ProcessResult {
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// One child process and a single signal for "it is over", whether it finished or never started.
class ProcessRun final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProcessRun)

public:
    // With `input`, the child reads it and then the end of its standard input.
    ProcessRun(const QString& program, const QStringList& arguments, std::optional<QByteArray> input)
        : m_input(std::move(input))
    {
        m_process.setProgram(program);
        m_process.setArguments(arguments);
        m_process.setProcessEnvironment(elevatedHelperEnvironment());
        // Otherwise the command reads nothing from us; an open pipe would leave a reading command hanging.
        if (!m_input)
            m_process.setStandardInputFile(QProcess::nullDevice());
        connect(&m_process, &QProcess::finished, this, &ProcessRun::markEnded);
        connect(&m_process, &QProcess::errorOccurred, this, &ProcessRun::onError);
    }

    void start()
    {
        m_process.start();
        // A tool that could not start has no input channel; its failure is already on its way.
        if (m_input && m_process.isOpen()) {
            // Buffered by QProcess and written as the pipe takes it.
            m_process.write(*m_input);
            m_process.closeWriteChannel();
        }
    }
    bool hasEnded() const { return m_ended; }

    ProcessResult result()
    {
        ProcessResult r;
        r.started = !m_failedToStart;
        r.crashed = m_process.exitStatus() == QProcess::CrashExit;
        r.exitCode = m_process.exitCode();
        r.standardOutput = QString::fromUtf8(m_process.readAllStandardOutput());
        r.standardError = QString::fromUtf8(m_process.readAllStandardError());
        return r;
    }

Q_SIGNALS:
    void ended();

private:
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
        Q_EMIT ended();
    }

    std::optional<QByteArray> m_input;
    QProcess m_process{this};
    bool m_ended = false;
    bool m_failedToStart = false;
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                      std::optional<QByteArray> input = std::nullopt)
{
    // Deleted later, not here: the coroutine resumes from inside the process's own signal.
    std::unique_ptr<ProcessRun, DeleteLater> run(new ProcessRun(program, arguments, std::move(input)));
    run->start();
    if (!run->hasEnded()) {
        auto ended = qCoro(run.get(), &ProcessRun::ended);
        co_await ended;
    }
    co_return run->result();
}

QString withoutOneTrailingNewline(QString text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

const QString nonZeroStatus = QStringLiteral("The command exited with a non-zero status.");
const QString userCanceled = QStringLiteral("User canceled.");

QCoro::Task<ShellOutcome> runAppleScript(QString osascript, QString source)
{
    // The statement goes in on standard input, not as an argument: the command line it holds (an
    // auth key among its arguments) stays out of osascript's entry in the process list.
    auto pending = runProcess(osascript, {}, source.toUtf8());
    const ProcessResult r = co_await pending;
    if (!r.started)
        co_return ShellOutcome::scriptInitFailed();
    if (!r.crashed && r.exitCode == 0)
        co_return ShellOutcome::success(withoutOneTrailingNewline(r.standardOutput));
    if (r.crashed)
        co_return ShellOutcome::shellFailed(std::nullopt);

    // osascript prints "OFFSET:OFFSET: execution error: MESSAGE (NUMBER)"; MESSAGE may span lines.
    static const QRegularExpression execution(QStringLiteral("execution error: (.*) \\((-?[0-9]+)\\)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
    // Only osascript's own compile error of the statement is a script that could not be made; a
    // command whose message holds those words is a failed command.
    static const QRegularExpression compile(QStringLiteral("^[0-9]+:[0-9]+: syntax error: "));
    const QString error = r.standardError.trimmed();
    if (compile.match(error).hasMatch())
        co_return ShellOutcome::scriptInitFailed();
    const QRegularExpressionMatch match = execution.match(error);
    if (!match.hasMatch())
        co_return ShellOutcome::shellFailed(std::nullopt);
    co_return ShellOutcome::shellFailed(match.captured(1));
}

QCoro::Task<ShellOutcome> runPkexec(QString pkexec, QString shell, QString command)
{
    auto pending = runProcess(pkexec, {shell, QStringLiteral("-c"), command});
    const ProcessResult r = co_await pending;
    if (!r.started)
        co_return ShellOutcome::scriptInitFailed();
    if (r.crashed)
        co_return ShellOutcome::shellFailed(std::nullopt);
    if (r.exitCode == 0)
        co_return ShellOutcome::success(withoutOneTrailingNewline(r.standardOutput));

    QString error = r.standardError.trimmed();
    // pkexec's own refusals: 126 when the dialog was dismissed or not authorized, 127 when
    // authentication failed.
    static const QString pkexecPrefix = QStringLiteral("Error executing command as another user: ");
    if (r.exitCode == 126 && error.contains(QLatin1String("Request dismissed")))
        co_return ShellOutcome::shellFailed(userCanceled);
    if ((r.exitCode == 126 || r.exitCode == 127) && error.startsWith(pkexecPrefix))
        error = error.mid(pkexecPrefix.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
    co_return ShellOutcome::shellFailed(error.isEmpty() ? nonZeroStatus : error);
}

} // namespace

QProcessEnvironment elevatedHelperEnvironment()
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
    // Only a plain locale name: the dialog's language, nothing a shell would expand.
    static const QRegularExpression locale(QStringLiteral("^[A-Za-z0-9_.@-]{1,64}$"));
    const QString lang = qEnvironmentVariable("LANG");
    if (locale.match(lang).hasMatch())
        environment.insert(QStringLiteral("LANG"), lang);
    // The account's own home, not whatever HOME the session was given.
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_dir)
        environment.insert(QStringLiteral("HOME"), QFile::decodeName(account->pw_dir));
    return environment;
}

QString appleScriptEscape(const QString& text)
{
    QString escaped = text;
    // Backslashes first, so the ones added before quotes are not doubled.
    escaped.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    escaped.replace(QLatin1String("\""), QLatin1String("\\\""));
    return escaped;
}

QString elevatedScriptSource(const QString& command, const QString& prompt)
{
    return QLatin1String("do shell script ") + QLatin1Char('"') + appleScriptEscape(command) + QLatin1Char('"') +
           QLatin1String(" with administrator privileges with prompt ") + QLatin1Char('"') + appleScriptEscape(prompt) +
           QLatin1Char('"');
}

AppleScriptRunner::AppleScriptRunner() : AppleScriptRunner(Options{}) {}

AppleScriptRunner::AppleScriptRunner(Options options) : m_options(std::move(options)) {}

QCoro::Task<ShellOutcome> AppleScriptRunner::run(QString command, QString prompt) const
{
    return runAppleScript(m_options.osascriptPath, elevatedScriptSource(command, prompt));
}

PkexecRunner::PkexecRunner() : PkexecRunner(Options{}) {}

PkexecRunner::PkexecRunner(Options options) : m_options(std::move(options)) {}

QCoro::Task<ShellOutcome> PkexecRunner::run(QString command, QString /*prompt*/) const
{
    return runPkexec(m_options.pkexecPath, m_options.shellPath, std::move(command));
}

std::unique_ptr<ShellRunner> defaultShellRunner()
{
#ifdef Q_OS_MACOS
    return std::make_unique<AppleScriptRunner>();
#else
    return std::make_unique<PkexecRunner>();
#endif
}

} // namespace quorvane

#include "shell_runner.moc"
