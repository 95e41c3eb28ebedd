#include "host/shell_runner.h"

#include "toolkit/process_runner.h"

#include <QFile>
#include <QRegularExpression>

#include <pwd.h>
#include <unistd.h>

namespace quorvane {

namespace {

struct ProcessResult {
    bool started = false;
    bool crashed = false;
    // Stopped by the runner: past its time limit or its output cap.
    std::optional<QString> stopped;
    int exitCode = -1;
    QString standardOutput;
    QString standardError;
};

// An elevated command waits for a person at the password dialog and then for the installer, which
// takes minutes on a slow Mac; only a hang is cut short.
constexpr std::chrono::minutes elevatedCommandLimit{30};

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                      std::optional<QByteArray> input = std::nullopt)
{
    toolkit::ProcessRequest request;
    request.program = std::move(program);
    request.arguments = std::move(arguments);
    request.environment = elevatedHelperEnvironment();
    request.input = std::move(input);
    request.timeout = elevatedCommandLimit;
    auto running = toolkit::runProcess(std::move(request));
    const toolkit::ProcessOutcome outcome = co_await running;
    ProcessResult r;
    r.started = outcome.started;
    r.crashed = outcome.crashed;
    if (outcome.overCap)
        r.stopped = QStringLiteral("The command printed far more than it should and was stopped.");
    else if (outcome.timedOut)
        r.stopped = QStringLiteral("The command did not end within %1 minutes and was stopped.")
                        .arg(elevatedCommandLimit.count());
    r.exitCode = outcome.exitCode;
    r.standardOutput = QString::fromUtf8(outcome.standardOutput);
    r.standardError = QString::fromUtf8(outcome.standardError);
    co_return r;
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
    if (r.stopped)
        co_return ShellOutcome::shellFailed(r.stopped);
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
    if (r.stopped)
        co_return ShellOutcome::shellFailed(r.stopped);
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
