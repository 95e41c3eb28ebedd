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
        // The reply handed to the waiting party and its code; a null text when the reply is still open.
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("code");

        QTest::newRow("one line") << QList<QByteArray>{"220 Ready\r\n"} << QStringLiteral("220 Ready\r\n")
                                  << QStringLiteral("220");
        QTest::newRow("several lines over several chunks")
            << QList<QByteArray>{"220-Welcome\r\n220-to the", " PBX\r\n", "220 Ready\r\n"}
            << QStringLiteral("220-Welcome\r\n220-to the PBX\r\n220 Ready\r\n") << QStringLiteral("220");
        QTest::newRow("CR LF split between chunks") << QList<QByteArray>{"220-a\r", "\n220 b\r", "\n"}
                                                    << QStringLiteral("220-a\r\n220 b\r\n") << QStringLiteral("220");
        QTest::newRow("last line split after the code")
            << QList<QByteArray>{"220 Wel", "come\r\n"} << QStringLiteral("220 Welcome\r\n") << QStringLiteral("220");
        QTest::newRow("last line without CR LF") << QList<QByteArray>{"230 Logged in"} << QString() << QString();
        QTest::newRow("last line ending in LF only") << QList<QByteArray>{"230 Logged in\n"} << QString() << QString();
        QTest::newRow("empty lines are skipped, the text is kept")
            << QList<QByteArray>{"\r\n\r\n331 Password\r\n"} << QStringLiteral("\r\n\r\n331 Password\r\n")
            << QStringLiteral("331");
        QTest::newRow("lines without a code before a final line")
            << QList<QByteArray>{"hello\r\n220 Ready\r\n"} << QStringLiteral("hello\r\n220 Ready\r\n")
            << QStringLiteral("220");
        QTest::newRow("two replies in one chunk: the second finds no wait")
            << QList<QByteArray>{"150 Opening\r\n226 Done\r\n"} << QStringLiteral("150 Opening\r\n")
            << QStringLiteral("150");
        QTest::newRow("another code does not end a multi-line reply")
            << QList<QByteArray>{"230-Welcome\r\n530 Login incorrect\r\n"} << QString() << QString();
        QTest::newRow("a multi-line reply is judged by its closing code")
            << QList<QByteArray>{"250-yes\r\n550 no such dir\r\n250 ok\r\n"}
            << QStringLiteral("250-yes\r\n550 no such dir\r\n250 ok\r\n") << QStringLiteral("250");
        QTest::newRow("unpadded code line inside a greeting")
            << QList<QByteArray>{"220-Hi\r\n123 x\r\n220 Ready\r\n"}
            << QStringLiteral("220-Hi\r\n123 x\r\n220 Ready\r\n") << QStringLiteral("220");
        QTest::newRow("continuation line only") << QList<QByteArray>{"220-Welcome\r\n"} << QString() << QString();
        QTest::newRow("code without a space") << QList<QByteArray>{"220\r\n"} << QString() << QString();
        QTest::newRow("digits that are not ASCII")
            << QList<QByteArray>{QStringLiteral("\u0662\u0662\u0660 Ready\r\n").toUtf8()} << QString() << QString();
        QTest::newRow("malformed UTF-8 is replaced")
            << QList<QByteArray>{"421 Gr\xfc\xdf Gott\r\n"} << QStringLiteral("421 Gr\ufffd\ufffd Gott\r\n")
            << QStringLiteral("421");
        QTest::newRow("a character split between chunks survives")
            << QList<QByteArray>{"530 caf\xc3", "\xa9\r\n"} << QStringLiteral("530 caf\u00e9\r\n")
            << QStringLiteral("530");
        QTest::newRow("a malformed lead byte at the end of a chunk keeps the next CR LF")
            << QList<QByteArray>{"550 caf\xe9", "\r\n220 ok\r\n"} << QStringLiteral("550 caf\ufffd\r\n")
            << QStringLiteral("550");
        QTest::newRow("a lead byte, then a lead byte of another length in the next chunk")
            << QList<QByteArray>{"550 a\xee", "\xcb", "\r\n"} << QStringLiteral("550 a\ufffd\ufffd\r\n")
            << QStringLiteral("550");
        QTest::newRow("NUL characters are dropped") << QList<QByteArray>{QByteArray("530 no\0pe\r\n", 11)}
                                                    << QStringLiteral("530 nope\r\n") << QStringLiteral("530");
    }

    void framing()
    {
        QFETCH(const QList<QByteArray>, chunks);
        QFETCH(const QString, reply);
        QFETCH(const QString, code);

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
        QCOMPARE(result->code, code);
        QVERIFY(result->hasCode(QLatin1String(code.toLatin1())));
        QCOMPARE(framer.buffer(), QString());
    }

    // However TCP cuts a dialogue into reads, the same replies come out of it.
    void splitAnywhereGivesTheSameReplies()
    {
        const QByteArray dialogue = "220-Willkommen, caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x93\x9e\r\n"
                                    "220-123 not the end\r\n"
                                    "220 Ready\r\n"
                                    "331 Password required for \xce\xb1\r\n"
                                    "\r\n"
                                    "230-Logged in\r\n"
                                    "530 not the end either\r\n"
                                    "230 OK\r\n"
                                    "227 Entering Passive Mode (127,0,0,1,195,80).\r\n"
                                    "150 Here comes the listing\r\n"
                                    "226 Done, bad byte \xff\r\n";
        const auto whole = detail::FtpReplyAssembler(1 << 16).feed(dialogue);
        QCOMPARE(whole.size(), 6);
        QCOMPARE(whole.first().code, QStringLiteral("220"));
        QCOMPARE(whole.last().text, QStringLiteral("226 Done, bad byte \ufffd\r\n"));

        const auto splitAt = [&](QList<qsizetype> cuts) {
            detail::FtpReplyAssembler assembler(1 << 16);
            QList<detail::FtpReplyAssembler::Reply> replies;
            qsizetype from = 0;
            cuts.append(dialogue.size());
            for (const qsizetype cut : cuts) {
                replies += assembler.feed(QByteArrayView(dialogue).sliced(from, cut - from));
                from = cut;
            }
            return replies;
        };
        for (qsizetype i = 0; i <= dialogue.size(); ++i) {
            for (qsizetype j = i; j <= dialogue.size(); j += 7)
                QVERIFY2(splitAt({i, j}) == whole, qPrintable(QStringLiteral("cut at %1 and %2").arg(i).arg(j)));
        }
        QList<qsizetype> everyByte;
        for (qsizetype i = 1; i < dialogue.size(); ++i)
            everyByte.append(i);
        QVERIFY(splitAt(everyByte) == whole);
    }

    void serverThatNeverEndsTheLine()
    {
        FtpReplyFramer framer;
        const FtpReplyFramer::Wait wait = framer.arm(30ms);
        framer.feed("220 Welcome");
        const auto result = outcome(wait);
        QVERIFY(result);
        QVERIFY(!result->ok());
        QCOMPARE(result->error,
                 QStringLiteral("no complete reply within 30 ms (the server stopped after \"220 Welcome\")"));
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
        framer.feed(QByteArray(QByteArray("220-") + QByteArray(60, 'x') + "\r\n"));
        QVERIFY(!flooded.isSettled());
        framer.feed(QByteArray(QByteArray("220-") + QByteArray(60, 'x') + "\r\n"));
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
