#include "app/services/ftp_reply_framer.h"

#include "peers/fake_ftp_server.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace quorvane;
using namespace std::chrono_literals;

namespace {

QCoro::Task<FtpReply> awaitReply(FtpReplyFramer::Wait wait)
{
    co_return co_await wait;
}

// Runs the wait on the event loop until it ends, within a hard limit.
std::optional<FtpReply> outcome(const FtpReplyFramer::Wait& wait)
{
    return ftptest::finish(awaitReply(wait), 5000);
}

} // namespace

class TestFtpReplyFramer final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framing_data()
    {
        QTest::addColumn<QList<QByteArray>>("chunks");
        // The reply handed to the waiting party; a null text when the reply is still open.
        QTest::addColumn<QString>("reply");

        QTest::newRow("one line") << QList<QByteArray>{"220 Ready\r\n"} << QStringLiteral("220 Ready\r\n");
        QTest::newRow("several lines over several chunks")
            << QList<QByteArray>{"220-Welcome\r\n220-to the", " PBX\r\n", "220 Ready\r\n"}
            << QStringLiteral("220-Welcome\r\n220-to the PBX\r\n220 Ready\r\n");
        QTest::newRow("CR LF split between chunks")
            << QList<QByteArray>{"220-a\r", "\n220 b\r\n"} << QStringLiteral("220-a\r\n220 b\r\n");
        QTest::newRow("last line without CR LF")
            << QList<QByteArray>{"230 Logged in"} << QStringLiteral("230 Logged in");
        QTest::newRow("empty lines are skipped, the text is kept")
            << QList<QByteArray>{"\r\n\r\n331 Password\r\n\r\n"} << QStringLiteral("\r\n\r\n331 Password\r\n\r\n");
        QTest::newRow("two replies in one chunk are one")
            << QList<QByteArray>{"150 Opening\r\n226 Done\r\n"} << QStringLiteral("150 Opening\r\n226 Done\r\n");
        QTest::newRow("continuation line only") << QList<QByteArray>{"220-Welcome\r\n"} << QString();
        QTest::newRow("code without a space") << QList<QByteArray>{"220\r\n"} << QString();
        QTest::newRow("digits that are not ASCII")
            << QList<QByteArray>{QStringLiteral("\u0662\u0662\u0660 Ready\r\n").toUtf8()} << QString();
        QTest::newRow("malformed UTF-8 is replaced")
            << QList<QByteArray>{"421 Gr\xfc\xdf Gott\r\n"} << QStringLiteral("421 Gr\ufffd\ufffd Gott\r\n");
        QTest::newRow("each chunk is decoded by itself") << QList<QByteArray>{"220-caf\xc3", "\xa9\r\n220 ok\r\n"}
                                                         << QStringLiteral("220-caf\ufffd\ufffd\r\n220 ok\r\n");
    }

    void framing()
    {
        QFETCH(const QList<QByteArray>, chunks);
        QFETCH(const QString, reply);

        FtpReplyFramer framer;
        const FtpReplyFramer::Wait wait = framer.arm(5s);
        for (const QByteArray& chunk : chunks)
            framer.feed(chunk);

        if (reply.isNull()) {
            QVERIFY(!wait.isSettled());
            return;
        }
        const auto result = outcome(wait);
        QVERIFY(result);
        QCOMPARE(result->text, std::optional<QString>(reply));
        QCOMPARE(framer.buffer(), QString());
    }

    void replyWithoutWaitIsDropped()
    {
        FtpReplyFramer framer;
        framer.feed("220 Nobody asked\r\n");
        const FtpReplyFramer::Wait wait = framer.arm(5s);
        framer.feed("331 Password\r\n");
        const auto result = outcome(wait);
        QVERIFY(result);
        QCOMPARE(result->text, std::optional<QString>(QStringLiteral("331 Password\r\n")));
    }

    void timeoutThenLateReplyIsDropped()
    {
        FtpReplyFramer framer;
        const FtpReplyFramer::Wait expired = framer.arm(20ms);
        const auto result = outcome(expired);
        QVERIFY(result);
        QVERIFY(!result->ok());
        QCOMPARE(result->error, QStringLiteral("no reply within 20 ms"));

        framer.feed("220 Too late\r\n");
        const FtpReplyFramer::Wait next = framer.arm(5s);
        framer.feed("331 Password\r\n");
        QCOMPARE(outcome(next)->text, std::optional<QString>(QStringLiteral("331 Password\r\n")));
    }

    void armingReplacesTheEarlierWait()
    {
        FtpReplyFramer framer;
        const FtpReplyFramer::Wait first = framer.arm(50ms);
        const FtpReplyFramer::Wait second = framer.arm(5s);
        framer.feed("220 Ready\r\n");

        QCOMPARE(outcome(second)->text, std::optional<QString>(QStringLiteral("220 Ready\r\n")));
        const auto replaced = outcome(first);
        QVERIFY(replaced);
        QVERIFY(!replaced->ok());
    }

    void errorsFailOnlyAPendingWait()
    {
        FtpReplyFramer framer;
        framer.fail(QStringLiteral("ignored, nobody waits"));
        const FtpReplyFramer::Wait wait = framer.arm(5s);
        QVERIFY(!wait.isSettled());

        framer.fail(connectionClosedError());
        const auto result = outcome(wait);
        QVERIFY(result);
        QCOMPARE(result->error, QStringLiteral("connection closed"));
        QVERIFY(!result->hasCode(QLatin1String("220")));
    }

    void bufferLimit()
    {
        FtpReplyFramer framer(100);
        const FtpReplyFramer::Wait flooded = framer.arm(5s);
        framer.feed(QByteArray("220-") + QByteArray(60, 'x') + "\r\n");
        QVERIFY(!flooded.isSettled());
        framer.feed(QByteArray("220-") + QByteArray(60, 'x') + "\r\n");
        const auto result = outcome(flooded);
        QVERIFY(result);
        QCOMPARE(result->error, QStringLiteral("reply longer than 100 bytes"));

        // The buffer was dropped with the error; later replies are framed from scratch.
        const FtpReplyFramer::Wait next = framer.arm(5s);
        framer.feed("220 Ready\r\n");
        QCOMPARE(outcome(next)->text, std::optional<QString>(QStringLiteral("220 Ready\r\n")));
        QCOMPARE(FtpReplyFramer::defaultMaxBufferBytes, 64 * 1024);
    }

    // What the server sent, or its hang-up, before receiving started must still reach the
    // greeting wait, in that order.
    void startPicksUpWhatCameBefore_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<bool>("hangUp");
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("error");

        QTest::newRow("greeting") << QByteArray("220 Ready\r\n") << false << QStringLiteral("220 Ready\r\n")
                                  << QString();
        QTest::newRow("greeting, then hang-up")
            << QByteArray("421 Busy\r\n") << true << QStringLiteral("421 Busy\r\n") << QString();
        QTest::newRow("hang-up in the middle of a reply")
            << QByteArray("220-Welcome\r\n") << true << QString() << QStringLiteral("connection closed");
    }

    void startPicksUpWhatCameBefore()
    {
        QFETCH(const QByteArray, sent);
        QFETCH(const bool, hangUp);
        QFETCH(const QString, reply);
        QFETCH(const QString, error);

        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QTcpSocket client;
        client.connectToHost(server.serverAddress(), server.serverPort());
        QTRY_VERIFY(server.hasPendingConnections());
        std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
        peer->write(sent);
        if (hangUp)
            peer->disconnectFromHost();
        if (hangUp)
            QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
        else
            QTRY_VERIFY(client.bytesAvailable() > 0);

        FtpReplyFramer framer;
        const auto result = outcome(framer.start(&client, 5s));
        QVERIFY(result);
        QCOMPARE(result->text, reply.isNull() ? std::nullopt : std::optional<QString>(reply));
        QCOMPARE(result->error, error);
    }
};

QTEST_GUILESS_MAIN(TestFtpReplyFramer)
#include "tst_ftp_reply_framer.moc"
