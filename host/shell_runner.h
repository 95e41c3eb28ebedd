#pragma once

// Runs one shell command line with administrator rights as a child process, without blocking the
// event loop. macOS asks through osascript (the system's own authentication dialog shows the
// prompt); Linux through pkexec (the desktop's authentication agent asks; it cannot show our
// prompt). Tool paths are options so tests can point them at stand-in tools.

#include <QProcessEnvironment>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace quorvane {

struct ShellOutcome {
    enum class Kind {
        Success,          // the command ran and exited with status 0
        ScriptInitFailed, // the elevation tool could not be started, or refused the script itself
        ShellFailed,      // authentication failed or was cancelled, or the command failed
    };
    Kind kind = Kind::ShellFailed;
    QString output;                      // Success: the command's standard output
    std::optional<QString> errorMessage; // ShellFailed: the tool's own message, when it gave one

    static ShellOutcome success(QString output) { return {Kind::Success, std::move(output), std::nullopt}; }
    static ShellOutcome scriptInitFailed() { return {Kind::ScriptInitFailed, {}, std::nullopt}; }
    static ShellOutcome shellFailed(std::optional<QString> message)
    {
        return {Kind::ShellFailed, {}, std::move(message)};
    }
};

class ShellRunner
{
public:
    virtual ~ShellRunner() = default;
    // The task keeps its own copies: the runner may be destroyed while the command runs.
    virtual QCoro::Task<ShellOutcome> run(QString command, QString prompt) const = 0;
};

// The environment every elevated helper starts with, whatever the app's own holds: PATH of the
// system's folders, LANG and HOME. A variable that the person's session set (PERL5OPT, PS4 with
// SHELLOPTS, BASH_ENV, DYLD_INSERT_LIBRARIES) must not reach a process that runs as root.
QProcessEnvironment elevatedHelperEnvironment();

// The AppleScript statement of the elevated command, escaped for AppleScript string literals.
QString appleScriptEscape(const QString& text);
QString elevatedScriptSource(const QString& command, const QString& prompt);

// `osascript` with SOURCE on its standard input (osascript reads the script there when it is given
// no arguments), so the command line never shows in its arguments. Its result line (minus osascript's newline) is the output; the
// "execution error: MESSAGE (NUMBER)" it prints on failure gives the message, so cancelling the
// dialog gives "User canceled.". A tool that cannot start, or a "syntax error", is
// ScriptInitFailed.
class AppleScriptRunner final : public ShellRunner
{
public:
    struct Options {
        QString osascriptPath = QStringLiteral("/usr/bin/osascript");
    };
    AppleScriptRunner();
    explicit AppleScriptRunner(Options options);
    QCoro::Task<ShellOutcome> run(QString command, QString prompt) const override;

private:
    Options m_options;
};

// `pkexec SHELL -c COMMAND`. The output loses one trailing newline, as AppleScript's does. A
// dismissed authentication dialog gives "User canceled."; other failures give pkexec's or the
// command's error text, or "The command exited with a non-zero status." when there is none.
class PkexecRunner final : public ShellRunner
{
public:
    struct Options {
        QString pkexecPath = QStringLiteral("/usr/bin/pkexec");
        QString shellPath = QStringLiteral("/bin/sh");
    };
    PkexecRunner();
    explicit PkexecRunner(Options options);
    QCoro::Task<ShellOutcome> run(QString command, QString prompt) const override;

private:
    Options m_options;
};

// AppleScript on macOS, pkexec elsewhere.
std::unique_ptr<ShellRunner> defaultShellRunner();

} // namespace quorvane
