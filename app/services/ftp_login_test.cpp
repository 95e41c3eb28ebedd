/*
 * Tries one FTP login and reports every outcome as a result value. testFtpLogin connects, starts
 * the framer on the socket and hands both the framer and the wait for the greeting to logIn, which
 * sends one command at a time and reads its reply before the next. The cleanup after logIn runs
 * for success and failure alike.
 */
#include "app/services/ftp_login_test.h"

#include "app/services/ftp_reply_framer.h"

#include <QTcpSocket>

namespace quorvane {

const FtpLoginTestResult FtpLoginTestResult::success{true, QStringLiteral("OK")};

namespace {

FtpLoginTestResult failure(QString message)
{
    return {false, std::move(message)};
}

// The dialogue from the greeting to QUIT; the caller owns the connection and closes it.
QCoro::Task<FtpLoginTestResult> logIn(FtpReplyFramer* framer, FtpReplyFramer::Wait greetingWait, QString user,
                                      QString password, FtpOptions options)
{
    const FtpReply greeting = co_await greetingWait;
    if (!greeting.ok())
        co_return failure(greeting.error);
    // An unexpected reply is returned in the server's own words, code first, because failureKind
    // reads the three digits from the start of the message.
    if (!greeting.hasCode(QLatin1String("220")))
        co_return failure(greeting.text->trimmed());

    const FtpReply userReply =
        co_await framer->send(QStringLiteral("USER ") + user, QDeadlineTimer(options.replyTimeout, Qt::PreciseTimer));
    if (!userReply.ok())
        co_return failure(userReply.error);
    // A server that wants no password answers USER with 230, and PASS is then not sent.
    if (userReply.hasCode(QLatin1String("230")))
        co_return FtpLoginTestResult::success;
    if (!userReply.hasCode(QLatin1String("331")))
        co_return failure(userReply.text->trimmed());

    const FtpReply passReply = co_await framer->send(QStringLiteral("PASS ") + password,
                                                     QDeadlineTimer(options.replyTimeout, Qt::PreciseTimer));
    if (!passReply.ok())
        co_return failure(passReply.error);
    if (!passReply.hasCode(QLatin1String("230")))
        co_return failure(passReply.text->trimmed());

    // The login is already decided, so no reply is awaited.
    framer->write(QStringLiteral("QUIT"));
    co_return FtpLoginTestResult::success;
}

} // namespace

QCoro::Task<FtpLoginTestResult> testFtpLogin(QString host, int port, QString user, QString password, FtpOptions options)
{
    QTcpSocket socket;
    if (const auto connectFailure = co_await connectWithin(
            &socket, host, port, QDeadlineTimer(options.connectTimeout, Qt::PreciseTimer), options.atOnce))
        co_return FtpLoginTestResult{false, QStringLiteral("connect: ") + connectFailure->message,
                                     connectFailure->blockedAtOnce};

    // Declared after the socket, so it is destroyed before the socket it reads from.
    FtpReplyFramer framer(options.maxReplyBytes);
    const FtpReplyFramer::Wait greeting = framer.start(&socket, QDeadlineTimer(options.replyTimeout, Qt::PreciseTimer));
    const FtpLoginTestResult result = co_await logIn(&framer, greeting, user, password, options);

    // The framer stops receiving first, so the closing of the socket is not taken for an event of
    // the dialogue.
    framer.stop();
    socket.abort();
    co_return result;
}

} // namespace quorvane
