// The one runner every program goes through: its cap, its time limit, what it hands back, and the
// parsers of what programs print, which must not stall on a line of megabytes.

#include "app/services/mac_vendor.h"
#include "app/services/tailscale_service.h"
#include "app/services/vpn_client.h"
#include "app/services/vpn_package.h"
#include "toolkit/process_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

// Turns the event loop by hand until the task has delivered its value, and gives nullopt when the
// limit passes first. The default of 20 s is longer than the 10 s that shell() allows a program,
// so the runner's own time limit is the one that strikes first.
template <typename T> std::optional<T> awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 20s)
{
    std::optional<T> result;
    QCoro::connect(std::move(task), qApp, [&result](T value) { result = std::move(value); });
    QElapsedTimer clock;
    clock.start();
    while (!result && clock.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return result;
}

// kB from /proc/self/status.
qint64 statusKb(const char* field)
{
    // The caller passes the field with its colon. From "VmRSS:   5120 kB" the name is cut off, the
    // blanks are trimmed and the first word gives 5120. A file that does not open or a field that
    // is not there gives -1.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Scripts that end in a long-running program start it with `exec`, so that it replaces the shell
// and a kill reaches the program itself instead of a shell with a child.
toolkit::ProcessRequest shell(const QString& script, std::chrono::milliseconds timeout = 10s)
{
    toolkit::ProcessRequest request;
    request.program = QStringLiteral("/bin/sh");
    request.arguments = {QStringLiteral("-c"), script};
    request.timeout = timeout;
    return request;
}

// The longest the UI thread may spend on one step: half a frame at 60 Hz.
constexpr qint64 halfFrameNs = 8'000'000;

// Takes the best of three rounds, since other load on the machine can only add time. The work runs
// three times, so it must be repeatable; the callers overwrite their result on each round.
template <typename F> qint64 fastestNs(F&& work)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer clock;
        clock.start();
        work();
        best = std::min(best, clock.nsecsElapsed());
    }
    return best;
}

} // namespace

// Real programs are started throughout, mostly small shell scripts, and many tests check the time
// taken as well as the result: a runner or parser that is right but slow fails here.
class TestProcessRunner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A logout, a shutdown or `kill` ends the program through its quit: the key's file goes and
    // the program it waits for ends with it, within a second.
    void aTerminationSignalEndsTheProgramThroughItsQuit_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("TERM") << int(SIGTERM);
        QTest::newRow("HUP") << int(SIGHUP);
        QTest::newRow("INT") << int(SIGINT);
    }
    // The signal goes to a separate probe program, as it would otherwise end the test itself. The
    // probe prints the path of its key file as its first line, and the process id of the program
    // it waits for appears in child.pid.
    void aTerminationSignalEndsTheProgramThroughItsQuit()
    {
        QFETCH(int, signal);
        QTemporaryDir dir;
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QProcess probe;
        probe.start(QStringLiteral(QUIT_PROBE), {dir.path()});
        QVERIFY(probe.waitForStarted());
        QVERIFY(probe.waitForReadyRead(10000));
        const QString key = QString::fromLocal8Bit(probe.readLine()).trimmed();
        QVERIFY(QFileInfo::exists(key));
        const QString childFile = dir.filePath(QStringLiteral("child.pid"));
        // Waits for content, not for the file's existence: a file can be there for a moment before
        // the number is written to it.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(childFile).size() > 0, 10000);
        QFile pidFile(childFile);
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t child = pid_t(pidFile.readAll().trimmed().toInt());
        QVERIFY(child > 0);
        // The signals' socket is the app's own: a program it starts holds none of its sockets.
        const auto sockets = [](qint64 pid) {
            QSet<QString> found;
            const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
            // The entries are links, and a socket's link leads to no real path. QDir lists such
            // dangling links only with the System filter.
            for (const QString& fd : QDir(fds).entryList(QDir::System | QDir::NoDotAndDotDot)) {
                char link[128] = {};
                // readlink() adds no terminator, so the buffer starts as zeros and its last byte
                // is held back. The target has the form "socket:[12345]"; the number names the
                // socket itself, so the same text in two processes means that they share it.
                if (::readlink(QFile::encodeName(fds + u'/' + fd).constData(), link, sizeof link - 1) > 0 &&
                    QByteArray(link).startsWith("socket:"))
                    found << QString::fromLatin1(link);
            }
            return found;
        };
        const QSet<QString> own = sockets(probe.processId());
        // An empty set would let the next check pass without having compared anything.
        QVERIFY(!own.isEmpty());
        QVERIFY(!own.intersects(sockets(child)));

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(probe.processId()), signal), 0);
        QVERIFY(probe.waitForFinished(5000));
        // A signal that nobody handled would show as CrashExit; a normal exit with 0 means that
        // the program left through its own quit.
        QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY(!QFileInfo::exists(key));
        // The folder that held the key has to go too, not just the key.
        QVERIFY(!QFileInfo::exists(QFileInfo(key).path()));
        // Gone, or a zombie waiting for whoever reaps orphans here.
        const auto running = [child] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray line = stat.readAll();
            // The state letter follows the name in brackets, and a name may itself hold blanks and
            // brackets, hence the search from the end. In "4242 (sleep) Z 1" the last bracket is
            // at 11, so position 13 gives Z.
            return line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
        };
        // The child belongs to the probe, not to this process, so it cannot be waited for, only
        // looked at repeatedly.
        QTRY_VERIFY_WITH_TIMEOUT(!running(), 1000);
        // Measured from just before the signal, so the second covers the probe's quit and its
        // child's end together.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    }

    void anEndlessProgramIsStoppedAtTheCap()
    {
        // The peak is counted from here: the kernel resets it on request.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        QVERIFY(clear.open(QIODevice::WriteOnly));
        clear.write("5");
        clear.close();
        // The base for the growth measured at the end; the peak has just been reset, so earlier
        // tests do not count towards it.
        const qint64 before = statusKb("VmRSS:");
        QElapsedTimer clock;
        clock.start();
        toolkit::ProcessRequest request = shell(QStringLiteral("exec cat /dev/zero"));
        request.outputCap = 256 * 1024;
        const auto outcome = awaitTask(toolkit::runProcess(std::move(request)));
        QVERIFY(outcome);
        // Far below the 10 s that shell() allows, so it was the cap that stopped the program and
        // not the clock.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(outcome->started);
        QVERIFY(outcome->overCap);
        QVERIFY(!outcome->timedOut);
        // What was read up to the cap is handed back, cut to the exact byte: 262144 of them.
        QCOMPARE(outcome->standardOutput.size(), 256 * 1024);
        // The peak and not the current size, because a buffer that grew and was freed again would
        // leave no trace in the latter. The bound of 4096 kB is sixteen times the cap.
        const qint64 peakGrowth = statusKb("VmHWM:") - before;
        QVERIFY2(peakGrowth < 4 * 1024, qPrintable(QStringLiteral("%1 kB").arg(peakGrowth)));
    }

    void bothStreamsCountTowardsTheCap()
    {
        // Each stream prints 3000 bytes and stays below 4000 alone; only the sum of 6000 passes
        // the cap.
        toolkit::ProcessRequest request = shell(QStringLiteral("head -c 3000 /dev/zero; head -c 3000 /dev/zero >&2"));
        request.outputCap = 4000;
        const auto outcome = awaitTask(toolkit::runProcess(std::move(request)));
        QVERIFY(outcome);
        QVERIFY(outcome->overCap);
        // Only the sum is certain. How the 4000 bytes divide between the streams depends on which
        // of them is read first.
        QCOMPARE(outcome->standardOutput.size() + outcome->standardError.size(), 4000);
    }

    // Output of exactly the cap is whole; one byte more is past it.
    void theCapsBoundary_data()
    {
        QTest::addColumn<int>("printed");
        QTest::addColumn<bool>("overCap");
        QTest::newRow("at the cap") << 4000 << false;
        QTest::newRow("one byte past it") << 4001 << true;
    }
    void theCapsBoundary()
    {
        QFETCH(int, printed);
        QFETCH(bool, overCap);
        toolkit::ProcessRequest request = shell(QStringLiteral("head -c %1 /dev/zero").arg(printed));
        request.outputCap = 4000;
        const auto outcome = awaitTask(toolkit::runProcess(std::move(request)));
        QVERIFY(outcome);
        QCOMPARE(outcome->overCap, overCap);
        // The same size in both rows: the 4001st byte is dropped, and overCap is the only sign
        // that it existed.
        QCOMPARE(outcome->standardOutput.size(), 4000);
    }

    void aProgramPastItsLimitIsKilled()
    {
        QElapsedTimer clock;
        clock.start();
        const auto outcome =
            awaitTask(toolkit::runProcess(shell(QStringLiteral("echo started; exec sleep 30"), 300ms)));
        QVERIFY(outcome);
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(outcome->timedOut);
        QVERIFY(!outcome->overCap);
        // What was printed before the kill is still handed back.
        QCOMPARE(outcome->standardOutput, QByteArray("started\n"));
    }

    void aNormalRunGivesItsInputOutputsAndStatus()
    {
        // `cat` ends only when its input does, so a run that finishes shows that the runner closes
        // the pipe after writing "hello".
        toolkit::ProcessRequest request = shell(QStringLiteral("cat; echo said >&2; exit 3"));
        request.input = QByteArray("hello");
        const auto outcome = awaitTask(toolkit::runProcess(std::move(request)));
        QVERIFY(outcome);
        QVERIFY(outcome->started && !outcome->timedOut && !outcome->overCap && !outcome->crashed);
        // A non-zero status is an ordinary result: it sets none of the failure flags checked
        // above.
        QCOMPARE(outcome->exitCode, 3);
        QCOMPARE(outcome->standardOutput, QByteArray("hello"));
        QCOMPARE(outcome->standardError, QByteArray("said\n"));

        // Without input the program reads the end at once rather than wait on a pipe of ours.
        const auto reading = awaitTask(toolkit::runProcess(shell(QStringLiteral("cat; echo done"), 2s)));
        QVERIFY(reading);
        QVERIFY(!reading->timedOut);
        QCOMPARE(reading->standardOutput, QByteArray("done\n"));

        // A program that cannot be started still yields an outcome, with started false and a
        // reason in errorString, so callers need not catch anything.
        toolkit::ProcessRequest missing;
        missing.program = QStringLiteral("/nonexistent/tool");
        const auto notStarted = awaitTask(toolkit::runProcess(std::move(missing)));
        QVERIFY(notStarted);
        QVERIFY(!notStarted->started);
        QVERIFY(!notStarted->errorString.isEmpty());
    }

    void aFailureTextIsShortWhateverTheProgramPrinted_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("text");
        // A 20 MB line with exit 1: stopped at the cap, the text says so.
        QTest::newRow("a flood") << QStringLiteral("head -c 20000000 /dev/zero | tr '\\0' a; exit 1")
                                 << QStringLiteral("it printed far more than it should and was stopped");
        // Under the cap but no message of the program's: the status is the reason.
        QTest::newRow("one line of 200 KB")
            << QStringLiteral("head -c 200000 /dev/zero | tr '\\0' a; exit 1") << QStringLiteral("exit status 1");
        QTest::newRow("its own words") << QStringLiteral("echo 'backend error: not allowed' >&2; exit 1")
                                       << QStringLiteral("backend error: not allowed");
        // printf repeats its format for each of the 150 arguments and `%.0s` prints none of the
        // argument, which makes 600 characters. The expected text is built from 75 repeats, or 300
        // characters, so failureTextChars can be 301 at most before first() asks for more than
        // there is.
        QTest::newRow("a long message is cut")
            << QStringLiteral("printf 'why %.0s' $(seq 1 150); echo; exit 1")
            << QString(QStringLiteral("why ").repeated(75).first(toolkit::failureTextChars - 1) + QChar(0x2026));
    }
    void aFailureTextIsShortWhateverTheProgramPrinted()
    {
        QFETCH(QString, script);
        QFETCH(QString, text);
        const auto result =
            awaitTask(vpnclient::runTool(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}, 10s));
        QVERIFY(result);
        QString failure;
        // Only the making of the text is timed; the program's own run is over by now.
        const qint64 ns = fastestNs([&] { failure = vpnclient::toolFailureText(*result); });
        QCOMPARE(failure, text);
        // The limit includes the ellipsis.
        QVERIFY(failure.size() <= toolkit::failureTextChars);
        QVERIFY2(ns < halfFrameNs, qPrintable(QStringLiteral("%1 ms").arg(ns / 1e6)));
    }

    void theExcerptNeverSplitsACharacter()
    {
        QCOMPARE(toolkit::excerpt(u"short"), QStringLiteral("short"));
        // The limit of 4 counts the ellipsis, so three letters remain.
        QCOMPARE(toolkit::excerpt(u"abcdef", 4), QStringLiteral("abc") + QChar(0x2026));
        // "ab" then U+1F600 as a pair: a cut after its first half drops the whole character.
        const QString text = QStringLiteral("ab") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("cd");
        // The text is six UTF-16 units long. With 4 allowed, three are left beside the ellipsis:
        // a, b and half of the pair. The half is dropped, so the result has only three units, one
        // fewer than the limit.
        QCOMPARE(toolkit::excerpt(text, 4), QStringLiteral("ab") + QChar(0x2026));
    }

    // A file another user may have put in place of a bundle's Info.plist: read only when it is a
    // plain file within the bound, at once in every case (a FIFO used to block the window for ever).
    void filesOfOthersAreReadBoundedAndNeverThroughALink_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<bool>("read");
        QTest::newRow("a plain file") << QStringLiteral("file") << true;
        QTest::newRow("a link to a plain file") << QStringLiteral("link") << false;
        QTest::newRow("a FIFO") << QStringLiteral("fifo") << false;
        QTest::newRow("a link to a FIFO") << QStringLiteral("link to fifo") << false;
        QTest::newRow("a link to /dev/zero") << QStringLiteral("zero") << false;
        QTest::newRow("a folder") << QStringLiteral("folder") << false;
        QTest::newRow("past the bound") << QStringLiteral("large") << false;
        QTest::newRow("missing") << QStringLiteral("missing") << false;
    }
    void filesOfOthersAreReadBoundedAndNeverThroughALink()
    {
        QFETCH(QString, layout);
        QFETCH(bool, read);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("Info.plist"));
        const QString real = dir.filePath(QStringLiteral("real"));
        const auto write = [](const QString& file, const QByteArray& bytes) {
            QFile out(file);
            return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
        };
        const QByteArray plist("<plist><dict/></plist>");
        // Each row puts its own kind of thing at the path. "missing" matches no branch and leaves
        // nothing there; "large" is 1025 bytes, one past the bound of 1024 given below.
        if (layout == u"file")
            QVERIFY(write(path, plist));
        else if (layout == u"link")
            QVERIFY(write(real, plist) && QFile::link(real, path));
        else if (layout == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (layout == u"link to fifo")
            QVERIFY(::mkfifo(QFile::encodeName(real).constData(), 0600) == 0 && QFile::link(real, path));
        else if (layout == u"zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        else if (layout == u"folder")
            QVERIFY(QDir().mkpath(path));
        else if (layout == u"large")
            QVERIFY(write(path, QByteArray(1025, 'x')));
        // Opening a FIFO for reading normally blocks until a writer comes, and none comes here;
        // /dev/zero would never reach an end.
        QElapsedTimer clock;
        clock.start();
        const std::optional<QByteArray> content = vpnclient::readPlainFile(path, 1024);
        QVERIFY(clock.elapsed() < 1000);
        // A refusal is an empty optional and not empty bytes, so that a caller can tell it from an
        // empty file.
        QCOMPARE(content.has_value(), read);
        if (read)
            QCOMPARE(*content, plist);
    }

    // `status --json` is asked every second while the approval is awaited; an answer at its cap is
    // read, decoded and judged without the event loop stalling for more than half a frame.
    void aLongStatusAnswerDoesNotStallTheWindow()
    {
        QTemporaryDir dir;
        QByteArray answer("{\n  \"BackendState\": \"Running\",\n  \"Peer\": {\n");
        // Stops within 4096 bytes of the cap. The last line added and the closing text are much
        // shorter than that, so the answer stays whole and under the cap.
        while (answer.size() < vpnclient::statusOutputCap - 4096)
            answer += "    \"nodekey:0123456789abcdef\": {\"TailscaleIPs\": [\"100.101.102.103\"]},\n";
        // The last entry has no comma after it, which keeps the JSON valid.
        answer += "    \"last\": {}\n  }\n}\n";
        const QString answerFile = dir.filePath(QStringLiteral("status.json"));
        QFile file(answerFile);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(answer) == answer.size());
        file.close();
        const QString program = dir.filePath(QStringLiteral("client"));
        QFile script(program);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexec /bin/cat -- '" + QFile::encodeName(answerFile) + "'\n");
        // Closed before it is run: the text has to be on disk, and Linux refuses to execute a file
        // that is still open for writing.
        script.close();
        // The shell has to read the script as well as execute it, so both permissions are needed.
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));

        // The best of three rounds again, but of a value that fastestNs() cannot give: the longest
        // gap within a round, not its whole length.
        qint64 best = std::numeric_limits<qint64>::max();
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer sinceTick;
            qint64 longest = 0;
            int ticks = 0;
            QTimer ticker;
            ticker.setTimerType(Qt::PreciseTimer);
            // The timer is due every millisecond. If something holds the loop for 12 ms, the next
            // tick comes that late and the gap is recorded, so `longest` is the worst stall of the
            // round with the timer's own interval included.
            QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
                longest = std::max(longest, sinceTick.nsecsElapsed());
                sinceTick.restart();
                ++ticks;
            });
            TailscaleOptions options;
            options.clientCallTimeout = 10s;
            // Started before the timer, so that the first tick has a valid start to measure from.
            sinceTick.start();
            ticker.start(1);
            const auto probe = awaitTask(detail::probeService(options, program));
            // The tick after the end counts the last stretch too.
            // (QTRY_ sleeps between its looks; this waits only for the loop.)
            const int ticked = ticks;
            QElapsedTimer waited;
            waited.start();
            // Each pass sleeps until an event arrives, and the ticker provides one. Stopping it
            // before this loop would leave the last gap uncounted.
            while (ticks == ticked && waited.elapsed() < 1000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            ticker.stop();
            QVERIFY(probe);
            // The speed counts only if the answer was really decoded, so the status is checked
            // before the time is kept.
            QVERIFY(probe->status);
            QCOMPARE(probe->status->backendState, QStringLiteral("Running"));
            best = std::min(best, longest);
        }
        QVERIFY2(best < halfFrameNs, qPrintable(QStringLiteral("%1 ms").arg(best / 1e6)));
    }

    // A line of a mebibyte that nearly matches, then a good one: the long line is skipped within
    // half a frame and the good one is still read.
    void everyParserOfProgramOutputSkipsLongLines_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("systemextensionsctl") << QStringLiteral("sysext");
        QTest::newRow("the client's messages") << QStringLiteral("messages");
        QTest::newRow("arp") << QStringLiteral("arp");
        QTest::newRow("pkgutil") << QStringLiteral("pkgutil");
    }
    void everyParserOfProgramOutputSkipsLongLines()
    {
        QFETCH(QString, kind);
        // Counted in characters, and only for the padding; the text around it comes on top.
        const qsizetype size = 1024 * 1024;
        if (kind == u"sysext") {
            // The old row pattern tried every split of the blanks: a line of 256 KB took 12 s.
            const QString longLine =
                QStringLiteral("*\t*\tW5364U7YZB\tio.tailscale.ipn.macsys.network-extension (1/1)\t") +
                QString(size, u'\t') + u'x';
            const QString good = QStringLiteral("*\t*\tW5364U7YZB\tio.tailscale.ipn.macsys.network-extension "
                                                "(1.2/1.2)\tTailscale Network Extension\t[activated enabled]");
            const QString listing = longLine + u'\n' + good + u'\n';
            QList<vpnclient::SystemExtension> rows;
            const qint64 ns = fastestNs([&] { rows = vpnclient::parseSystemExtensions(listing); });
            // One row: the long line is left out altogether and not returned as a row with parts
            // missing.
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows.first().state, QStringLiteral("activated enabled"));
            QVERIFY2(ns < halfFrameNs, qPrintable(QStringLiteral("%1 ms").arg(ns / 1e6)));
        } else if (kind == u"messages") {
            // The long line opens with a proper date and time, so it cannot be dismissed by its
            // first characters. The expected failure is the second line without its time stamp.
            const QString output = QStringLiteral("2024/10/18 10:31:50 ") + QString(size, u'9') +
                                   QStringLiteral("\n2024/10/18 10:31:51 The Tailscale GUI failed to start\n");
            std::optional<QString> failure;
            const qint64 ns = fastestNs([&] { failure = vpnclient::startFailure(output); });
            QCOMPARE(failure.value_or(QString()), QStringLiteral("The Tailscale GUI failed to start"));
            QVERIFY2(ns < halfFrameNs, qPrintable(QStringLiteral("%1 ms").arg(ns / 1e6)));
        } else if (kind == u"arp") {
            // Endless beginnings of an address, none of them complete: a search that tries again
            // from every position does the most work on such a line.
            QString longLine;
            while (longLine.size() < size)
                longLine += QStringLiteral("1.2.3.");
            const QString output = longLine + QStringLiteral("\n? (10.0.0.5) at f4:b5:49:1:2:3 [ether] on eth0\n");
            ArpTable table;
            const qint64 ns = fastestNs([&] { table = detail::parseArpOutput(output); });
            // The good line also checks the normal form: upper case, with single digits padded, so
            // 1:2:3 becomes 01:02:03.
            QCOMPARE(table.mac(QStringLiteral("10.0.0.5")).value_or(QString()), QStringLiteral("F4:B5:49:01:02:03"));
            QVERIFY2(ns < halfFrameNs, qPrintable(QStringLiteral("%1 ms").arg(ns / 1e6)));
        } else {
            // No good line follows in this case, so the expected answer is no signature at all.
            // This last branch takes every kind not named above; a new row needs a branch of its
            // own before it.
            const QString output =
                QStringLiteral("Package \"Tailscale.pkg\":\n   Status: ") + QString(size, u'a') + QStringLiteral("\n");
            std::optional<detail::PkgutilSignature> signature;
            const qint64 ns = fastestNs([&] { signature = detail::parsePkgutilSignature(output); });
            QVERIFY(!signature);
            QVERIFY2(ns < halfFrameNs, qPrintable(QStringLiteral("%1 ms").arg(ns / 1e6)));
        }
    }
};

// No window is opened here, so a QCoreApplication is enough and no display is needed. It provides
// the event loop that awaitTask() turns and the qApp it connects to.
QTEST_GUILESS_MAIN(TestProcessRunner)
#include "tst_process_runner.moc"
