/*
 * Tests the host's side of a channel that runs shell commands with administrator rights, through
 * osascript or pkexec. ShellFixture puts an ElevatedShell on a messenger and calls its "run"
 * method from the other end, so a test sees what a real caller gets: text, or an error code and
 * message. A counting runner serves where nothing may be run; elsewhere the real runners start
 * small programs in place of the system tools. The tests cover the checking of arguments, quoting,
 * the fixed environment, failures and the order of calls.
 */
#include "channel_await.h"

#include "host/elevated_shell.h"
#include "host/shell_runner.h"
#include "peers/stand_in_wrapper.h"
#include "toolkit/channel/binary_messenger.h"
#include "toolkit/channel/method_channel.h"

#include <QCborMap>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace quorvane;
using toolkit::BinaryMessenger;
using toolkit::MethodChannel;
using toolkit::MethodResult;

namespace {

const QString standIns = QStringLiteral(STAND_INS_DIR);

// Counts calls; used where the handler must not run anything.
class CountingRunner final : public ShellRunner
{
public:
    // The counter belongs to the test, because the runner itself is moved into the shell and is
    // out of reach after that. The pointer also lets the const run method count.
    explicit CountingRunner(int* calls) : m_calls(calls) {}
    // This is not a coroutine, so the count goes up at the call itself, even if nobody awaits the
    // task it returns.
    QCoro::Task<ShellOutcome> run(QString, QString) const override
    {
        ++*m_calls;
        return ready();
    }

private:
    static QCoro::Task<ShellOutcome> ready() { co_return ShellOutcome::success(QString()); }
    int* m_calls;
};

// Any kind other than "osascript" gives the pkexec runner, so a misspelt kind in a table row would
// test the wrong one without an error. The pkexec runner also needs the shell that is to run the
// command.
std::unique_ptr<ShellRunner> makeRunner(const QString& kind, const QString& tool)
{
    if (kind == QLatin1String("osascript"))
        return std::make_unique<AppleScriptRunner>(AppleScriptRunner::Options{tool});
    return std::make_unique<PkexecRunner>(PkexecRunner::Options{tool, QStringLiteral("/bin/sh")});
}

// A host messenger with the channel installed, and the library's side of the channel.
struct ShellFixture {
    // The order of these members matters. The channel holds a pointer to the messenger, so the
    // messenger is built first and destroyed last.
    BinaryMessenger messenger;
    ElevatedShell shell;
    MethodChannel channel{&messenger, ElevatedShell::channelName()};

    explicit ShellFixture(std::unique_ptr<ShellRunner> runner) : shell(std::move(runner)) { shell.install(&messenger); }

    // Makes a well-formed call and waits up to 10 s for the answer. The return value is empty if
    // none came, so tests check it before they read the result.
    std::optional<MethodResult> run(const QString& command, const QString& prompt = QStringLiteral("Install"))
    {
        return testing::await(channel.invokeMethod(QStringLiteral("run"), QCborMap{{QStringLiteral("command"), command},
                                                                                   {QStringLiteral("prompt"), prompt}}),
                              10000);
    }
};

// Awaits one call and notes its answer together with the tick count at that moment. The task is
// taken by value, so it lives as long as this coroutine; the list and the counter are the caller's
// and must stay alive until the answer is in. A failure is recorded by its message, which then
// shows up in the comparison.
QCoro::Task<> recordAnswer(QCoro::Task<MethodResult> call, QList<std::pair<QString, int>>* answers, const int* ticks)
{
    const MethodResult result = co_await call;
    answers->append({result.isSuccess() ? result.value.toString() : result.message, *ticks});
}

// A missing file gives a marker instead of empty text, so that "was not written" and "was written
// empty" look different in a failure.
QString readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

} // namespace

class TestElevatedShell final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void otherMethodsAreNotImplemented()
    {
        int calls = 0;
        ShellFixture f(std::make_unique<CountingRunner>(&calls));
        // The arguments are valid, so the capital letter in "Run" is the one reason to refuse:
        // method names are matched by case.
        const auto result = testing::await(
            f.channel.invokeMethod(QStringLiteral("Run"), QCborMap{{QStringLiteral("command"), QStringLiteral("true")},
                                                                   {QStringLiteral("prompt"), QStringLiteral("p")}}));
        QVERIFY(result && result->isNotImplemented());
        QCOMPARE(calls, 0);
    }

    void malformedArgumentsAreBadArgs_data()
    {
        QTest::addColumn<QCborValue>("arguments");
        const QString command = QStringLiteral("command");
        const QString prompt = QStringLiteral("prompt");
        // A default QCborValue is undefined, which is a different value from the null in the next
        // row. Both have to be refused.
        QTest::newRow("no arguments") << QCborValue();
        QTest::newRow("null") << QCborValue(QCborValue::Null);
        QTest::newRow("not a map") << QCborValue(QStringLiteral("echo hi"));
        // Command and prompt are fine here. The extra entry with the number 1 as its key is enough
        // to refuse the whole map.
        QTest::newRow("a key that is not text")
            << QCborValue(QCborMap{{command, QStringLiteral("true")}, {prompt, QStringLiteral("p")}, {1, 2}});
        QTest::newRow("missing command") << QCborValue(QCborMap{{prompt, QStringLiteral("p")}});
        QTest::newRow("missing prompt") << QCborValue(QCborMap{{command, QStringLiteral("true")}});
        QTest::newRow("command a number") << QCborValue(QCborMap{{command, 42}, {prompt, QStringLiteral("p")}});
        QTest::newRow("prompt a number") << QCborValue(QCborMap{{command, QStringLiteral("true")}, {prompt, 7}});
        // CBOR has separate types for bytes and text. The bytes spell a valid command but are not
        // converted, just as the numbers in the rows above are not.
        QTest::newRow("command as bytes")
            << QCborValue(QCborMap{{command, QByteArray("true")}, {prompt, QStringLiteral("p")}});
    }
    void malformedArgumentsAreBadArgs()
    {
        QFETCH(QCborValue, arguments);
        int calls = 0;
        ShellFixture f(std::make_unique<CountingRunner>(&calls));
        const auto result = testing::await(f.channel.invokeMethod(QStringLiteral("run"), arguments));
        QVERIFY(result && result->isError());
        // All the rows expect the same code and message, whichever part is wrong, and the counter
        // at the end shows that the runner was not reached.
        QCOMPARE(result->code, QStringLiteral("bad_args"));
        QCOMPARE(result->message, QStringLiteral("Missing command/prompt"));
        QVERIFY(result->details.isUndefined());
        QCOMPARE(calls, 0);
    }

    void scriptSourceIsEscaped_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QString>("source");
        QTest::newRow("plain") << QStringLiteral("echo hi") << QStringLiteral("Install")
                               << QStringLiteral("do shell script \"echo hi\" with administrator privileges "
                                                 "with prompt \"Install\"");
        // Without the C++ escapes the command is printf "%s\n" 'a'. In the AppleScript string its
        // backslash becomes two and its double quotes get one each, while single quotes mean
        // nothing there and stay as they are.
        QTest::newRow("quotes and backslashes")
            << QStringLiteral("printf \"%s\\n\" 'a'") << QStringLiteral("Say \"yes\"")
            << QStringLiteral("do shell script \"printf \\\"%s\\\\n\\\" 'a'\" with administrator privileges "
                              "with prompt \"Say \\\"yes\\\"\"");
        // Backslashes are doubled before quotes are escaped, never after.
        QTest::newRow("backslash before a quote")
            << QStringLiteral("\\\"") << QString()
            << QStringLiteral("do shell script \"\\\\\\\"\" with administrator privileges with prompt \"\"");
    }
    // The last row fixes the order of the two replacements. Its command is a backslash and a
    // quote. Doubling the backslash first and then escaping the quote gives three backslashes and
    // a quote, which reads back as the original. The other way round gives four backslashes and a
    // bare quote, which would end the string early and leave the rest as script.
    void scriptSourceIsEscaped()
    {
        QFETCH(QString, command);
        QFETCH(QString, prompt);
        QFETCH(QString, source);
        QCOMPARE(elevatedScriptSource(command, prompt), source);
    }

    // The rows name the runner and the program it starts. Two later tests use this same table, so
    // a row added here runs in those as well.
    void commandReachesTheShellUnchanged_data()
    {
        QTest::addColumn<QString>("runner");
        QTest::addColumn<QString>("tool");
        QTest::newRow("osascript") << QStringLiteral("osascript") << standIns + QStringLiteral("/osascript");
        QTest::newRow("pkexec") << QStringLiteral("pkexec") << standIns + QStringLiteral("/pkexec");
    }
    void commandReachesTheShellUnchanged()
    {
        QFETCH(QString, runner);
        QFETCH(QString, tool);
        QTemporaryDir dir;
        const QString received = dir.filePath(QStringLiteral("received"));
        const QString promptFile = dir.filePath(QStringLiteral("prompt"));
        // The tool starts with a fixed environment: its wrapper tells it where to put the prompt.
        tool = standins::wrap(dir.filePath(QStringLiteral("tools")), tool, dir.filePath(QStringLiteral("control")),
                              {{QStringLiteral("STAND_IN_PROMPT_FILE"), promptFile}});

        // The shell writes the here-document's body as it got it, so any change on the way shows.
        const QString body = QStringLiteral("He said \"hi\" \\ C:\\new\\table 'single' $HOME `id` \\\\ \\\" done");
        // The quotes around 'END' stop the shell from expanding the body, so $HOME and `id` must
        // arrive as written. The last line does the opposite: $((1+1)) has to be worked out, which
        // proves that a shell ran the text.
        const QString command = QStringLiteral("cat > '") + received + QStringLiteral("' <<'END'\n") + body +
                                QStringLiteral("\nEND\nprintf '%s\\n' \"ok $((1+1))\"");
        const QString prompt = QStringLiteral("Quorvane wants to \"install\" C:\\VPN");

        ShellFixture f(makeRunner(runner, tool));
        const auto result = f.run(command, prompt);
        QVERIFY(result);
        QVERIFY2(result->isSuccess(), qPrintable(result->message));
        // printf ends its output with a newline and the expected value has none, so the newline at
        // the end of the output is removed.
        QCOMPARE(result->value, QCborValue(QStringLiteral("ok 2")));
        // The here-document ends its last line with a newline of its own, hence the one added to
        // the body.
        QCOMPARE(readFile(received), body + QLatin1Char('\n'));
        // The prompt is part of the AppleScript statement, so its quotes and backslash must
        // survive the same escaping as the command. For pkexec it is not compared.
        if (runner == QLatin1String("osascript"))
            QCOMPARE(readFile(promptFile), prompt);
    }

    // Whatever the app's environment holds, the helper and the command see only PATH, LANG and HOME
    // (and what the shell itself sets).
    void helpersStartWithAFixedEnvironment_data() { commandReachesTheShellUnchanged_data(); }
    void helpersStartWithAFixedEnvironment()
    {
        QFETCH(QString, runner);
        QFETCH(QString, tool);
        // These names change how perl, shells or the dynamic loader behave, or stand for private
        // data of the app. One that got through to a command run as root would take effect there.
        const QStringList hostile{QStringLiteral("PERL5OPT"),   QStringLiteral("PERL5LIB"),
                                  QStringLiteral("PS4"),        QStringLiteral("SHELLOPTS"),
                                  QStringLiteral("BASH_ENV"),   QStringLiteral("ENV"),
                                  QStringLiteral("LD_PRELOAD"), QStringLiteral("DYLD_INSERT_LIBRARIES"),
                                  QStringLiteral("IFS"),        QStringLiteral("QUORVANE_SECRET")};
        for (const QString& name : hostile)
            qputenv(name.toUtf8().constData(), "/tmp/hostile");
        // LANG is the exception that must get through. The value is an unusual one, so the check
        // at the end cannot pass on a built-in default.
        qputenv("LANG", "el_GR.UTF-8");
        ShellFixture f(makeRunner(runner, tool));
        const auto result = f.run(QStringLiteral("/usr/bin/env"));
        // The variables are removed before the first check, because a failing QVERIFY leaves the
        // function at once and would keep them set for the tests that follow.
        for (const QString& name : hostile)
            qunsetenv(name.toUtf8().constData());
        QVERIFY(result);
        QVERIFY2(result->isSuccess(), qPrintable(result->message));
        QStringList names;
        QString path;
        // osascript's stand-in gives the lines back joined by carriage returns, as osascript does.
        for (const QString& line :
             result->value.toString().split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
            // Keeps the part before the first equals sign, so a value that contains one itself
            // does no harm.
            names << line.section(u'=', 0, 0);
            if (line.startsWith(QLatin1String("PATH=")))
                path = line.mid(5);
        }
        // PWD is set by the shell, not passed on by the runner. The sort is needed because env
        // prints in no fixed order.
        names.removeAll(QStringLiteral("PWD"));
        names.sort();
        QCOMPARE(names, (QStringList{QStringLiteral("HOME"), QStringLiteral("LANG"), QStringLiteral("PATH")}));
        // The path is a fixed list and not the app's own PATH, so a directory the user has added
        // cannot supply a program to the elevated command.
        QCOMPARE(path, QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
        QCOMPARE(elevatedHelperEnvironment().value(QStringLiteral("LANG")), QStringLiteral("el_GR.UTF-8"));
    }

    // The statement goes to osascript on its standard input, all of it even when it is far longer
    // than a pipe holds; wc stands in for osascript and counts what it read.
    void longStatementReachesOsascriptWhole()
    {
        // With no file named, wc reads its standard input to the end and prints lines, words and
        // bytes.
        ShellFixture f(makeRunner(QStringLiteral("osascript"), QStringLiteral("/usr/bin/wc")));
        // A pipe on Linux holds 65536 bytes by default. The 300000 letters fill it several times
        // over, so the runner has to go on writing while the tool reads.
        const QString command = QStringLiteral("printf '%s' '") + QString(300000, u'a') + QStringLiteral("'");
        const auto result = f.run(command, QStringLiteral("Install"));
        QVERIFY(result);
        QVERIFY2(result->isSuccess(), qPrintable(result->message));
        const QStringList counts = result->value.toString().split(u' ', Qt::SkipEmptyParts);
        // Index 2 is the byte count, compared with the UTF-8 size of the full statement. If there
        // were fewer than three numbers, value would give empty text, which counts as 0 and fails
        // the comparison.
        QCOMPARE(counts.value(2).toLongLong(),
                 elevatedScriptSource(command, QStringLiteral("Install")).toUtf8().size());
    }

    void commandThatPrintsNothingGivesEmptyText_data() { commandReachesTheShellUnchanged_data(); }
    void commandThatPrintsNothingGivesEmptyText()
    {
        QFETCH(QString, runner);
        QFETCH(QString, tool);
        ShellFixture f(makeRunner(runner, tool));
        const auto result = f.run(QStringLiteral("true"));
        QVERIFY(result && result->isSuccess());
        // This check is needed before the next one: toString gives an empty string for a value of
        // another type too, so undefined or null would pass unnoticed.
        QVERIFY(result->value.isString());
        QCOMPARE(result->value.toString(), QString());
    }

    void failures_data()
    {
        QTest::addColumn<QString>("runner");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        // The message goes to standard error, which is where the runner must look for it; status 3
        // just marks the command as failed.
        const QString failing = QStringLiteral("echo 'no space left' >&2; exit 3");
        const QString silent = QStringLiteral("exit 4");
        const QString shellFailed = QStringLiteral("shell_failed");
        QTest::newRow("osascript: dialog cancelled")
            << QStringLiteral("osascript") << standIns + QStringLiteral("/osascript_cancel") << QStringLiteral("true")
            << shellFailed << QStringLiteral("User canceled.");
        // The two tools report a closed dialog in different ways, yet the caller gets the same
        // code and text, so it needs no case of its own for each platform.
        QTest::newRow("pkexec: dialog dismissed")
            << QStringLiteral("pkexec") << standIns + QStringLiteral("/pkexec_dismissed") << QStringLiteral("true")
            << shellFailed << QStringLiteral("User canceled.");
        QTest::newRow("osascript: command fails")
            << QStringLiteral("osascript") << standIns + QStringLiteral("/osascript") << failing << shellFailed
            << QStringLiteral("no space left");
        QTest::newRow("pkexec: command fails") << QStringLiteral("pkexec") << standIns + QStringLiteral("/pkexec")
                                               << failing << shellFailed << QStringLiteral("no space left");
        // The command leaves no text to pass on, so the runner supplies a sentence of its own. The
        // message is not left empty.
        QTest::newRow("pkexec: command fails silently")
            << QStringLiteral("pkexec") << standIns + QStringLiteral("/pkexec") << silent << shellFailed
            << QStringLiteral("The command exited with a non-zero status.");
        // Only osascript's own compile error is a script that could not be made; a command's message
        // that holds the same words is the command's failure.
        QTest::newRow("osascript: a command that reports a syntax error")
            << QStringLiteral("osascript") << standIns + QStringLiteral("/osascript")
            << QStringLiteral("echo 'line 1: syntax error: unexpected end of file' >&2; exit 2") << shellFailed
            << QStringLiteral("line 1: syntax error: unexpected end of file");
        QTest::newRow("osascript: the statement does not compile")
            << QStringLiteral("osascript") << standIns + QStringLiteral("/osascript_syntax") << QStringLiteral("true")
            << QStringLiteral("script_init_failed") << QStringLiteral("Could not create AppleScript");
        // /bin/false fails without printing anything. Unlike a failed compile, this is reported as
        // shell_failed, with a general text.
        QTest::newRow("osascript: error without a message")
            << QStringLiteral("osascript") << QStringLiteral("/bin/false") << QStringLiteral("true") << shellFailed
            << QStringLiteral("Unknown AppleScript error");
        // A command that prints without end is stopped at the runner's cap, not read into memory.
        QTest::newRow("pkexec: endless output")
            << QStringLiteral("pkexec") << standIns + QStringLiteral("/pkexec") << QStringLiteral("exec cat /dev/zero")
            << shellFailed << QStringLiteral("The command printed far more than it should and was stopped.");
        QTest::newRow("osascript: tool missing")
            << QStringLiteral("osascript") << standIns + QStringLiteral("/no_such_tool") << QStringLiteral("true")
            << QStringLiteral("script_init_failed") << QStringLiteral("Could not create AppleScript");
        // A program that cannot be started gives the same code and message for both runners, so
        // the text speaks of AppleScript even for pkexec. Callers should go by the code.
        QTest::newRow("pkexec: tool missing")
            << QStringLiteral("pkexec") << standIns + QStringLiteral("/no_such_tool") << QStringLiteral("true")
            << QStringLiteral("script_init_failed") << QStringLiteral("Could not create AppleScript");
    }
    void failures()
    {
        QFETCH(QString, runner);
        QFETCH(QString, tool);
        QFETCH(QString, command);
        QFETCH(QString, code);
        QFETCH(QString, message);
        ShellFixture f(makeRunner(runner, tool));
        const auto result = f.run(command);
        QVERIFY(result && result->isError());
        QCOMPARE(result->code, code);
        QCOMPARE(result->message, message);
        QVERIFY(result->details.isUndefined());

        // The channel keeps serving after a failure: the same call fails the same way, and where the
        // tool itself works, the next command succeeds.
        const auto again = f.run(command);
        QVERIFY(again && again->isError());
        QCOMPARE(again->code, code);
        QCOMPARE(again->message, message);
        // The slash in the comparison matters: it picks the two programs that really run a
        // command, while osascript_cancel, pkexec_dismissed and the missing tool fail on whatever
        // they are given.
        if (tool.endsWith(QLatin1String("/osascript")) || tool.endsWith(QLatin1String("/pkexec"))) {
            const auto next = f.run(QStringLiteral("true"));
            QVERIFY(next && next->isSuccess());
        }
    }

    void callsAreServedOneAtATimeInOrder()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("log"));
        ShellFixture f(makeRunner(QStringLiteral("pkexec"), standIns + QStringLiteral("/pkexec")));

        int ticks = 0;
        QTimer ticker;
        // The ticker fires from the event loop, so its count stands still whenever something
        // blocks the thread.
        connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
        ticker.start(10);

        const auto args = [&](const QString& command) {
            return QCborMap{{QStringLiteral("command"), command}, {QStringLiteral("prompt"), QStringLiteral("p")}};
        };
        // Each answer is recorded as it arrives, with the ticks counted so far.
        QList<std::pair<QString, int>> answers;
        QElapsedTimer clock;
        clock.start();
        // Neither of these two calls is waited for here, so the second is made while the first
        // command is still asleep. That overlap is what the test needs.
        recordAnswer(
            f.channel.invokeMethod(
                QStringLiteral("run"),
                args(QStringLiteral("echo first-start >> '%1'; sleep 0.3; echo first-end >> '%1'; echo one").arg(log))),
            &answers, &ticks);
        recordAnswer(f.channel.invokeMethod(QStringLiteral("run"),
                                            args(QStringLiteral("echo second-start >> '%1'; echo two").arg(log))),
                     &answers, &ticks);

        // Keeps the event loop turning until both answers are in, for at most 10 s.
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
        QCOMPARE(answers.at(0).first, QStringLiteral("one"));
        QCOMPARE(answers.at(1).first, QStringLiteral("two"));
        // The second command has no delay of its own, so if it ran beside the first, its line
        // would land before first-end. Both commands append to the file, so the lines show the
        // true order.
        QCOMPARE(readFile(log), QStringLiteral("first-start\nfirst-end\nsecond-start\n"));
        // The first command sleeps for 0.3 s, so a shorter total would mean that it was not waited
        // for. In that time a 10 ms timer can fire about 30 times, and the next check asks for 10,
        // which leaves room for a busy machine.
        QVERIFY(clock.elapsed() >= 300);
        // The loop kept turning while the first command slept.
        QVERIFY2(answers.at(0).second >= 10, qPrintable(QString::number(answers.at(0).second)));
    }
};

// The runners and coroutines need an event loop but no display, and the QCoreApplication made here
// gives them that.
QTEST_GUILESS_MAIN(TestElevatedShell)
#include "tst_elevated_shell.moc"
