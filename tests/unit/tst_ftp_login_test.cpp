/*
 * Checks testFtpLogin, which connects to an FTP server, tries a user name and password and reports
 * success or a message, plus whether the local network seems to be blocked. Most cases script a
 * FakeFtpServer and compare both the result and the exact commands it received. The others cover
 * connections that never come about, a task its caller drops, and a real vsftpd, reached directly
 * or through a proxy that splits its replies. A fake server is given its script before it listens,
 * and its record is compared only after the client has finished with it.
 */
#include "app/services/ftp_login_test.h"

#include "peers/fake_ftp_server.h"
#include "peers/splitting_proxy.h"
#include "peers/vsftpd_fixture.h"
#include "skip_support.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>

using namespace quorvane;
using namespace ftptest;
using namespace std::chrono_literals;

namespace quorvane {
// QCOMPARE finds this by argument-dependent lookup, so it has to be in the namespace of
// FtpLoginTestResult. Without it a failed comparison could not show the two results. Qt Test frees
// the returned string.
char* toString(const FtpLoginTestResult& result)
{
    return QTest::toString(QStringLiteral("{ok=%1, message=\"%2\", localNetworkBlocked=%3}")
                               .arg(result.ok)
                               .arg(result.message)
                               .arg(result.localNetworkBlocked));
}
} // namespace quorvane

namespace {

using Setup = std::function<void(FakeFtpServer&)>;

// The 300 ms reply limit is spelled out in several expected messages, so changing it means
// changing those too. It also has to stay well above the 30 ms pauses in the scripted replies.
FtpOptions quickOptions()
{
    FtpOptions options;
    options.connectTimeout = 1s;
    options.replyTimeout = 300ms;
    return options;
}

// Lets the system pick a free port, then closes it again as the server goes out of scope, so a
// connection to it is refused. Returns 0 if listening failed, which connectFailures checks for.
int closedPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

} // namespace

// Lets a Setup be stored in a test table column. The macro has to be used outside any namespace.
Q_DECLARE_METATYPE(Setup)

class TestFtpLoginTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The other tests shorten the timeouts through quickOptions, so the values a caller gets by
    // default are pinned here.
    void defaults()
    {
        const FtpOptions options;
        QCOMPARE(options.connectTimeout, 6s);
        QCOMPARE(options.atOnce, 300ms);
        QCOMPARE(options.replyTimeout, 6s);
        QCOMPARE(options.trailingReplyWait, 2s);
        QCOMPARE(options.listIdleTimeout, 30s);
        QCOMPARE(options.listTotalTimeout, 30s);
        QCOMPARE(options.probeTimeout, 60s);
        QCOMPARE(options.maxListBytes, 16 * 1024 * 1024);
        QCOMPARE(options.maxListLineBytes, 4096);
        QCOMPARE(options.maxReplyBytes, 64 * 1024);
        QCOMPARE(FtpLoginTestResult::success, (FtpLoginTestResult{true, QStringLiteral("OK")}));
    }

    void dialogue_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<FtpLoginTestResult>("expected");
        // Every command line the server received, once the client has closed the connection.
        QTest::addColumn<QList<QByteArray>>("commands");

        // QUIT is expected only after PASS was accepted. In the rows where the login fails, the
        // client closes without it.
        const QList<QByteArray> userPassQuit{"USER support", "PASS secret", "QUIT"};
        const auto failed = [](const QString& message) { return FtpLoginTestResult{false, message}; };

        // clang-format off
        QTest::newRow("greeting of several lines in several chunks")
            << Setup([](FakeFtpServer& server) {
                   // The second line is cut in the middle, and the reply ends only at "220 " with
                   // a space. The three pauses add up to 90 ms, well within the reply limit.
                   server.setGreeting({Step{"220-Welcome\r\n"}, after(30, "220-to the"), after(30, " PBX\r\n"),
                                       after(30, "220 Ready\r\n")});
               })
            << QStringLiteral("support") << QStringLiteral("secret") << FtpLoginTestResult::success << userPassQuit;
        QTest::newRow("421 greeting, not UTF-8")
            << Setup([](FakeFtpServer& server) {
                   // The byte \xff is not valid UTF-8 and must show up as the replacement
                   // character instead of spoiling the message. After a 421 no command is sent at
                   // all.
                   server.setGreeting({Step{"421 Too many \xff connections\r\n"}, hangUp()});
               })
            << QStringLiteral("support") << QStringLiteral("secret")
            << failed(QStringLiteral("421 Too many \ufffd connections")) << QList<QByteArray>{};
        QTest::newRow("230 to USER: no PASS, no QUIT")
            << Setup([](FakeFtpServer& server) { server.on("USER", say("230 No password needed\r\n")); })
            << QStringLiteral("support") << QStringLiteral("secret") << FtpLoginTestResult::success
            << QList<QByteArray>{"USER support"};
        QTest::newRow("USER refused")
            << Setup([](FakeFtpServer& server) { server.on("USER", say("530 Anonymous only.\r\n")); })
            << QStringLiteral("support") << QStringLiteral("secret") << failed(QStringLiteral("530 Anonymous only."))
            << QList<QByteArray>{"USER support"};
        // The line break between the two lines stays in the message; only the last one is removed.
        QTest::newRow("multi-line 530 to PASS")
            << Setup([](FakeFtpServer& server) { server.on("PASS", say("530-Login incorrect.\r\n530 Bye.\r\n")); })
            << QStringLiteral("support") << QStringLiteral("secret")
            << failed(QStringLiteral("530-Login incorrect.\r\n530 Bye.")) << QList<QByteArray>{"USER support", "PASS secret"};
        QTest::newRow("final line split after its code")
            << Setup([](FakeFtpServer& server) {
                   // "220 Wel" already has the final code and space but no line end. Taking it as
                   // complete would leave "come" to be read as part of the answer to USER.
                   server.setGreeting({Step{"220 Wel"}, after(30, "come\r\n")});
                   server.on("PASS", {Step{"230 Log"}, after(30, "ged in\r\n")});
               })
            << QStringLiteral("support") << QStringLiteral("secret") << FtpLoginTestResult::success << userPassQuit;
        QTest::newRow("character split between reads, NUL dropped")
            << Setup([](FakeFtpServer& server) {
                   // \xc3 and \xa9 together are one é, so decoding each read separately would give
                   // two broken characters. The lengths 8 and 5 are explicit because the second
                   // piece contains a NUL, at which a plain string literal would be cut off.
                   server.on("PASS", {Step{QByteArray("530 caf\xc3", 8)}, after(30, QByteArray("\xa9\0!\r\n", 5))});
               })
            << QStringLiteral("support") << QStringLiteral("secret") << failed(QStringLiteral("530 caf\u00e9!"))
            << QList<QByteArray>{"USER support", "PASS secret"};
        // A reply opened with "230-" is closed only by "230 ", so the 530 line counts as text and
        // the client goes on waiting. The timeout message then quotes the last line received.
        QTest::newRow("230- reply with a 530 line inside is no login")
            << Setup([](FakeFtpServer& server) { server.on("PASS", say("230-Welcome\r\n530 Login incorrect\r\n")); })
            << QStringLiteral("support") << QStringLiteral("secret")
            << failed(QStringLiteral("no complete reply within 300 ms (the server stopped after \"530 Login incorrect\")"))
            << QList<QByteArray>{"USER support", "PASS secret"};
        // If "123 x" were taken for the end of the greeting, "220 Ready" would be read as the
        // answer to USER and every later reply would be one command late.
        QTest::newRow("unpadded code inside a greeting keeps the dialogue in step")
            << Setup([](FakeFtpServer& server) { server.setGreeting(say("220-Hi\r\n123 x\r\n220 Ready\r\n")); })
            << QStringLiteral("support") << QStringLiteral("secret") << FtpLoginTestResult::success << userPassQuit;
        // Text without a line end is no complete reply, even with a final code, but the timeout
        // message still quotes it.
        QTest::newRow("greeting that never ends its line")
            << Setup([](FakeFtpServer& server) { server.setGreeting(say("220 Welcome")); })
            << QStringLiteral("support") << QStringLiteral("secret")
            << failed(QStringLiteral("no complete reply within 300 ms (the server stopped after \"220 Welcome\")"))
            << QList<QByteArray>{};
        // With nothing received there is nothing to quote, so the message is the shorter one.
        QTest::newRow("silence after connecting")
            << Setup([](FakeFtpServer& server) { server.setGreeting({}); }) << QStringLiteral("support")
            << QStringLiteral("secret") << failed(QStringLiteral("no reply within 300 ms")) << QList<QByteArray>{};
        // The close is reported as soon as it is seen, in place of a timeout, and the half reply
        // is not quoted.
        QTest::newRow("hang-up in the middle of a reply")
            << Setup([](FakeFtpServer& server) { server.setGreeting({Step{"220-Welcome\r\n"}, hangUp(30)}); })
            << QStringLiteral("support") << QStringLiteral("secret") << failed(QStringLiteral("connection closed"))
            << QList<QByteArray>{};
        QTest::newRow("hang-up instead of the PASS reply")
            << Setup([](FakeFtpServer& server) { server.on("PASS", {hangUp()}); }) << QStringLiteral("support")
            << QStringLiteral("secret") << failed(QStringLiteral("connection closed"))
            << QList<QByteArray>{"USER support", "PASS secret"};
        QTest::newRow("reply flood over 64 KiB")
            << Setup([](FakeFtpServer& server) {
                   QByteArray flood;
                   // Each line is 45 bytes, so the loop stops after 1457 lines at 65,565 bytes,
                   // just over the limit of 65,536. No line closes the reply, so the size must be
                   // what ends it.
                   while (flood.size() <= 64 * 1024)
                       flood += "220-All work and no play makes a dull reply\r\n";
                   server.setGreeting(say(flood));
               })
            << QStringLiteral("support") << QStringLiteral("secret")
            << failed(QStringLiteral("reply longer than 65536 bytes")) << QList<QByteArray>{};
        // The user name goes out as UTF-8, ü becoming \xc3\xbc. The two spaces after PASS are the
        // separator and the password's own first space; trimming the password would make the login
        // fail.
        QTest::newRow("user name as passed, password with its spaces")
            << Setup([](FakeFtpServer& server) { server.setPassword(" pa ss "); })
            << QStringLiteral("\u00fcser") << QStringLiteral(" pa ss ") << FtpLoginTestResult::success
            << QList<QByteArray>{"USER \xc3\xbcser", "PASS  pa ss ", "QUIT"};
        // clang-format on
    }

    void dialogue()
    {
        QFETCH(const Setup, setup);
        QFETCH(const QString, user);
        QFETCH(const QString, password);
        QFETCH(const FtpLoginTestResult, expected);
        QFETCH(const QList<QByteArray>, commands);

        FakeFtpServer server;
        setup(server);
        QVERIFY(server.listen());

        const auto result = finish(testFtpLogin(server.host(), server.port(), user, password, quickOptions()));
        QVERIFY(result);
        QCOMPARE(*result, expected);
        // The command list is complete only once the client has closed its connection, so this
        // wait has to come before the comparisons below.
        QTRY_COMPARE(server.openConnections(), 0);
        // One session means the client neither retried nor opened a second connection.
        QCOMPARE(server.sessionCount(), 1);
        QCOMPARE(server.commands(0), commands);
    }

    // Covers connections that fail before any FTP is spoken. The blocked column expects true only
    // for a failure that is both "unreachable" and quicker than atOnceMs. The out-of-range port is
    // 65,557, which cut to 16 bits would be 21.
    void connectFailures_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<int>("atOnceMs");
        QTest::addColumn<bool>("blocked");
        const QString local = QStringLiteral("127.0.0.1");
        // The loopback broadcast address: the kernel refuses a TCP connection to it at once as
        // unreachable and sends nothing, as a blocked LAN fails.
        const QString unreachable = QStringLiteral("127.255.255.255");
        // Refused at once, but by a host that answers.
        QTest::newRow("closed port") << local << closedPort() << 300 << false;
        // Out of the TCP range: must not be truncated into some other port.
        QTest::newRow("port out of range") << local << 65536 + 21 << 300 << false;
        QTest::newRow("unreachable at once") << unreachable << 21 << 300 << true;
        // The same address as in the row above, but with a limit of 0 ms no failure is quick
        // enough to count as a blocked network.
        QTest::newRow("unreachable, not sooner than the limit") << unreachable << 21 << 0 << false;
    }

    void connectFailures()
    {
        QFETCH(const QString, host);
        QFETCH(const int, port);
        QFETCH(const int, atOnceMs);
        QFETCH(const bool, blocked);
        // closedPort returns 0 when it could not find a port; the row would then not test a
        // refused connection.
        QVERIFY(port != 0);
        FtpOptions options = quickOptions();
        options.atOnce = std::chrono::milliseconds(atOnceMs);
        const auto result =
            finish(testFtpLogin(host, port, QStringLiteral("support"), QStringLiteral("secret"), options));
        QVERIFY(result);
        QVERIFY(!result->ok);
        // The prefix is 9 characters long, so a longer message must carry a reason. The reason
        // itself is not compared.
        QVERIFY2(result->message.startsWith(QLatin1String("connect: ")) && result->message.size() > 9,
                 qPrintable(result->message));
        QCOMPARE(result->localNetworkBlocked, blocked);
    }

    void connectTimeout()
    {
        FullBacklogListener listener;
        QVERIFY(listener.port() != 0);
        // Only when the queue of waiting connections is full does a new attempt hang instead of
        // being accepted, so the client must not start earlier.
        QTRY_VERIFY(listener.isFull());

        FtpOptions options = quickOptions();
        options.connectTimeout = 200ms;
        QElapsedTimer clock;
        clock.start();
        const auto result = finish(testFtpLogin(QStringLiteral("127.0.0.1"), listener.port(), QStringLiteral("support"),
                                                QStringLiteral("secret"), options));
        QVERIFY(result);
        QCOMPARE(*result, (FtpLoginTestResult{false, QStringLiteral("connect: not connected within 200 ms")}));
        // The lower bound shows that the client really waited, with 10 ms to spare for a timer
        // that fires slightly early. The upper bound is loose for slow machines.
        QVERIFY(clock.elapsed() >= 190 && clock.elapsed() < 2000);
    }

    // The caller may drop the task: the login still runs to its end and closes its connection.
    void droppedTaskStillCloses()
    {
        FakeFtpServer server;
        // The delay keeps the dialogue from starting before the returned task has been thrown
        // away.
        server.setGreeting({after(50, "220 Ready\r\n")});
        QVERIFY(server.listen());
        testFtpLogin(server.host(), server.port(), QStringLiteral("support"), QStringLiteral("secret"), quickOptions());
        // There is no result to wait for, so the server's record is polled until the whole
        // dialogue has arrived.
        QTRY_COMPARE(server.commands(0), (QList<QByteArray>{"USER support", "PASS secret", "QUIT"}));
        QTRY_COMPARE(server.openConnections(), 0);
    }

    void realServer_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("splitReplies");
        QTest::addColumn<FtpLoginTestResult>("expected");

        // This is the server's own reply text, which the client must pass on unchanged, less the
        // line end.
        const FtpLoginTestResult refused{false, QStringLiteral("530 Login incorrect.")};
        QTest::newRow("right password") << VsftpdFixture::password() << false << FtpLoginTestResult::success;
        QTest::newRow("wrong password") << QStringLiteral("pa ss") << false << refused;
        QTest::newRow("right password, replies in single bytes")
            << VsftpdFixture::password() << true << FtpLoginTestResult::success;
        QTest::newRow("wrong password, replies in single bytes") << QStringLiteral("pa ss") << true << refused;
    }

    void realServer()
    {
        QFETCH(const QString, password);
        QFETCH(const bool, splitReplies);
        QFETCH(const FtpLoginTestResult, expected);

        VsftpdFixture vsftpd;
        if (const QString why = vsftpd.start({QStringLiteral("pub")}); !why.isEmpty()) {
            // A machine without root or the needed packages skips the test. Any other failure to
            // start counts as a failed test and prints the server's log.
            if (vsftpd.lacksRootOrPackages())
                QUORVANE_SKIP(why);
            QFAIL(qPrintable(why + u'\n' + vsftpd.log()));
        }
        // The proxy is started in every row but used only when splitReplies is set, so that the
        // last check can be the same for both kinds.
        SplittingProxy proxy(vsftpd.host(), vsftpd.port());
        QVERIFY(proxy.listen());
        const int port = splitReplies ? proxy.port() : vsftpd.port();

        const auto result = finish(testFtpLogin(vsftpd.host(), port, VsftpdFixture::user(), password, quickOptions()));
        QVERIFY(result);
        QVERIFY2(*result == expected, qPrintable(result->message + u'\n' + vsftpd.log()));
        // The server may record the login after the client has finished, so the count is polled. A
        // total of 1 also rules out a second attempt.
        QTRY_COMPARE(vsftpd.successfulLogins() + vsftpd.failedLogins(), 1);
        QCOMPARE(vsftpd.successfulLogins(), expected.ok ? 1 : 0);
        // Direct rows bypass the proxy and must leave its count at no more than 40. Split rows
        // must exceed that, which proves that the replies really came through in pieces.
        QCOMPARE(proxy.bytesSplit() > 40, splitReplies);
    }
};

QUORVANE_GUILESS_TEST_MAIN(TestFtpLoginTest)
#include "tst_ftp_login_test.moc"
